/*
 * Checks the reading of whole files into memory: the bytes, the limits, the refusals,
 * cancellation, and the buffers' release and reuse. The counters behind FileSnapshot::statistics
 * are shared by all snapshots, so most tests take them first and compare differences afterwards.
 * Changes in the middle of a read are staged through the cancellation probe, which the reader
 * polls once before reading, once before each chunk and once at the end. A test can therefore
 * truncate or rewrite the file at an exact point, or stop the read at any poll, and then check
 * that no bytes are still counted as live.
 */
#include "native/core/io/file_snapshot.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using zorvik::FileReadCancellation;
using zorvik::FileSnapshot;
using zorvik::test::TempDirectory;

constexpr std::uint64_t kLimit = FileSnapshot::kMaximumBytes;

// Closes its descriptor at the end of the scope, also when a failed ASSERT leaves the test early.
// If the open failed, fd is -1 and nothing is closed.
struct Descriptor {
    explicit Descriptor(const std::string& path, int flags = O_RDONLY)
        : fd(::open(path.c_str(), flags)) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int fd;
};

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Byte 10 is (1310 + 1) & 0xFF = 31. The i / 7 term keeps the pattern from repeating every
        // 256 bytes; it repeats after 1792, where i / 7 has grown by 256. Data landing 256 bytes
        // off would therefore differ.
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return bytes;
}

// A probe that counts how often it is asked and runs an action on a chosen
// call (1-based), answering true from then on when `stop` is set.
struct ScriptedProbe {
    int calls = 0;
    // Zero means that the probe only counts.
    int actOnCall = 0;
    bool stop = false;
    std::function<void()> action;

    // The probe holds a plain pointer to this object, which must stay alive and in place until the
    // read is over.
    FileReadCancellation probe() { return FileReadCancellation{&ScriptedProbe::ask, this}; }
    static bool ask(void* context) {
        auto& self = *static_cast<ScriptedProbe*>(context);
        ++self.calls;
        // The action runs once, on the chosen call, while the answer holds from that call on. With
        // actOnCall 3 and stop false, polls one and two do nothing, the third runs the action and
        // answers false, and the read goes on over the changed file.
        if (self.actOnCall != 0 && self.calls >= self.actOnCall) {
            if (self.calls == self.actOnCall && self.action) {
                self.action();
            }
            return self.stop;
        }
        return false;
    }
};

// Both buffer kinds: a heap buffer, and the huge-page mapping of large files.
TEST(FileSnapshot, ReadsTheWholeFileAndCountsItWhileLive) {
    for (const std::size_t size : {std::size_t{2 * FileSnapshot::kChunkBytes + 123},
                                   std::size_t{5 * FileSnapshot::kChunkBytes + 7}}) {
        SCOPED_TRACE(size);
        TempDirectory dir;
        const std::string bytes = patterned(size);
        const auto path = dir.write("photo.ARW", bytes);
        // Other snapshots may be alive, so the checks below are relative to these figures.
        const auto before = FileSnapshot::statistics();
        {
            auto snapshot = FileSnapshot::open(path, kLimit, {});
            ASSERT_TRUE(snapshot.ok()) << snapshot.error();
            ASSERT_EQ(snapshot->size(), bytes.size());
            EXPECT_EQ(std::memcmp(snapshot->data(), bytes.data(), bytes.size()), 0);
            const auto live = FileSnapshot::statistics();
            EXPECT_EQ(live.liveBytes, before.liveBytes + bytes.size());
            EXPECT_EQ(live.liveCount, before.liveCount + 1);
            EXPECT_GE(live.peakBytes, live.liveBytes);

            // Only the owner changes, so the count must stay one above the start: a move neither
            // adds a snapshot nor drops one.
            FileSnapshot moved = snapshot.take();
            EXPECT_EQ(FileSnapshot::statistics().liveCount, before.liveCount + 1);
            EXPECT_EQ(std::memcmp(moved.data(), bytes.data(), bytes.size()), 0);
            // After the release the destructors still run, for this object and for the emptied
            // result. The final comparison would show it if either were subtracted a second time.
            moved.release();
            EXPECT_EQ(moved.size(), 0u);
            EXPECT_EQ(moved.data(), nullptr);
        }
        const auto after = FileSnapshot::statistics();
        EXPECT_EQ(after.liveBytes, before.liveBytes);
        EXPECT_EQ(after.liveCount, before.liveCount);
    }
}

