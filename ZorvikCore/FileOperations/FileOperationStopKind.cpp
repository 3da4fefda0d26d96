/*
 * Recovers the stop kind from a stored exception by rethrowing it and catching by type; null and
 * unrelated errors give no value.
 */
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"

namespace zorvik {

std::optional<FileOperationStopKind> stopKindOf(const std::exception_ptr& error) {
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const FileOperationStop& stop) {
        return stop.stopKind();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace zorvik
