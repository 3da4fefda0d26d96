/*
 * Checks how the preview and analysis disk writers admit, queue, store and drop values under their
 * byte and entry limits. Most tests give a writer a hand-operated store and a manual executor, so
 * a write stays in flight until the test resumes it and every state between can be compared
 * exactly. A submitted value is charged to the byte budget, waits as pending, is taken by the
 * drain and gives its bytes back when its store ends. After a store is resumed the executor has to
 * run before the next one can start. One test replaces the held store with a real encoded image
 * cache.
 */
#include "EncodedImageTestSupport.h"

#include "ZorvikApp/Images/AnalysisDiskWriter.h"
#include "ZorvikApp/Images/PreviewDiskWriter.h"

#include "ZorvikCore/Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zorvik {
namespace disk_writer_test {

using app::AnalysisDiskWriter;
using app::DiskWriterPeaks;
using app::DiskWriterState;
using app::FocusAnalysis;
using app::PreviewDiskWriter;
using app::ThumbnailBitmap;
using test::runOn;

using Bitmap = std::shared_ptr<const ThumbnailBitmap>;

// A store the test finishes by hand: each call is recorded and waits until
// the test releases it.
class HeldStore {
public:
    // The value type is a parameter so that one class serves both writers. The returned function
    // captures this object, so the store has to outlive every writer that may still call it.
    template <class Value>
    std::function<Task<void>(Value, std::string, std::uint64_t)> function() {
        // The key is recorded before the wait, so started() already lists a store that is still
        // held. The queued gate is a copy of the awaited one, and resuming the copy releases the
        // coroutine. Nothing after the wait uses the captured pointer.
        return [this](Value, std::string key, std::uint64_t) -> Task<void> {
            started_.push_back(key);
            OneShot<> done;
            gates_.push_back(done);
            co_await done;
        };
    }
    // Keys whose store has started, in order.
    const std::vector<std::string>& started() const { return started_; }
    // Finishes the oldest store still waiting.
    void finishOne() {
        // Needs a waiting store, since front() of an empty deque is undefined. New gates are added
        // at the back, so the front is still the resumed one when it is popped.
        gates_.front().resume();
        gates_.pop_front();
    }

private:
    // Grows for the whole test, while the gates below shrink as stores finish.
    std::vector<std::string> started_;
    std::deque<OneShot<>> gates_;
};

// A 10 x 10 RGB32 bitmap costs 400 bytes.
Bitmap bitmap(int width = 10, int height = 10) {
    // The pixels stay unset, because the tests that use this helper look at sizes and not at
    // content.
    return ThumbnailBitmap::make(QImage(width, height, QImage::Format_RGB32));
}

// Each call builds new bitmaps of the same size, so the cost of one analysis stands for that of
// any other made here.
std::shared_ptr<const FocusAnalysis> analysis() {
    auto value = std::make_shared<FocusAnalysis>();
    value->bitmap = bitmap();
    value->faceBitmap = bitmap();
    return value;
}

// A preview writer over a held store. Tests may end with stores still held, and the destructor
// finishes them one by one.
struct PreviewRig {
    explicit PreviewRig(std::int64_t byteLimit = PreviewDiskWriter::defaultByteLimit,
                        std::int64_t entryLimit = PreviewDiskWriter::defaultEntryLimit)
        : writer(executor, byteLimit, entryLimit, store.function<Bitmap>()) {}
    ~PreviewRig() {
        // Let the drain end before the writer goes.
        while (!store.started().empty() && state().running) {
            // The started() check in the loop condition keeps this from popping an empty gate
            // queue when the writer refused everything.
            store.finishOne();
            executor.runUntilIdle();
        }
    }
    // The token is 0 because the held store ignores it. A first value's store has already started
    // when this returns, which the discard test relies on.
    void submit(Bitmap value, const std::string& key) {
        runOn(executor, writer.submit(std::move(value), key, 0));
    }
    DiskWriterState state() { return runOn(executor, writer.state()); }