TEST(FileSnapshot, TwoLiveSnapshotsAddUpAndThePeakStays) {
    TempDirectory dir;
    const auto before = FileSnapshot::statistics();
    auto ten = FileSnapshot::open(dir.write("a.jpg", patterned(10)), kLimit, {});
    auto twenty = FileSnapshot::open(dir.write("b.jpg", patterned(20)), kLimit, {});
    ASSERT_TRUE(ten.ok() && twenty.ok());
    auto stats = FileSnapshot::statistics();
    // The live bytes are a sum, 10 + 20 = 30, while the peak checked at the end must not fall when
    // both are released.
    EXPECT_EQ(stats.liveBytes - before.liveBytes, 30u);
    EXPECT_EQ(stats.liveCount - before.liveCount, 2u);
    ten->release();
    twenty->release();
    stats = FileSnapshot::statistics();
    EXPECT_EQ(stats.liveBytes, before.liveBytes);
    EXPECT_EQ(stats.liveCount, before.liveCount);
    EXPECT_GE(stats.peakBytes, before.liveBytes + 30);
}

// Large buffers freed while other snapshots live are reused by the next
// reads; a reused buffer holds exactly the new file, whatever the old one
// held beyond it.
TEST(FileSnapshot, AReusedBufferHoldsOnlyTheNewFile) {
    TempDirectory dir;
    const auto pattern = [](std::size_t size, std::uint8_t seed) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The three seeds differ by at most 2, so at every index the three files hold
            // different bytes modulo 251. A leftover byte shows wherever it lies.
            bytes[i] = static_cast<char>((i * 131 + seed) % 251);
        }
        return bytes;
    };
    const std::string first = pattern(8u << 20, 1);
    const std::string second = pattern(8u << 20, 2);
    // Smaller than the 8 MiB buffer just freed, and not a whole number of pages, so the old file's
    // bytes could lie right behind the new end.
    const std::string third = pattern((5u << 20) + 17, 3);
    const auto a = dir.write("a.bin", first);
    const auto b = dir.write("b.bin", second);
    const auto c = dir.write("c.bin", third);
    const auto read = [](const std::filesystem::path& path) {
        auto snapshot =
            FileSnapshot::open(path.string(), FileSnapshot::kMaximumBytes, FileReadCancellation{});
        EXPECT_TRUE(snapshot.ok()) << snapshot.error();
        // A failed read gives an empty snapshot, which the size checks below then catch.
        return snapshot.ok() ? snapshot.take() : FileSnapshot{};
    };
    // With another snapshot alive, the buffer freed below is not given back to the system but
    // stays available for the third read.
    FileSnapshot alive = read(a);
    {
        FileSnapshot freed = read(b);
        ASSERT_EQ(freed.size(), second.size());
    } // kept: `alive` still lives
    const FileSnapshot reused = read(c);
    ASSERT_EQ(reused.size(), third.size());
    EXPECT_EQ(std::memcmp(reused.data(), third.data(), third.size()), 0);
    // The reuse must have taken the freed buffer and left the live one alone.
    EXPECT_EQ(std::memcmp(alive.data(), first.data(), first.size()), 0);
}

// Files read one after another keep their buffer only while a hold lives
// (a scan's request): without one, the last snapshot to go unmaps it; with
// one, it is kept for the next read, and unmapped when the hold goes.
TEST(FileSnapshot, ABufferOutlivesItsSnapshotOnlyWhileAHoldLives) {
    TempDirectory dir;
    const auto path = dir.write("large.jpg", patterned(6u << 20));
    // The snapshot dies when the lambda returns, so each call is one complete read and release.
    const auto readAndRelease = [&] {
        auto snapshot = FileSnapshot::open(path, kLimit, {});
        ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    };
    // This test needs a true zero, not a difference: a snapshot left alive elsewhere would itself
    // keep buffers from being unmapped.
    ASSERT_EQ(FileSnapshot::statistics().liveCount, 0u) << "another test left a snapshot";
    readAndRelease();
    EXPECT_EQ(FileSnapshot::statistics().keptBytes, 0u) << "no hold";
    {
        const zorvik::SnapshotBufferHold hold;
        readAndRelease();
        // At least the file's 6 MiB, because a buffer may be larger than the file it held.
        EXPECT_GE(FileSnapshot::statistics().keptBytes, 6u << 20) << "kept under the hold";
        readAndRelease();
        EXPECT_GE(FileSnapshot::statistics().keptBytes, 6u << 20);
        // Two kept buffers would come to at least 12 MiB, so staying below that shows that the
        // second read took the first one's buffer.
        EXPECT_LT(FileSnapshot::statistics().keptBytes, 2 * (6u << 20)) << "the buffer reused";
    }
    EXPECT_EQ(FileSnapshot::statistics().keptBytes, 0u) << "unmapped with the last hold";
}

