#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik {
namespace {

// Runs `check` in a child process that has dropped root for uid/gid 65534
// (tests run as root, which permissions do not stop) and returns its exit
// status: 0 when every check held, else the number of the first that failed.
template <class Check>
int asNobody(Check check) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(100);
        }
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A folder on tmpfs (whose kernel answers a real volume UUID) that uid 65534
// may pass through but not list: the search-only paths of the layer.
TEST(UnprivilegedAccess, SearchOnlyFoldersKeepTheirVolumeAndCanBeWalked) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    test::TempDirectory memory("/dev/shm");
    memory.makeDirectory("locked/inner");
    ::chmod(memory.path().c_str(), 0711);
    ::chmod((memory / "locked").c_str(), 0311);
    ::chmod((memory / "locked/inner").c_str(), 0755);
    const UUID expected = SystemVolumeIdentity().volumeID(memory.path().string());
    const std::string locked = (memory / "locked").string();

    const int result = asNobody([&] {
        const SystemVolumeIdentity volumes;
        FileDescriptor fd(::open(locked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            return 1;
        }
        // Not readable by this user, so the volume is asked through the mount.
        if (::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) >= 0) {
            return 2;
        }
        if (volumes.volumeID(fd.get()) != expected || volumes.volumeID(locked) != expected) {
            return 3;
        }
        // Search-only through the locked middle, readable at the end.
        try {
            auto middle = openDirectoryAt(AT_FDCWD, locked, DirectoryAccess::search);
            auto inner = openDirectoryAt(middle.get(), "inner", DirectoryAccess::read);
            syncDescriptor(inner.get());
        } catch (const SystemCallError&) {
            return 4;
        }
        try {
            (void)openDirectoryAt(AT_FDCWD, locked, DirectoryAccess::read);
            return 5;
        } catch (const SystemCallError& error) {
            if (error.code() != EACCES) {
                return 6;
            }
        }
        return descriptorPath(fd.get()) == locked ? 0 : 7;
    });
    EXPECT_EQ(result, 0);
}

} // namespace
} // namespace zorvik
