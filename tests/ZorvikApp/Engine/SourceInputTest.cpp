/*
 * Freezes files opened through a lease into native snapshots and checks the byte count, content
 * key, change stamp and bytes that result. The proof taken from a frozen input is then validated
 * against files that were left alone, touched, rewritten or replaced, while a counting step
 * records how many snapshots each validation makes. The last fixture sends work to a pool lane
 * through SourceInput::perform and checks how values, errors and cancellation return to the
 * calling executor. Failures go through outcome(), which turns exceptions into text, and a live
 * snapshot count of zero shows that nothing was left behind.
 */
#include "ZorvikApp/Engine/SourceInput.h"

#include "ZorvikApp/Engine/BridgeError.h"
#include "ZorvikApp/Engine/ContentReadLease.h"
#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "ZorvikCore/Foundation/ProjectError.h"
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace source_input_test {

using namespace zorvik;
using app::BridgeError;
using app::NativeFocusRequest;
using app::SourceFreezeSteps;
using app::SourceInput;
namespace fs = std::filesystem;

// Written out in full, so the empty file's key is checked against a fixed value and not just
// against what SHA256::digest computes at run time.
constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The request describes the file as it is at this call. A file replaced after that no longer
// matches, so take the lease before or after a replacement depending on which case is wanted.
std::shared_ptr<const AssetReadLease> leaseFor(const fs::path& file) {
    return AssetReadLease::open(test::assetReadRequest(file));
}

// Each call makes its own request, which nothing else can cancel; the temporary lives until
// freeze() has returned. Tests that cancel or share a request call SourceInput::freeze directly.
std::shared_ptr<const SourceInput> freeze(const fs::path& file, const SourceFreezeSteps& steps = {},
                                          bool pinnedOnly = false) {
    return SourceInput::freeze(leaseFor(file), *NativeFocusRequest::make(), pinnedOnly, steps);
}

// What a failed call threw: "ok", "cancelled", "bridge: <text>",
// "noMemory: <text>" or "<kind>: <message>".
template <class F>
std::string outcome(F&& call) {
    // Exceptions of other types are not turned into text: they leave this function and fail the
    // test.
    try {
        call();
        return "ok";
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const BridgeError& error) {
        // Just noMemory has a prefix of its own; a BridgeError of another kind reads as "bridge:
        // ".
        return std::string(error.kind() == BridgeError::Kind::noMemory ? "noMemory: "
                                                                       : "bridge: ") +
               error.description();
    } catch (const ProjectError& error) {
        return std::string(kindName(error.kind())) + ": " + error.message();
    }
}

TEST(SourceInput, FreezesTheWholeFileUnderItsContentKey) {
    const test::TempDirectory disk;
    const test::TempDirectory memory("/dev/shm");
    const auto jpeg = test::testJpeg(96, 64);
    struct Case {
        fs::path file;
        bool memoizable;
    };
    // The same JPEG lies in the default temporary directory and in /dev/shm, and only mayMemoize
    // differs between the two. The rows with true need the default directory on a file system
    // whose proofs may be memoized; later tests name ext4.
    const Case kCases[] = {
        {disk.write("A.JPG", jpeg.data(), jpeg.size()), true},
        {memory.write("A.JPG", jpeg.data(), jpeg.size()), false},
        {disk.write("Empty.JPG", ""), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file.string());
        const std::string contents = test::readFile(c.file);
        const auto request = test::assetReadRequest(c.file);
        const auto input =
            SourceInput::freeze(AssetReadLease::open(request), *NativeFocusRequest::make(), false);
        EXPECT_EQ(input->byteCount(), static_cast<std::int64_t>(contents.size()));
        // The key joins the request's own key with the digest of the bytes, so one request gets
        // another key as soon as the contents differ.
        EXPECT_EQ(input->proof().resourceKey, "asset-content-v2:" + request.resourceKey() +
                                                  ":sha256:" + SHA256::digest(contents).hex());
        EXPECT_EQ(input->proof().mayMemoize, c.memoizable);
        // Read after the freeze, which works because nothing touches the file in between. Seconds
        // and nanoseconds must both match the stamp.
        const std::timespec ctime = test::changeTime(c.file);
        EXPECT_EQ(input->proof().stamp, (FileContentChangeStamp{ctime.tv_sec, ctime.tv_nsec}));
        EXPECT_EQ(input->proof().lease->request(), request);

        auto data = input->data();
        // An empty file freezes successfully but has no memory behind it: bytes() is null and the
        // data is empty, while the key is still a full one.
        if (contents.empty()) {
            EXPECT_EQ(input->bytes(), nullptr);
            EXPECT_TRUE(data.bytes.empty());
            EXPECT_TRUE(input->proof().resourceKey.ends_with(kEmptyDigest));
        } else {
            EXPECT_EQ(data.bytes.data(), input->bytes()) << "no copy";
            EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.end()), contents);
        }
    }
    // Input and data end with each round of the loop, so no snapshot may remain here.
    EXPECT_EQ(test::liveSnapshots(), 0u);
}