    // The order of these members matters: the writer is built from the other two, and being last
    // it is destroyed before them.
    ManualExecutor executor;
    HeldStore store;
    PreviewDiskWriter writer;
};

// A value accepted but not yet taken by the drain has to fill the single waiting place, even
// though nothing is being stored yet.
TEST(DiskWriters, AnalysisEntryLimitCountsADrainThatHasNotStarted) {
    ManualExecutor executor;
    HeldStore store;
    AnalysisDiskWriter writer(executor, AnalysisDiskWriter::defaultByteLimit,
                              AnalysisDiskWriter::defaultEntryLimit,
                              store.function<std::shared_ptr<const FocusAnalysis>>());
    const std::int64_t cost = analysis()->cacheCost();
    // Both submissions reach the strand before the drain's first step.
    auto first = spawn(executor, writer.submit(analysis(), "a", 0));
    // Spawning both before running the executor is the point: running "a" to its end first would
    // let the drain take it, and "b" would then fit, as "c" does below.
    auto second = spawn(executor, writer.submit(analysis(), "b", 0));
    executor.runUntilIdle();
    EXPECT_EQ(store.started(), std::vector<std::string>{"a"});
    // "a" is no longer pending but is still charged, because its bytes are in use until the store
    // ends.
    EXPECT_EQ(runOn(executor, writer.state()), (DiskWriterState{cost, 0, true, false}));

    // Now that the drain took "a", one more fits; the next does not.
    runOn(executor, writer.submit(analysis(), "c", 0));
    runOn(executor, writer.submit(analysis(), "d", 0));
    EXPECT_EQ(runOn(executor, writer.state()), (DiskWriterState{2 * cost, 1, true, false}));
    store.finishOne();
    // The gate of "c" exists only once the drain has moved on, so the executor must run between
    // the two finishes.
    executor.runUntilIdle();
    store.finishOne();
    executor.runUntilIdle();
    EXPECT_EQ(store.started(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(runOn(executor, writer.state()), (DiskWriterState{0, 0, false, false}));
}

// Nine values of 400 bytes are far below the default byte limit, so the entry limit alone decides:
// "0" is in flight, "1" to "7" wait and "8" is refused.
TEST(DiskWriters, PreviewQueueTakesSevenBesideTheValueInFlight) {
    PreviewRig rig;
    rig.submit(bitmap(), "0");
    for (int i = 1; i <= 8; ++i) {
        rig.submit(bitmap(), std::to_string(i));
    }
    EXPECT_EQ(rig.state(), (DiskWriterState{8 * 400, 7, true, false}));
    // Written one after another, in submission order; the eighth was dropped.
    for (int i = 0; i < 8; ++i) {
        rig.store.finishOne();
        rig.executor.runUntilIdle();
    }
    EXPECT_EQ(rig.store.started(),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(rig.state(), (DiskWriterState{0, 0, false, false}));
    // The high-water marks outlive the drain.
    EXPECT_EQ(runOn(rig.executor, rig.writer.peaks()), (DiskWriterPeaks{8, 8 * 400, 8, 1}));
}

// Nothing is finished while a case submits, so no budget comes back and the limits apply to the
// running sum. With 799 bytes, 400 are taken and a second 400 would make 800, which is refused,
// but a 5 x 10 bitmap of 200 bytes brings the sum to 600 and fits.
TEST(DiskWriters, ByteBudgetTable) {
    struct Case {
        const char* name;
        std::int64_t byteLimit;
        std::vector<Bitmap> values;
        // How many of the values are admitted, whatever their position in the list.
        std::size_t accepted;
    };
    const Case cases[] = {
        {"exactly the remaining budget", 800, {bitmap(), bitmap()}, 2},
        {"one byte more than remains", 799, {bitmap(), bitmap()}, 1},
        {"a later smaller value still fits", 799, {bitmap(), bitmap(), bitmap(5, 10)}, 2},
        // The default budget: 2048 x 1024 RGB32 is exactly 8 MiB.
        {"a preview of exactly 8 MiB alone",
         PreviewDiskWriter::defaultByteLimit,
         {bitmap(2048, 1024)},
         1},
        {"a preview above 8 MiB, nothing queued",
         PreviewDiskWriter::defaultByteLimit,
         {bitmap(2048, 1025)},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, with the default entry limit, which three values cannot reach.
        PreviewRig rig(c.byteLimit);
        std::int64_t expectedBytes = 0;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            const std::int64_t before = rig.state().bytes;
            rig.submit(c.values[i], std::to_string(i));
            const std::int64_t added = rig.state().bytes - before;
            // Admission is all or nothing: a refused value adds no bytes and an accepted one adds
            // its full cost.
            EXPECT_TRUE(added == 0 || added == PreviewDiskWriter::cost(c.values[i]));
            expectedBytes += added;
        }
        const DiskWriterState state = rig.state();
        EXPECT_EQ(state.bytes, expectedBytes);
        // The value in flight is not counted as pending, so it is added here.
        EXPECT_EQ(state.pending + (state.running ? 1 : 0), c.accepted);
    }
}

// Three values charge 1200 bytes. Discarding gives back the 800 of the two waiting ones, while the
// 400 in flight stay charged until that write ends.
TEST(DiskWriters, DiscardKeepsTheValueInFlightUntilItsWriteEnds) {
    PreviewRig rig;
    rig.submit(bitmap(), "flying");
    rig.submit(bitmap(), "queued-1");
    rig.submit(bitmap(), "queued-2");
    runOn(rig.executor, rig.writer.discardPending());
    EXPECT_EQ(rig.state(), (DiskWriterState{400, 0, true, false}));
    rig.store.finishOne();
    rig.executor.runUntilIdle();
    EXPECT_EQ(rig.state(), (DiskWriterState{0, 0, false, false}));
    EXPECT_EQ(rig.store.started(), std::vector<std::string>{"flying"});
    // An idle writer starts a new drain for the next value.
    rig.submit(bitmap(), "later");
    EXPECT_EQ(rig.store.started(), (std::vector<std::string>{"flying", "later"}));
}

// The limit of 3 entries leaves room for "b" and "c", so their loss can come only from memory
// pressure. "a" is already being stored and is left to finish.
TEST(DiskWriters, AnalysisPressureDropsTheQueueAndRefusesUntilLifted) {
    ManualExecutor executor;
    HeldStore store;
    AnalysisDiskWriter writer(executor, AnalysisDiskWriter::defaultByteLimit, 3,
                              store.function<std::shared_ptr<const FocusAnalysis>>());
    const std::int64_t cost = analysis()->cacheCost();
    runOn(executor, writer.submit(analysis(), "a", 0));
    runOn(executor, writer.submit(analysis(), "b", 0));
    runOn(executor, writer.setMemoryPressure(true));
    EXPECT_EQ(runOn(executor, writer.state()), (DiskWriterState{cost, 0, true, true}));
    runOn(executor, writer.submit(analysis(), "c", 0));
    EXPECT_EQ(runOn(executor, writer.state()).pending, 0u);

    runOn(executor, writer.setMemoryPressure(false));
    // "d" is accepted while "a" is still in flight, so lifting the pressure takes effect without
    // waiting for the drain to end.
    runOn(executor, writer.submit(analysis(), "d", 0));
    store.finishOne();
    executor.runUntilIdle();
    store.finishOne();
    executor.runUntilIdle();
    EXPECT_EQ(store.started(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(runOn(executor, writer.state()), (DiskWriterState{0, 0, false, false}));
}

// The writers over a real encoded image cache: accepted values land on
// disk, and a store the cache refuses (a token from before a clear) still
// gives its budget back.
TEST(DiskWriters, WriteThroughTheEncodedImageCache) {
    test::EncodedImageHarness h;
    PreviewDiskWriter previews(h.executor(), h.cache());
    AnalysisDiskWriter analyses(h.executor(), h.cache());
    // Taken before the clear and used for both "a" and "b": the clear removes the first, and the
    // cache refuses the second because its token is stale.
    const std::uint64_t before = h.token();
    const Bitmap preview = ThumbnailBitmap::make(test::gradient(64, 48));
    h.run(previews.submit(preview, "preview-512:a", before));
    h.run(h.storage().clear());
    h.run(previews.submit(preview, "preview-512:b", before));
    // An all-zero state shows that the refused store released its bytes just as a successful one
    // does.
    EXPECT_EQ(h.run(previews.state()), (DiskWriterState{}));
    EXPECT_EQ(h.run(h.cache()->preview("preview-512:a")), nullptr);
    EXPECT_EQ(h.run(h.cache()->preview("preview-512:b")), nullptr);

    // A token read after the clear, which the cache accepts again.
    const std::uint64_t current = h.token();
    h.run(previews.submit(preview, "preview-512:c", current));
    auto record = std::make_shared<FocusAnalysis>();
    record->bitmap = ThumbnailBitmap::make(test::translucentMask(64, 48));
    record->faceBitmap = record->bitmap;
    record->metadata.schema = app::PhotoAnalysisMetadata::schemaVersion;
    record->metadata.focusSHA = app::PhotoAnalysisMetadata::expectedFocusSHA();
    record->metadata.faceSHA = app::PhotoAnalysisMetadata::expectedFaceSHA();
    record->metadata.imageWidth = 1024;
    record->metadata.imageHeight = 768;
    h.run(analyses.submit(record, "analysis:c", current));
    EXPECT_EQ(h.run(previews.state()), (DiskWriterState{}));
    EXPECT_EQ(h.run(analyses.state()), (DiskWriterState{}));
    const auto stored = h.run(h.cache()->preview("preview-512:c"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->image(), preview->image());
    const auto storedAnalysis = h.run(h.cache()->analysis("analysis:c"));
    ASSERT_TRUE(storedAnalysis);
    EXPECT_EQ(storedAnalysis->metadata, record->metadata);
}

// The store is declared before the writer and outlives it, as the held write still has to end
// after the writer is gone.
TEST(DiskWriters, AWriterDestroyedDuringAStoreLetsItEndAndDropsWhatWaits) {
    ManualExecutor executor;
    HeldStore store;
    auto writer = std::make_unique<PreviewDiskWriter>(executor, PreviewDiskWriter::defaultByteLimit,
                                                      PreviewDiskWriter::defaultEntryLimit,
                                                      store.function<Bitmap>());
    runOn(executor, writer->submit(bitmap(), "a", 0));
    runOn(executor, writer->submit(bitmap(), "b", 0));
    executor.runUntilIdle();
    // Fatal on failure, because finishOne() below needs a waiting gate.
    ASSERT_EQ(store.started(), std::vector<std::string>{"a"});

    // Its owner goes while "a" is being stored: the store ends into the
    // writer's queue, which lives until then, and "b" is never written.
    writer.reset();
    store.finishOne();
    executor.runUntilIdle();
    EXPECT_EQ(store.started(), std::vector<std::string>{"a"});
    // No work may be left behind for a writer that no longer exists.
    EXPECT_EQ(executor.queuedCount(), 0U);
}

} // namespace disk_writer_test
} // namespace zorvik
