/*
 * Turns an exception that has no receiver into one line of text and hands it to the installed
 * reporter, or to standard error when none is installed. The reporter is a single process-wide
 * function guarded by a mutex.
 */
#include "ZorvikCore/Runtime/UnhandledError.h"

#include "ZorvikCore/Runtime/CancellationError.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace zorvik {
namespace {

// Built on first use, so an error reported while other globals are still being initialised finds a
// working mutex.
std::mutex& reporterMutex() {
    static std::mutex mutex;
    return mutex;
}

UnhandledErrorReporter& installedReporter() {
    static UnhandledErrorReporter reporter;
    return reporter;
}

void writeToStandardError(std::string_view message) {
    std::string line = "zorvik: ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

UnhandledErrorReporter setUnhandledErrorReporter(UnhandledErrorReporter reporter) {
    std::lock_guard lock(reporterMutex());
    return std::exchange(installedReporter(), std::move(reporter));
}

void reportUnhandledError(const std::exception_ptr& error, std::string_view context) noexcept {
    if (!error || isCancellation(error)) {
        return;
    }
    try {
        std::string message(context);
        message += ": ";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            message += e.what();
        } catch (...) {
            message += "unknown error";
        }
        UnhandledErrorReporter reporter;
        {
            // The lock covers just the copy. A reporter that calls setUnhandledErrorReporter()
            // would otherwise lock the same mutex twice.
            std::lock_guard lock(reporterMutex());
            reporter = installedReporter();
        }
        if (reporter) {
            reporter(message);
        } else {
            writeToStandardError(message);
        }
    } catch (...) {
        // Nothing sensible is left to do when reporting itself fails.
    }
}

} // namespace zorvik
