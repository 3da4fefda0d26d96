#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_streams.h"
#include "native/core/arw/memory_datastream.h"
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
    DescriptorDatastream source(fd, bytes.size(), FileReadCancellation{});
    LibRawDescriptorStream ours(source);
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
    EXPECT_FALSE(source.failed());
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

    // A stop ends LibRaw's call at once (LibRaw catches what the stream
    // throws), rather than showing it an end of file it may loop over.
    bool stop = true;
    DescriptorDatastream stopped(
        fd, 100000,
        FileReadCancellation{[](void* flag) { return *static_cast<bool*>(flag); }, &stop});
    EXPECT_THROW(stopped.get_char(), RawReadStop);
    EXPECT_THROW(LibRawDescriptorStream(stopped).get_char(), LibRaw_exceptions);
    EXPECT_TRUE(stopped.cancelled());
    EXPECT_TRUE(stopped.failed());
    DescriptorDatastream stoppedLarge(
        fd, 100000,
        FileReadCancellation{[](void* flag) { return *static_cast<bool*>(flag); }, &stop});
    EXPECT_THROW(LibRawDescriptorStream(stoppedLarge).read(large.data(), 1, 100000),
                 LibRaw_exceptions);
    EXPECT_TRUE(stoppedLarge.cancelled());
    ::close(fd);
}

// Whether a call of the stream threw LibRaw's cancellation exception.
template <typename Call>
bool stops(Call&& call) {
    try {
        call();
        return false;
    } catch (LibRaw_exceptions code) {
        EXPECT_EQ(code, LIBRAW_EXCEPTION_CANCELLED_BY_CALLBACK);
        return true;
    }
}

// A stop requested while LibRaw is served from the window, without a read
// from the file, is still seen within one poll interval.
TEST(DescriptorDatastream, AStopIsSeenWhileCallsAreServedFromTheWindow) {
    test::TempDirectory dir;
    const auto path = dir.write("raw.bin", std::string(4096, 'r'));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool stop = false;
    DescriptorDatastream source(
        fd, 4096,
        FileReadCancellation{[](void* flag) { return *static_cast<bool*>(flag); }, &stop});
    LibRawDescriptorStream stream(source);
    char word[4];
    ASSERT_EQ(stream.read(word, 1, 4), 4);
    stop = true;
    std::uint64_t calls = 0;
    while (!stops([&] {
        stream.seek(0, SEEK_SET);
        stream.read(word, 1, 4);
    })) {
        ASSERT_LT(++calls, RawReadBudget::kCallsPerPoll);
    }
    EXPECT_TRUE(source.cancelled());
    EXPECT_FALSE(source.overBudget());
    ::close(fd);
}

// The limits grow with the file, from floors for small files, and saturate.
TEST(RawReadBudget, LimitsFollowTheFileSizeAboveTheFloors) {
    using Limits = RawReadBudget::Limits;
    const struct {
        std::uint64_t fileBytes;
        Limits limits;
    } kCases[] = {
        {0, {RawReadBudget::kCallFloor, RawReadBudget::kByteFloor}},
        {3364, {RawReadBudget::kCallFloor, RawReadBudget::kByteFloor}},
        {std::uint64_t{64} << 20, {std::uint64_t{256} << 20, std::uint64_t{1} << 30}},
        {std::uint64_t{1} << 61, {std::uint64_t{1} << 63, UINT64_MAX}},
        {UINT64_MAX, {UINT64_MAX, UINT64_MAX}},
    };
    for (const auto& c : kCases) {
        const Limits limits = RawReadBudget::limitsFor(c.fileBytes);
        EXPECT_EQ(limits.calls, c.limits.calls) << c.fileBytes;
        EXPECT_EQ(limits.bytes, c.limits.bytes) << c.fileBytes;
    }
}

// The stall of a damaged container: LibRaw seeks and reads past the end of
// the file for ever, each call serving nothing. Both streams count the calls
// (and, separately, the bytes served) and stop at the limit, and every call
// after that stops too.
TEST(RawReadStreams, CallsAndBytesPastTheBudgetStopTheStream) {
    test::TempDirectory dir;
    const std::string bytes(600, 'x');
    const auto path = dir.write("raw.bin", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const FileView view{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    const RawReadBudget::Limits limits{100, 1000};
    for (const bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "memory" : "descriptor");
        DescriptorDatastream descriptor(fd, bytes.size(), FileReadCancellation{}, limits);
        LibRawDescriptorStream descriptorStream(descriptor);
        MemoryDatastream buffer(view, limits);
        LibRaw_abstract_datastream& stream =
            memory ? static_cast<LibRaw_abstract_datastream&>(buffer) : descriptorStream;
        const auto overBudget = [&] {
            return memory ? buffer.overBudget() : descriptor.overBudget();
        };
        char word[4];
        std::uint64_t calls = 0;
        while (!stops([&] { stream.seek(16, SEEK_END); }) &&
               !stops([&] { EXPECT_EQ(stream.read(word, 1, 4), 0); })) {
            calls += 2;
            ASSERT_LE(calls, limits.calls);
        }
        EXPECT_EQ(calls, limits.calls);
        EXPECT_TRUE(overBudget());
        EXPECT_TRUE(stops([&] { stream.get_char(); })) << "a spent budget stays spent";
        EXPECT_TRUE(stops([&] { stream.seek(0, SEEK_SET); }));

        DescriptorDatastream descriptorBytes(fd, bytes.size(), FileReadCancellation{}, limits);
        LibRawDescriptorStream descriptorBytesStream(descriptorBytes);
        MemoryDatastream bufferBytes(view, limits);
        LibRaw_abstract_datastream& reread =
            memory ? static_cast<LibRaw_abstract_datastream&>(bufferBytes) : descriptorBytesStream;
        std::string out(600, '?');
        EXPECT_EQ(reread.read(out.data(), 1, out.size()), 600);
        reread.seek(0, SEEK_SET);
        EXPECT_TRUE(stops([&] { reread.read(out.data(), 1, out.size()); }))
            << "1,200 bytes served of 1,000";
    }
    ::close(fd);
}

} // namespace
} // namespace zorvik
