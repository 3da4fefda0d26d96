#include "native/core/io/descriptor_path.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zorvik::descriptorPath;
using zorvik::test::TempDirectory;

// A message names a file by its path only while the path leads to it: a
// removed file, or a descriptor of no file on a folder, gives nothing rather
// than a stale or made-up name.
TEST(DescriptorPath, NamesOnlyAFileStillReachableByItsPath) {
    TempDirectory dir;
    const fs::path kept = fs::canonical(dir.path()) / "kept photo.ARW";
    const fs::path removed = fs::canonical(dir.path()) / "removed.ARW";
    dir.write("kept photo.ARW", "bytes");
    dir.write("removed.ARW", "bytes");
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int keptFd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
    const int removedFd = ::open(removed.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(keptFd >= 0 && removedFd >= 0);
    fs::remove(removed);
    struct Case {
        const char* what;
        int descriptor;
        std::string expected;
    } const cases[] = {
        {"an open file", keptFd, kept.string()},
        {"a removed file", removedFd, ""},
        {"a pipe", pipeEnds[0], ""},
        {"no descriptor", -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(descriptorPath(c.descriptor), c.expected) << c.what;
    }
    for (int fd : {keptFd, removedFd, pipeEnds[0], pipeEnds[1]}) {
        ::close(fd);
    }
}

} // namespace
