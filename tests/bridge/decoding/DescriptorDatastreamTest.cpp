#include "native/core/arw/descriptor_datastream.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>

namespace zorvik {
namespace {

// The descriptor stream must answer LibRaw exactly as LibRaw's own memory
// stream does over the same bytes, across its 256 KiB window.
TEST(DescriptorDatastream, AnswersAsLibRawsOwnBufferStream) {
    test::TempDirectory dir;
    std::string bytes(600 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>("0123 45\t67\n89x"[i % 14]);
    }
    const auto path = dir.write("raw.bin", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DescriptorDatastream ours(fd, bytes.size(), FileReadCancellation{});
    LibRaw_buffer_datastream theirs(bytes.data(), bytes.size());

    const auto same = [&](const char* step) {
        EXPECT_EQ(ours.tell(), theirs.tell()) << step;
        EXPECT_EQ(ours.eof(), theirs.eof()) << step;
    };
    char a[64] = {}, b[64] = {};
    EXPECT_EQ(ours.read(a, 4, 5), theirs.read(b, 4, 5));
    EXPECT_EQ(std::string(a, 20), std::string(b, 20));
    same("read");
    // Across the window's end.
    ours.seek(256 * 1024 - 7, SEEK_SET);
    theirs.seek(256 * 1024 - 7, SEEK_SET);
    EXPECT_EQ(ours.read(a, 1, 30), theirs.read(b, 1, 30));
    EXPECT_EQ(std::string(a, 30), std::string(b, 30));
    same("read across the window");
    EXPECT_EQ(ours.get_char(), theirs.get_char());
    same("get_char");
    EXPECT_STREQ(ours.gets(a, sizeof a), theirs.gets(b, sizeof b));
    same("gets");
    for (int i = 0; i < 3; ++i) {
        int x = -1, y = -1;
        EXPECT_EQ(ours.scanf_one("%d", &x), theirs.scanf_one("%d", &y));
        EXPECT_EQ(x, y);
        same("scanf_one");
    }
    // Reads of a window or more go straight to the caller: from outside the
    // window, from inside it, and past the end of the file.
    const std::pair<std::int64_t, std::size_t> large[] = {{1000, 400 * 1024},
                                                          {1000 + 400 * 1024 - 5, 256 * 1024},
                                                          {256 * 1024, 350 * 1024},
                                                          {500 * 1024, 300 * 1024}};
    for (const auto& [at, length] : large) {
        std::string x(length, '?'), y(length, '?');
        ours.seek(at, SEEK_SET);
        theirs.seek(at, SEEK_SET);
        EXPECT_EQ(ours.read(x.data(), 1, length), theirs.read(y.data(), 1, length)) << at;
        EXPECT_EQ(x, y) << at;
        same("large read");
    }
    ours.seek(-10, SEEK_END);
    theirs.seek(-10, SEEK_END);
    same("seek from the end");
    EXPECT_EQ(ours.read(a, 1, 64), theirs.read(b, 1, 64)) << "a short read at the end";
    same("read at the end");
    EXPECT_EQ(ours.get_char(), -1);
    EXPECT_FALSE(ours.failed());
    ::close(fd);
}

// A file that shrinks below the size the stream was given fails the stream,
// so the analysis refuses what it read; a cancelled read fails it too.
TEST(DescriptorDatastream, ATruncatedOrCancelledReadFailsTheStream) {
    test::TempDirectory dir;
    const auto path = dir.write("raw.bin", std::string(100000, 'r'));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DescriptorDatastream shrunk(fd, 300000, FileReadCancellation{});
    char buffer[16];
    EXPECT_EQ(shrunk.read(buffer, 1, sizeof buffer), 0);
    EXPECT_TRUE(shrunk.failed());
    EXPECT_FALSE(shrunk.cancelled());
    std::string large(300000, '?');
    DescriptorDatastream shrunkLarge(fd, 300000, FileReadCancellation{});
    EXPECT_EQ(shrunkLarge.read(large.data(), 1, large.size()), 100000);
    EXPECT_TRUE(shrunkLarge.failed());

    bool stop = true;
    DescriptorDatastream stopped(
        fd, 100000,
        FileReadCancellation{[](void* flag) { return *static_cast<bool*>(flag); }, &stop});
    EXPECT_EQ(stopped.get_char(), -1);
    EXPECT_TRUE(stopped.cancelled());
    DescriptorDatastream stoppedLarge(
        fd, 100000,
        FileReadCancellation{[](void* flag) { return *static_cast<bool*>(flag); }, &stop});
    EXPECT_EQ(stoppedLarge.read(large.data(), 1, 100000), 0);
    EXPECT_TRUE(stoppedLarge.cancelled());
    ::close(fd);
}

} // namespace
} // namespace zorvik