TEST(FileSnapshot, EmptyFileHoldsNothingAndNeverCounts) {
    TempDirectory dir;
    const auto before = FileSnapshot::statistics();
    auto snapshot = FileSnapshot::open(dir.write("empty.jpg", ""), kLimit, {});
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    // Null data goes with success here, so a caller must tell failure by ok() and not by the
    // pointer.
    EXPECT_EQ(snapshot->data(), nullptr);
    EXPECT_EQ(snapshot->size(), 0u);
    EXPECT_EQ(FileSnapshot::statistics().liveCount, before.liveCount);
}

TEST(FileSnapshot, ByteLimitIsHonouredAndCappedAt512MiB) {
    TempDirectory dir;
    const auto path = dir.write("ten.jpg", patterned(10));
    // The limit is inclusive: ten bytes pass a limit of 10 and fail a limit of 9.
    EXPECT_TRUE(FileSnapshot::open(path, 10, {}).ok());
    EXPECT_EQ(FileSnapshot::open(path, 9, {}).error(),
              "snapshot requires a regular file within its byte limit");

    // A sparse file one byte over the cap is refused before any allocation,
    // even with a larger limit.
    const auto big = dir.write("big.ARW", "");
    // Extending a file by truncate writes no data, so the test needs no half gigabyte of disk.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kLimit + 1)), 0);
    const auto before = FileSnapshot::statistics();
    EXPECT_EQ(FileSnapshot::open(big, kLimit * 2, {}).error(),
              "snapshot requires a regular file within its byte limit");
    // An unchanged peak shows that the refused file was never counted, not even briefly.
    EXPECT_EQ(FileSnapshot::statistics().peakBytes, before.peakBytes);
}

TEST(FileSnapshot, RefusesWhatIsNotARegularFile) {
    TempDirectory dir;
    const auto folder = dir.makeDirectory("folder");
    // Opening a folder for reading succeeds, so the refusal has to come from the file type behind
    // the descriptor.
    Descriptor folderFd(folder, O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(FileSnapshot::readDescriptor(folderFd.fd, kLimit, {}).error(),
              "snapshot requires a regular file within its byte limit");

    const auto fifo = (dir / "pipe.jpg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a named pipe without a writer must not block.
    EXPECT_EQ(FileSnapshot::open(fifo, kLimit, {}).error(),
              "snapshot requires a regular file within its byte limit");

    Descriptor device("/dev/null");
    EXPECT_EQ(FileSnapshot::readDescriptor(device.fd, kLimit, {}).error(),
              "snapshot requires a regular file within its byte limit");

    // Here the status call itself fails, so the message carries the system's reason instead of the
    // one about regular files.
    EXPECT_EQ(FileSnapshot::readDescriptor(-1, kLimit, {}).error(),
              std::string("snapshot stat descriptor: ") + std::strerror(EBADF));
}

TEST(FileSnapshot, OpenRefusesALinkButReadPathFollowsIt) {
    TempDirectory dir;
    const auto target = dir.write("real.jpg", "jpeg bytes");
    const auto link = (dir / "link.jpg").string();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // ELOOP is what the system answers when a link is opened with the order not to follow it.
    EXPECT_EQ(FileSnapshot::open(link, kLimit, {}).error(),
              std::string("snapshot open: ") + std::strerror(ELOOP));
    auto followed = FileSnapshot::readPath(link, kLimit, {});
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(followed->size(), 10u);

    const auto missing = (dir / "missing.jpg").string();
    EXPECT_EQ(FileSnapshot::open(missing, kLimit, {}).error(),
              std::string("snapshot open: ") + std::strerror(ENOENT));
    // readPath names the path in its message, while open gives only the reason.
    EXPECT_EQ(FileSnapshot::readPath(missing, kLimit, {}).error(),
              "open " + missing + ": " + std::strerror(ENOENT));
}

TEST(FileSnapshot, CancellationIsPolledBeforeEveryChunk) {
    TempDirectory dir;
    // The one extra byte needs a chunk of its own, which makes four chunks and 1 + 4 + 1 = 6
    // polls.
    const auto path = dir.write("three.ARW", patterned(3 * FileSnapshot::kChunkBytes + 1));

    // Before the read, four chunks, after the read.
    ScriptedProbe counting;
    auto read = FileSnapshot::open(path, kLimit, counting.probe());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(counting.calls, 6);
    read->release();

    const auto before = FileSnapshot::statistics();
    // Stops at each of the six polls in turn. Even at the sixth, with all bytes read, the result
    // is refused. The probe is not asked again after saying stop, and the partly filled buffer is
    // no longer counted.
    for (int stopAt = 1; stopAt <= 6; ++stopAt) {
        ScriptedProbe probe;
        probe.actOnCall = stopAt;
        probe.stop = true;
        EXPECT_EQ(FileSnapshot::open(path, kLimit, probe.probe()).error(),
                  "snapshot read cancelled")
            << stopAt;
        EXPECT_EQ(probe.calls, stopAt);
        const auto stats = FileSnapshot::statistics();
        EXPECT_EQ(stats.liveBytes, before.liveBytes) << stopAt;
        EXPECT_EQ(stats.liveCount, before.liveCount) << stopAt;
    }
}

TEST(FileSnapshot, CancelledBeforeTheReadTouchesNothing) {
    const auto before = FileSnapshot::statistics();
    ScriptedProbe probe;
    probe.actOnCall = 1;
    probe.stop = true;
    // An invalid descriptor proves the status was never asked.
    EXPECT_EQ(FileSnapshot::readDescriptor(-1, kLimit, probe.probe()).error(),
              "snapshot read cancelled");
    EXPECT_EQ(FileSnapshot::statistics().peakBytes, before.peakBytes);
}

TEST(FileSnapshot, FileTruncatedDuringTheReadIsRefused) {
    TempDirectory dir;
    const auto path = dir.write("shrinking.ARW", patterned(3 * FileSnapshot::kChunkBytes));
    const auto before = FileSnapshot::statistics();
    ScriptedProbe probe;
    // Poll one comes before the read, poll two before the first chunk and poll three before the
    // second. The file then has 1000 bytes, and the second chunk finds nothing at its offset.
    probe.actOnCall = 3; // after the first chunk was read
    probe.action = [&] {
        ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    };
    EXPECT_EQ(FileSnapshot::open(path, kLimit, probe.probe()).error(),
              "snapshot source ended before its frozen size");
    EXPECT_EQ(FileSnapshot::statistics().liveBytes, before.liveBytes);
    EXPECT_EQ(FileSnapshot::statistics().liveCount, before.liveCount);
}

TEST(FileSnapshot, FileRewrittenWithTheSameSizeIsRefused) {
    TempDirectory dir;
    const auto path = dir.write("rewritten.ARW", patterned(2 * FileSnapshot::kChunkBytes));
    ScriptedProbe probe;
    probe.actOnCall = 3;
    probe.action = [&] {
        Descriptor writer(path, O_WRONLY);
        // Bytes 10 to 12 lie in the first chunk, which is already in memory, and the size stays
        // the same. Only the file's status can show that the snapshot is out of date.
        ASSERT_EQ(::pwrite(writer.fd, "XYZ", 3, 10), 3);
        // The write's own time stamp may fall in the same clock tick as the
        // first status; set a clearly different modification time.
        const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5}};
        ASSERT_EQ(::futimens(writer.fd, times), 0);
    };
    EXPECT_EQ(FileSnapshot::open(path, kLimit, probe.probe()).error(),
              "snapshot source changed during read");
}

