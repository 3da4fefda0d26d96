#pragma once

#include <exception>
#include <functional>
#include <string_view>

namespace zorvik {

// Receives one line for every error that no caller can receive: a detached
// task that failed, a shared task whose failure nobody awaited, a job that
// threw on an executor. Cancellation is never reported (it is not a failure).
// Called on whatever thread the error surfaced; it must not block.
using UnhandledErrorReporter = std::function<void(std::string_view message)>;

// Installs `reporter` (an empty function restores the default, which writes
// the line to standard error) and returns the previous one. Thread-safe.
UnhandledErrorReporter setUnhandledErrorReporter(UnhandledErrorReporter reporter);

// Reports `error` as "<context>: <what()>" unless it is a CancellationError.
void reportUnhandledError(const std::exception_ptr& error, std::string_view context) noexcept;

// Runs `job`; an exception escaping it is reported with `context`. For
// executors' run loops.
template <class Work>
void runReportingErrors(Work& job, std::string_view context) noexcept {
    try {
        job();
    } catch (...) {
        reportUnhandledError(std::current_exception(), context);
    }
}

} // namespace zorvik
