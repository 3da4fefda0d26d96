/*
 * Checks how a failed system call is turned into text and into an exception. The message is built
 * as context, system text and number, and the exception must carry the same message while keeping
 * code and context readable on their own. The expected texts and numbers are those of Linux with
 * glibc, including its wording for unknown codes.
 */
#include "ZorvikCore/Foundation/SystemCallError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zorvik {
namespace {

TEST(SystemCallError, MessageIsContextTextAndNumber) {
    struct Case {
        const char* context;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"Open source file", ENOENT, "Open source file: No such file or directory [2]"},
        {"Could not open folder", EACCES, "Could not open folder: Permission denied [13]"},
        {"Commit staged copy", EEXIST, "Commit staged copy: File exists [17]"},
        {"Move", EXDEV, "Move: Invalid cross-device link [18]"},
        {"Read pinned volume capacity", 0, "Read pinned volume capacity: Success [0]"},
        {"Odd", 99999, "Odd: Unknown error 99999 [99999]"},
        {"Negative", -5, "Negative: Unknown error -5 [-5]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemErrorMessage(c.context, c.code), c.message);
        const SystemCallError error(c.context, c.code);
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.context(), c.context);
    }
    // Changing the context rebuilds the message around the same code, so ENOENT and its text
    // survive.
    const auto renamed = SystemCallError("Open", ENOENT).withContext("Open root directory");
    EXPECT_STREQ(renamed.what(), "Open root directory: No such file or directory [2]");
}

TEST(SystemCallError, ThrowReadsErrnoByDefault) {
    // Set right before the call, because the helper is given no code and any library call in
    // between could change errno.
    errno = ENOTDIR;
    try {
        throwSystemCallError("Open directory component a");
    } catch (const SystemCallError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
        EXPECT_STREQ(error.what(), "Open directory component a: Not a directory [20]");
    }
}

} // namespace
} // namespace zorvik