TEST(SourceInput, DataKeepsTheSnapshotAfterTheInputIsGone) {
    const test::TempDirectory dir;
    const auto jpeg = test::testJpeg(64, 48);
    const auto file = dir.write("A.JPG", jpeg.data(), jpeg.size());
    // The input is a temporary that is gone after this statement, so from here on `data` alone
    // keeps the snapshot alive.
    app::SourceInputData data = freeze(file)->data();
    EXPECT_EQ(test::liveSnapshots(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(data.bytes.begin(), data.bytes.end()), jpeg);
    // Assigning an empty value drops the last owner, and the count must fall from 1 to 0.
    data = {};
    EXPECT_EQ(test::liveSnapshots(), 0u);
}

TEST(SourceInput, FreezesUpTo512MiBAndRefusesOneByteMore) {
    const test::TempDirectory dir;
    // ftruncate sets the length without writing contents, so files of this size are made quickly
    // and read as zeros. The checks are EXPECT because ASSERT cannot be used in a lambda that
    // returns a value.
    const auto sized = [&dir](const char* name, off_t size) {
        const fs::path file = dir / name;
        const int descriptor = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        EXPECT_GE(descriptor, 0);
        EXPECT_EQ(::ftruncate(descriptor, size), 0);
        ::close(descriptor);
        return file;
    };
    // The limit is inclusive: 536,870,912 bytes are frozen, 536,870,913 are refused.
    const auto largest = sized("Large.JPG", SourceInput::maximumByteCount);
    const auto tooLarge = sized("Larger.JPG", SourceInput::maximumByteCount + 1);
    {
        // The block ends the large snapshot before the next freeze is tried, so two are never held
        // at once and the final count can be zero.
        const auto input = freeze(largest);
        EXPECT_EQ(input->byteCount(), SourceInput::maximumByteCount);
    }
    EXPECT_EQ(outcome([&] { freeze(tooLarge); }),
              "bridge: snapshot requires a regular file within its byte limit");
    EXPECT_EQ(test::liveSnapshots(), 0u);
}

TEST(SourceInput, FailuresReleaseWhatWasMade) {
    const test::TempDirectory dir;
    const auto jpeg = test::testJpeg(64, 48);
    const auto file = dir.write("A.JPG", jpeg.data(), jpeg.size());
    // Stands for a request whose native side could not be allocated, which freeze() must report as
    // noMemory.
    const auto noHandle = NativeFocusRequest::adopt(nullptr);
    const auto cancelled = NativeFocusRequest::make();
    cancelled->cancel();
    // The callable refers to the request and the file instead of copying them, so both must
    // outlive kCases.
    const auto withRequest = [&file](const NativeFocusRequest& request) {
        return [&file, &request] {
            (void)SourceInput::freeze(leaseFor(file), request, false);
        };
    };
    // The step is copied into the callable because this parameter is gone by the time the case
    // runs.
    const auto withStep = [&file](SourceFreezeSteps::SnapshotStep step) {
        return [&file, step] {
            (void)freeze(file, SourceFreezeSteps{step, {}});
        };
    };
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string expected;
    };
    const Case kCases[] = {
        {"no native handle", withRequest(*noHandle), "noMemory: Memory allocation failed"},
        {"cancelled before", withRequest(*cancelled), "cancelled"},
        {"the library's message",
         withStep([](int, const ZorvikFocusRequest* request, char** error) {
             // Descriptor -1 makes the library fail and fill in `error`; its text must come
             // through behind the "bridge: " prefix.
             return zorvik_source_snapshot_create(-1, request, error);
         }),
         "bridge: snapshot stat descriptor: Bad file descriptor"},
        {"no snapshot and no message",
         withStep([](int, const ZorvikFocusRequest*, char**) -> ZorvikSourceSnapshot* {
             // With neither a snapshot nor a message, freeze() has to supply a text of its own.
             return nullptr;
         }),
         "bridge: Cannot freeze image input"},
        {"change time moved while reading",
         withStep([&file](int descriptor, const ZorvikFocusRequest* request, char** error) {
             // The snapshot is made first and the change time moved afterwards, so the freeze
             // holds a good snapshot when it finds the conflict. This row therefore also checks
             // that a finished snapshot is released on failure.
             auto* snapshot = zorvik_source_snapshot_create(descriptor, request, error);
             test::moveChangeTime(file);
             return snapshot;
         }),
         "conflict: Image changed while freezing input"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(c.call), c.expected);
        EXPECT_EQ(test::liveSnapshots(), 0u);
    }
}

