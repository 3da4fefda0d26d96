// The fork step alone (native/core/arw/pool/inherited_descriptors.h): a
// forked child closes the descriptors noted, and only those.
#include "native/core/arw/pool/inherited_descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik::libraw_worker {
namespace {

TEST(InheritedDescriptors, AForkedChildClosesTheNotedOnesAndNoOther) {
    int noted[2];
    int forgotten[2];
    ASSERT_EQ(::pipe(noted), 0);
    ASSERT_EQ(::pipe(forgotten), 0);
    noteWorkerDescriptor(noted[0]);
    noteWorkerDescriptor(noted[1]);
    // Noted and then forgotten, this one must survive in the child, as must forgotten[1], which is
    // never noted.
    noteWorkerDescriptor(forgotten[0]);
    forgetWorkerDescriptor(forgotten[0]);
    noteWorkerDescriptor(-1);

    const pid_t child = ::fork();
    if (child == 0) {
        closeNotedDescriptors();
        // fcntl with F_GETFD fails on a closed descriptor, so a negative result means closed.
        const bool closed = ::fcntl(noted[0], F_GETFD) < 0 && ::fcntl(noted[1], F_GETFD) < 0;
        const bool kept =
            ::fcntl(forgotten[0], F_GETFD) >= 0 && ::fcntl(forgotten[1], F_GETFD) >= 0;
        ::_exit((closed ? 0 : 1) | (kept ? 0 : 2));
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The exit status carries one bit for each check, so 3 means that both failed and each is
    // reported separately.
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a noted descriptor stayed open in the child";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a descriptor not noted was closed in the child";
    // The parent's stay open.
    EXPECT_GE(::fcntl(noted[0], F_GETFD), 0);
    // Forgotten before they are closed: the system reuses descriptor numbers, and a number still
    // noted could make a later forked child close an unrelated file.
    forgetWorkerDescriptor(noted[0]);
    forgetWorkerDescriptor(noted[1]);
    for (const int descriptor : {noted[0], noted[1], forgotten[0], forgotten[1]}) {
        ::close(descriptor);
    }
}

} // namespace
} // namespace zorvik::libraw_worker
