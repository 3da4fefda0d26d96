#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/UnprivilegedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {
namespace {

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

    const std::string result = test::runAsNobody([&]() -> std::string {
        const SystemVolumeIdentity volumes;
        FileDescriptor fd(::open(locked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            return "no path descriptor";
        }
        // Not readable by this user, so the volume is asked through the mount.
        if (::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) >= 0) {
            return "the locked folder opened for reading";
        }
        if (volumes.volumeID(fd.get()) != expected || volumes.volumeID(locked) != expected) {
            return "another volume";
        }
        // Search-only through the locked middle, readable at the end.
        try {
            auto middle = openDirectoryAt(AT_FDCWD, locked, DirectoryAccess::search);
            auto inner = openDirectoryAt(middle.get(), "inner", DirectoryAccess::read);
            syncDescriptor(inner.get());
        } catch (const SystemCallError&) {
            return "the search-only walk failed";
        }
        try {
            (void)openDirectoryAt(AT_FDCWD, locked, DirectoryAccess::read);
            return "the locked folder opened as readable";
        } catch (const SystemCallError& error) {
            if (error.code() != EACCES) {
                return "refused, but not for permission";
            }
        }
        return descriptorPath(fd.get()) == locked ? "walked" : "another path";
    });
    EXPECT_EQ(result, "walked");
}

} // namespace
} // namespace zorvik
