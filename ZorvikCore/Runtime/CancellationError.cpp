/*
 * Tells cancellation from other failures by rethrowing the held error, since an exception_ptr
 * shows its type only to a catch clause.
 */
#include "ZorvikCore/Runtime/CancellationError.h"

namespace zorvik {

const char* CancellationError::what() const noexcept {
    return "Task was cancelled";
}

bool isCancellation(const std::exception_ptr& error) noexcept {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace zorvik