TEST(SourceInput, CancellingWhileHashingStopsAndReleases) {
    const test::TempDirectory dir;
    // 9 MiB must stay larger than one hash chunk; otherwise the hook below would not see a call
    // with bytes already hashed and would not cancel.
    const std::string contents(9 << 20, 'x');
    const auto file = dir.write("A.JPG", contents);
    const auto request = NativeFocusRequest::make();
    std::int64_t cancelledAt = -1;
    SourceFreezeSteps steps;
    // The hook gets the number of bytes hashed so far. The first call passes 0 and is skipped; the
    // second passes one chunk size, and that is where the request is cancelled, with the snapshot
    // still alive.
    steps.beforeHashChunk = [&](std::int64_t hashed) {
        if (hashed > 0 && cancelledAt < 0) {
            EXPECT_EQ(test::liveSnapshots(), 1u);
            cancelledAt = hashed;
            request->cancel();
        }
    };
    EXPECT_EQ(outcome([&] { (void)SourceInput::freeze(leaseFor(file), *request, false, steps); }),
              "cancelled");
    // Exactly one chunk had been hashed when the cancel came.
    EXPECT_EQ(cancelledAt, static_cast<std::int64_t>(SourceInput::hashChunkSize));
    EXPECT_TRUE(zorvik_focus_request_is_cancelled(request->pointer()));
    EXPECT_EQ(test::liveSnapshots(), 0u);
}

TEST(SourceInput, AReplacedFileFailsItsLeaseUnlessOnlyThePinnedFileCounts) {
    const test::TempDirectory dir;
    const auto first = test::testJpeg(64, 48, 1);
    const auto file = dir.write("A.JPG", first.data(), first.size());
    // Opened before the removal, so the lease still holds the first file once its name belongs to
    // another one.
    const auto lease = leaseFor(file);
    fs::remove(file);
    const auto second = test::testJpeg(64, 48, 2);
    dir.write("A.JPG", second.data(), second.size());

    const auto request = NativeFocusRequest::make();
    EXPECT_EQ(outcome([&] { (void)SourceInput::freeze(lease, *request, false); }),
              "conflict: Image source identity or version changed");
    // Re-freezing a proven file for decoding reads the pinned (old) file.
    const auto pinned = SourceInput::freeze(lease, *request, true);
    // data() returns a temporary, but its bytes point into the snapshot, which `pinned` keeps
    // alive for the comparison.
    const auto bytes = pinned->data().bytes;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), first);
}

class ContentProof : public ::testing::Test {
protected:
    // Validates `proof` and reports the outcome and how many snapshots the
    // validation made.
    std::pair<std::string, int> validate(const app::ContentReadLease& proof) {
        // A fresh counter for each validation starts at zero. The count is reached through a
        // pointer, so the copy stored in `steps` adds to the same number that is read below.
        const test::CountingSnapshot counter;
        const SourceFreezeSteps steps{counter, {}};
        const std::string result =
            outcome([&] { proof.validate(*NativeFocusRequest::make(), steps); });
        return {result, counter.calls->load()};
    }

    const test::TempDirectory disk;
    const test::TempDirectory memory{"/dev/shm"};
    const std::vector<std::uint8_t> jpeg = test::testJpeg(80, 60);
};

TEST_F(ContentProof, OnExt4AnUnchangedChangeTimeReadsNothing) {
    const auto file = disk.write("A.JPG", jpeg.data(), jpeg.size());
    // `auto` copies the proof, so it can be validated after the input and its snapshot are gone.
    const auto proof = freeze(file)->proof();
    EXPECT_EQ(validate(proof), (std::pair<std::string, int>{"ok", 0}));
    EXPECT_EQ(validate(proof), (std::pair<std::string, int>{"ok", 0}));

    // Same bytes, another change time: frozen again, same key.
    test::moveChangeTime(file);
    EXPECT_EQ(validate(proof), (std::pair<std::string, int>{"ok", 1}));
}

