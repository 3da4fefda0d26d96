/*
 * Rethrows the stored exception so that the catch clauses can sort it by type; `error` must not be
 * null.
 */
#include "ZorvikCore/Foundation/ErrorDescription.h"

namespace zorvik {

std::string errorDescription(const std::exception_ptr& error, std::string_view unknown) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return std::string(unknown);
    }
}

} // namespace zorvik
