#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorvik {

// The system's English description of an error number ("No such file or
// directory"), independent of the process locale, so that stored and shown
// messages do not change language with LC_MESSAGES. Unknown numbers give
// "Unknown error <n>".
std::string systemErrorText(int errorNumber);

// The one text form of a failed system call: the caller's fixed context, a
// colon and a space, the system's text, a space and the error number in square
// brackets. "Open source file" with ENOENT gives
// "Open source file: No such file or directory [2]".
std::string systemErrorMessage(std::string_view context, int errorNumber);

// A failed system call of the platform layer. what() is
// systemErrorMessage(context(), code()). The core turns it into its own error
// type (ProjectError's storage case) by taking what() as the message.
class SystemCallError : public std::runtime_error {
public:
    SystemCallError(std::string context, int errorNumber);

    int code() const noexcept { return code_; }
    const std::string& context() const noexcept { return context_; }

    // The same error number under another context, for call sites that report
    // a lower layer's failure with their own fixed text.
    SystemCallError withContext(std::string context) const {
        return SystemCallError(std::move(context), code_);
    }

private:
    std::string context_;
    int code_;
};

// Throws SystemCallError(context, errorNumber); the default reads errno, so
// call it right after the failed call.
[[noreturn]] void throwSystemCallError(std::string_view context, int errorNumber = errno);

} // namespace zorvik