// A proof from /dev/shm may not be memoized, so an equal change time proves nothing there: even an
// untouched file costs one snapshot per validation.
TEST_F(ContentProof, OnTmpfsEveryValidationFreezesAgain) {
    const auto file = memory.write("A.JPG", jpeg.data(), jpeg.size());
    const auto proof = freeze(file)->proof();
    EXPECT_EQ(validate(proof), (std::pair<std::string, int>{"ok", 1}));
    EXPECT_EQ(validate(proof), (std::pair<std::string, int>{"ok", 1}));
}

TEST_F(ContentProof, OtherBytesUnderTheSameVersionFail) {
    // A file rewritten in place with its size and modification time put
    // back: the version still matches, only the bytes tell.
    for (const test::TempDirectory* dir : {&disk, &memory}) {
        const auto file = dir->write("A.JPG", jpeg.data(), jpeg.size());
        const auto proof = freeze(file)->proof();
        const auto modified = fs::last_write_time(file);
        auto other = jpeg;
        // Flipping all bits of one byte is sure to change it and leaves the length as it was.
        other[other.size() / 2] ^= 0xFF;
        dir->write("A.JPG", other.data(), other.size());
        // Putting the modification time back itself moves the change time, so on disk the stamp no
        // longer matches and the bytes are read again.
        fs::last_write_time(file, modified);
        // Makes sure that the failure below comes from the bytes and not from a different version.
        ASSERT_EQ(proof.lease->request().version, AssetDiscovery::fileVersion(file.string()));
        EXPECT_EQ(validate(proof).first, "conflict: Image content changed before publication");

        // Now the bytes are the original ones again, but in a new file: the lease must refuse it
        // although the content key would match.
        fs::remove(file);
        dir->write("A.JPG", jpeg.data(), jpeg.size());
        EXPECT_EQ(validate(proof).first, "conflict: Image source identity or version changed");
    }
    EXPECT_EQ(test::liveSnapshots(), 0u);
}

class Perform : public ::testing::Test {
protected:
    // `lane` refers into this pool, so the pool has to be declared before it.
    ThreadPool blocking{1, "test-io"};
    ManualExecutor main;
    Executor& lane = blocking.lane(Lane::utility);
};

TEST_F(Perform, ReturnsTheValueOrRethrowsTheError) {
    // Gives 7 only if the work received a native handle that is not cancelled.
    auto value = [](const NativeFocusRequest& request) {
        return request.pointer() != nullptr && !request.canceled() ? 7 : 0;
    };
    EXPECT_EQ(test::finish(main, spawn(main, SourceInput::perform(lane, value))), 7);
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto failing = [](const NativeFocusRequest&) -> int {
        throw ProjectError::storage("disk gone");
    };
    EXPECT_EQ(
        outcome([&] { test::finish(main, spawn(main, SourceInput::perform(lane, failing))); }),
        "storage: disk gone");
}

TEST_F(Perform, CancellingTheCallerStopsTheRequestAndDropsTheValue) {
    std::promise<void> started;
    std::promise<void> proceed;
    std::shared_future<void> proceeding = proceed.get_future().share();
    std::atomic<bool> nativeStopSeen{false};
    // Holds the pool thread until the test has cancelled, then records whether the cancel had
    // reached the native request.
    auto work = [&](const NativeFocusRequest& request) {
        started.set_value();
        proceeding.wait();
        nativeStopSeen = zorvik_focus_request_is_cancelled(request.pointer());
        return 1;
    };
    const auto task = spawn(main, SourceInput::perform(lane, work));
    // `main` runs nothing by itself; this call lets the task hand its work to the lane, and
    // without it the wait below would not end.
    main.runUntilIdle();
    started.get_future().wait();
    task.cancel();
    // Must follow the cancel, or the work could read the flag too early and return normally.
    proceed.set_value();
    EXPECT_EQ(outcome([&] { test::finish(main, task); }), "cancelled");
    EXPECT_TRUE(nativeStopSeen);

    // Cancelled before it starts: the work does not run.
    bool ran = false;
    auto never = [&ran](const NativeFocusRequest&) {
        ran = true;
        return 1;
    };
    // The task is queued on `main`, which does not run before finish(), so the cancel is certain
    // to come first.
    const auto early = spawn(main, SourceInput::perform(lane, never));
    early.cancel();
    EXPECT_EQ(outcome([&] { test::finish(main, early); }), "cancelled");
    EXPECT_FALSE(ran);
}

} // namespace source_input_test