TEST(FileSnapshot, ReadsThroughACallersDescriptorWithoutClosingIt) {
    TempDirectory dir;
    const auto path = dir.write("photo.jpg", "0123456789");
    Descriptor fd(path);
    // With the offset at 4, an ordinary read would start at "4"; the snapshot must still begin at
    // "0".
    ASSERT_EQ(::lseek(fd.fd, 4, SEEK_SET), 4);
    auto snapshot = FileSnapshot::readDescriptor(fd.fd, kLimit, {});
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(snapshot->data()), snapshot->size()),
              "0123456789");
    // Positioned reads leave the descriptor's offset alone, and it stays open.
    EXPECT_EQ(::lseek(fd.fd, 0, SEEK_CUR), 4);
}

} // namespace

namespace {

// Snapshots read on several threads at once leave the live counters where
// they started; the peak never falls below one live snapshot.
TEST(FileSnapshot, CountersStayExactUnderConcurrentReads) {
    zorvik::test::TempDirectory dir;
    const auto path = dir.write("shared.jpg", std::string(300'000, 'x'));
    const auto before = FileSnapshot::statistics();
    std::vector<std::thread> readers;
    // Four threads add to this counter, so it has to be atomic.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // Four threads with 25 reads each open and drop 100 snapshots, so additions and
            // subtractions of the shared counters overlap.
            for (int i = 0; i < 25; ++i) {
                auto snapshot = FileSnapshot::open(path, kLimit, {});
                if (!snapshot.ok() || snapshot->size() != 300'000) {
                    ++failures;
                }
            }
        });
    }
    for (auto& reader : readers) {
        // All readers must be done before the figures are taken, or a snapshot still alive would
        // be counted.
        reader.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const auto after = FileSnapshot::statistics();
    EXPECT_EQ(after.liveBytes, before.liveBytes);
    EXPECT_EQ(after.liveCount, before.liveCount);
    // Nothing guarantees that two reads overlap, so one file's 300,000 bytes is all that can be
    // demanded of the peak.
    EXPECT_GE(after.peakBytes, before.liveBytes + 300'000);
}

} // namespace
