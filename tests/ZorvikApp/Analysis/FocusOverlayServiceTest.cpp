/*
 * Runs focus analyses through one service, using the real decoder wrapped so that tests can count,
 * hold or disturb it. A request goes from the test's manual executor to a small blocking pool,
 * through the probe's hook into the decoder, and its result comes back to the executor. The
 * executor moves on only while the test drives it, so the order of asking, cancelling, clearing
 * and opening a gate is fixed by the test. The cases look at sharing between callers, memory and
 * disk reuse, changed files, cancellation, memory pressure and the full-image slot.
 */
#include "ZorvikApp/Analysis/FocusOverlayService.h"

#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace zorvik {
namespace focus_overlay_service_test {

namespace fs = std::filesystem;
using app::EncodedImageCache;
using app::FocusAnalysisResult;
using app::FocusOverlayService;
using app::NativeFocusRequest;
using app::SourceInput;
using app::ThumbnailSlots;
using Kind = FocusAnalysisResult::Kind;

// Needs ZORVIK_SOURCE_DIR in the environment, because the path is built straight from what getenv
// returns. The picture is 512 pixels wide, which lets a test tell it from the 640 pixel generated
// photos.
fs::path astronaut() {
    return fs::path(std::getenv("ZORVIK_SOURCE_DIR")) / "tests/fixtures/astronaut-512.jpg";
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // A new file under the name, as an editor saving a copy would.
    const fs::path temporary = path.string() + ".new";
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the rename puts it in place.
    std::ofstream(temporary, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fs::rename(temporary, path);
}

// The width of 640 differs from the fixture's 512, so a result's imageWidth shows which of the two
// was analysed. Each test passes its own seed.
std::vector<std::uint8_t> photoLike(std::uint32_t seed) {
    test::JpegOptions options;
    options.width = 640;
    options.height = 512;
    options.seed = seed;
    return test::makeJpeg(options);
}

// The real decoder, counted, with a hook that runs first on the blocking
// thread (to hold the analysis, or change the file under it).
struct DecoderProbe {
    // Atomic because the decoder runs on pool threads while the test reads the count on its own
    // thread.
    std::atomic<int> calls{0};
    // Overwritten by each decoder call, so it describes the latest one.
    std::atomic<bool> sawCancelled{false};
    // What the last native analysis itself answered.
    std::atomic<Kind> lastKind{Kind::cancelled};
    std::string lastMessage; // written by the decoder, read after it ended
    std::mutex lock;
    std::function<void(const NativeFocusRequest&)> before; // guarded by lock

    FocusOverlayService::Decoder decoder() {
        // The returned function keeps a pointer to this probe, so the probe must outlive the
        // service that holds the function.
        return [this](const std::shared_ptr<const SourceInput>& input, bool raw,
                      const NativeFocusRequest& request) {
            ++calls;
            std::function<void(const NativeFocusRequest&)> hook;
            {
                // The hook is copied under the lock and run after it is released. A hook may block
                // on a gate for a long time, and running it under the lock would make setBefore
                // block as well.
                std::lock_guard guard(lock);
                hook = before;
            }
            if (hook) {
                hook(request);
            }
            // Sampled after the hook and before the decoder starts, so a test that cancels while
            // the hook is blocked sees that cancellation here.
            sawCancelled = request.canceled();
            FocusAnalysisResult result = FocusOverlayService::decode(input, raw, request);
            lastKind = result.kind();
            lastMessage = result.message();
            return result;
        };
    }
    // Affects decoder calls that have not yet copied their hook; a call already waiting in the old
    // hook stays in it.
    void setBefore(std::function<void(const NativeFocusRequest&)> hook) {
        std::lock_guard guard(lock);
        before = std::move(hook);
    }
};

// Holds the analysis on its blocking thread until released.
struct Gate {
    std::promise<void> opened;
    // Taken from opened, so it must be declared after it. A shared future lets several threads
    // wait, and once it is ready later waits return at once.
    std::shared_future<void> open = opened.get_future().share();
    std::promise<void> reachedPromise;
    std::future<void> reached = reachedPromise.get_future();
    // A promise accepts one value and throws on the second. The hook stays installed after the
    // gate opens, so a later analysis calls wait again, and the flag skips the second set_value.
    std::once_flag once;
    void wait() {
        std::call_once(once, [this] { reachedPromise.set_value(); });
        open.wait();
    }
};

// One service over a fresh folder: strands on a manual executor, blocking
// work on a small pool, an optional encoded image cache in the folder.
class Rig {
public:
    // Passing another rig's diskPath opens the same cache folder with new memory caches and a new
    // probe, which stands for a later launch. With an empty path the cache goes under this rig's
    // own temporary folder.
    explicit Rig(bool withDisk = true, fs::path diskPath = {})
        : blocking_(2, "focus-test"), proofs_(executor_), slots_(executor_, 3, true),
          fullImage_(executor_, 1, false),
          diskPath_(diskPath.empty() ? fs::absolute(temp_.path()) / "cache" : diskPath),
          disk_(withDisk ? EncodedImageCache::make(executor_, diskPath_.string(), 1 << 30)
                         : nullptr),
          service_(std::make_unique<FocusOverlayService>(
              executor_,
              FocusOverlayService::Environment{executor_, blocking_, proofs_, slots_, fullImage_},
              64 << 20, disk_, nullptr, probe_.decoder())) {}

    // Drives the executor on the calling thread until the task ends, sleeping in waitForWork when
    // there is nothing to run. A task held by a gate must have its gate opened first, or this
    // waits for ever. The last runUntilIdle lets follow-up work settle before the test looks at
    // counters.
    template <class T>
    T finish(const SharedTask<T>& task) {
        while (!task.isDone()) {
            if (!executor_.runOne()) {
                executor_.waitForWork();
            }
        }
        executor_.runUntilIdle();
        return task.get();
    }
    // Runs the manual executor until `done` holds; `done` may become true
    // on another thread without posting anything here, so idle turns poll.
    void runUntil(const std::function<bool()>& done) {
        while (!done()) {
            if (!executor_.runOne()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    SharedTask<FocusAnalysisResult> ask(const AssetReadRequest& request,
                                        Lane lane = Lane::userInitiated) {
        return spawn(executor_, service_->image(request, lane));
    }
    FocusAnalysisResult image(const AssetReadRequest& request, Lane lane = Lane::userInitiated) {
        return finish(ask(request, lane));
    }
    // Lets queued disk writes finish.
    void drainWriter() {
        // There may be no writer, as when the rig has no disk, and then there is nothing to wait
        // for.
        if (service_->diskWriter()) {
            // The condition itself drives the executor: each check spawns a state query and
            // finishes it, and the loop ends when the writer reports that it is not running.
            runUntil(
                [&] { return !finish(spawn(executor_, service_->diskWriter()->state())).running; });
        }
    }

    ManualExecutor& executor() { return executor_; }
    FocusOverlayService& service() { return *service_; }
    DecoderProbe& probe() { return probe_; }
    const std::shared_ptr<EncodedImageCache>& disk() const { return disk_; }
    ThumbnailSlots& fullImage() { return fullImage_; }
    const fs::path& diskPath() const { return diskPath_; }
    test::TempDirectory& temp() { return temp_; }

    // Copies into the rig's folder so that a test can rewrite the photo without touching the
    // fixture. copy_file throws if the target exists, so a name can be used once per rig.
    fs::path photo(const std::string& name, const fs::path& from = astronaut()) {
        const fs::path target = temp_.path() / name;
        fs::copy_file(from, target);
        return target;
    }

private:
    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse: the cache path needs the folder, the service holds references to what stands above
    // it, and its decoder points into the probe. The service therefore goes first and the folder
    // last.
    test::TempDirectory temp_;
    ManualExecutor executor_;
    ThreadPool blocking_;
    app::SourceProofCache proofs_;
    ThumbnailSlots slots_;
    ThumbnailSlots fullImage_;
    DecoderProbe probe_;
    fs::path diskPath_;
    std::shared_ptr<EncodedImageCache> disk_;
    std::unique_ptr<FocusOverlayService> service_;
};

TEST(FocusOverlayService, TwoCallersShareOneAnalysisAndAnotherServiceReadsItFromDisk) {
    Rig rig;
    const auto request = test::assetReadRequest(rig.photo("portrait.jpg"));
    auto first = rig.ask(request);
    // Asked before the first has been finished, so the second caller can join the running
    // analysis. The checks below expect one decoder call and the same analysis object for both.
    auto second = rig.ask(request);
    const FocusAnalysisResult a = rig.finish(first);
    const FocusAnalysisResult b = rig.finish(second);
    ASSERT_EQ(a.kind(), Kind::available) << a.message();
    ASSERT_EQ(b.kind(), Kind::available);
    EXPECT_EQ(a.analysis(), b.analysis());
    EXPECT_EQ(rig.probe().calls, 1);
    const auto& analysis = *a.analysis();
    // The overlay's paint format, converted off the main thread.
    EXPECT_EQ(analysis.bitmap->image().format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(analysis.faceBitmap->image().format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(analysis.metadata.imageWidth, 512);
    EXPECT_FALSE(analysis.metadata.regions.empty());

    // From memory: the same object, no analysis.
    EXPECT_EQ(rig.image(request).analysis(), a.analysis());
    EXPECT_EQ(rig.probe().calls, 1);

    // A second service over the same folder (a later launch) answers from
    // disk without analysing.
    rig.drainWriter();
    // The request still names the photo in the first rig's folder, so that rig has to stay alive
    // while this one reads. The writer was drained above because a result can be returned before
    // its disk write has ended.
    Rig later(true, rig.diskPath());
    const FocusAnalysisResult fromDisk = later.image(request);
    ASSERT_EQ(fromDisk.kind(), Kind::available);
    EXPECT_EQ(later.probe().calls, 0);
    // Compared by content, not by pointer: this analysis was rebuilt from disk and is a different
    // object from the first service's.
    EXPECT_EQ(fromDisk.analysis()->metadata, analysis.metadata);
    EXPECT_EQ(fromDisk.analysis()->bitmap->image(), analysis.bitmap->image());
    EXPECT_EQ(fromDisk.analysis()->faceBitmap->image(), analysis.faceBitmap->image());
}

// A RAW container is analysed as RAW, from its own frozen bytes.
TEST(FocusOverlayService, ARawContainerIsAnalysed) {
    // No disk cache, so the single decoder call counted at the end is the one that produced this
    // result.
    Rig rig(false);
    test::ArwOptions options;
    options.rawWidth = 640;
    options.rawHeight = 512;
    options.preview = photoLike(11);
    const fs::path file = rig.temp().path() / "DSC00001.ARW";
    writeFile(file, test::makeSyntheticArw(options));
    const FocusAnalysisResult result = rig.image(test::assetReadRequest(file));
    ASSERT_EQ(result.kind(), Kind::available) << result.message();
    EXPECT_GE(result.analysis()->metadata.imageWidth, 512);
    // The camera's own focus point, which only the RAW path reads.
    EXPECT_TRUE(result.analysis()->metadata.cameraRecorded);
    EXPECT_EQ(rig.probe().calls, 1);
}

TEST(FocusOverlayService, AnEditedPhotoIsAnalysedAgain) {
    Rig rig(false);
    const fs::path file = rig.photo("edited.jpg");
    // The request is made before the rewrite and so describes the first version of the file. It is
    // kept to be asked again at the end.
    const auto before = test::assetReadRequest(file);
    ASSERT_EQ(rig.image(before).kind(), Kind::available);
    writeFile(file, photoLike(7));
    const auto after = test::assetReadRequest(file);
    const FocusAnalysisResult edited = rig.image(after);
    ASSERT_EQ(edited.kind(), Kind::available) << edited.message();
    // 640 is the generated photo's width; a stale answer from the first analysis would say 512.
    EXPECT_EQ(edited.analysis()->metadata.imageWidth, 640);
    EXPECT_EQ(rig.probe().calls, 2);
    // The old request names a version that is gone.
    const FocusAnalysisResult old = rig.image(before);
    // The first analysis had succeeded for this very request, yet its result is not handed out
    // again once the file has changed.
    EXPECT_EQ(old.kind(), Kind::unavailable);
    EXPECT_EQ(old.message(), "Photo identity or version is no longer available");
}

TEST(FocusOverlayService, APhotoRewrittenDuringItsAnalysisIsNotPublished) {
    Rig rig;
    const fs::path file = rig.photo("rewritten.jpg");
    const auto request = test::assetReadRequest(file);
    // The hook runs when the service has already prepared its input but before the decoder is
    // called, so the file changes in the middle of the work. The version check after decoding must
    // then refuse the result, whatever the decoder answered.
    rig.probe().setBefore([&](const NativeFocusRequest&) { writeFile(file, photoLike(9)); });
    const FocusAnalysisResult result = rig.image(request);
    EXPECT_EQ(result.kind(), Kind::unavailable);
    EXPECT_EQ(result.message(), "Photo identity or version changed before publication");
    // The refused result must not stay in the memory cache either.
    EXPECT_EQ(rig.finish(spawn(rig.executor(), rig.service().statistics())).resources, 0);
}

TEST(FocusOverlayService, CancellingOneCallerKeepsTheAnalysisAndBothStopIt) {
    Rig rig(false);
    const auto request = test::assetReadRequest(rig.photo("shared.jpg"));
    {
        auto gate = std::make_shared<Gate>();
        // The gate is captured by shared pointer, so the hook can still use it after the block
        // that made it has ended.
        rig.probe().setBefore([gate](const NativeFocusRequest&) { gate->wait(); });
        auto first = rig.ask(request);
        auto second = rig.ask(request);
        // Waits until the analysis is inside the hook, so that the cancel below hits running work
        // and not a request that is still being prepared.
        rig.runUntil([&] {
            return gate->reached.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        first.cancel();
        // Lets the cancellation take effect before the gate opens. The probe samples the request
        // as soon as the hook returns, so opening first could hide a wrongly cancelled analysis.
        rig.executor().runUntilIdle();
        gate->opened.set_value();
        EXPECT_EQ(rig.finish(first).kind(), Kind::cancelled);
        EXPECT_EQ(rig.finish(second).kind(), Kind::available);
        EXPECT_FALSE(rig.probe().sawCancelled);
    }
    // Both callers leave: the work's native request is cancelled, and the
    // native analysis stops.
    const auto other = test::assetReadRequest(rig.photo("both.jpg"));
    auto gate = std::make_shared<Gate>();
    rig.probe().setBefore([gate](const NativeFocusRequest&) { gate->wait(); });
    auto first = rig.ask(other);
    auto second = rig.ask(other);
    rig.runUntil([&] {
        return gate->reached.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    first.cancel();
    second.cancel();
    rig.executor().runUntilIdle();
    // Cancelling does not wake a thread blocked on the gate; it has to be opened for the decoder
    // to run and notice the cancellation.
    gate->opened.set_value();
    EXPECT_EQ(rig.finish(first).kind(), Kind::cancelled);
    EXPECT_EQ(rig.finish(second).kind(), Kind::cancelled);
    EXPECT_TRUE(rig.probe().sawCancelled);
    // Checks the decoder's own answer. The callers' results above would be cancelled even if the
    // native work had run to its end.
    EXPECT_EQ(rig.probe().lastKind, Kind::cancelled) << rig.probe().lastMessage;
    // Only the first photo's analysis was kept.
    EXPECT_EQ(rig.finish(spawn(rig.executor(), rig.service().statistics())).resources, 1);
}

TEST(FocusOverlayService, AClearDuringAnAnalysisLeavesNothingAnywhere) {
    Rig rig;
    const auto request = test::assetReadRequest(rig.photo("cleared.jpg"));
    auto gate = std::make_shared<Gate>();
    rig.probe().setBefore([gate](const NativeFocusRequest&) { gate->wait(); });
    auto first = rig.ask(request);
    // The second caller uses another lane but still joins the first one's analysis: the final
    // count of 2 is one call for this pair and one for the request after the clear.
    auto second = rig.ask(request, Lane::utility);
    rig.runUntil([&] {
        return gate->reached.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // What the image-cache control does: the service first, then the disk.
    rig.finish(spawn(rig.executor(), rig.service().clearCache()));
    rig.finish(spawn(rig.executor(), rig.disk()->storage().clear()));
    // Opened after both clears, so the analysis ends with a result that belongs to the time before
    // them.
    gate->opened.set_value();
    EXPECT_EQ(rig.finish(first).kind(), Kind::cancelled);
    EXPECT_EQ(rig.finish(second).kind(), Kind::cancelled);
    // Without this wait a late disk write could land after the entry count was read, and the test
    // would pass by luck.
    rig.drainWriter();
    EXPECT_EQ(rig.finish(spawn(rig.executor(), rig.service().statistics())).resources, 0);
    const auto statistics = rig.finish(spawn(rig.executor(), rig.disk()->storage().statistics()));
    EXPECT_EQ(statistics.entries, 0);
    // The next request analyses again.
    EXPECT_EQ(rig.image(request).kind(), Kind::available);
    EXPECT_EQ(rig.probe().calls, 2);
}

TEST(FocusOverlayService, UnderPressureNothingIsKeptInMemory) {
    // With no disk cache, a repeated request is answered from memory or analysed again, so the
    // call count shows what memory kept.
    Rig rig(false);
    const auto request = test::assetReadRequest(rig.photo("pressure.jpg"));
    rig.finish(spawn(rig.executor(), rig.service().setMemoryPressure(true)));
    EXPECT_EQ(rig.image(request).kind(), Kind::available);
    EXPECT_EQ(rig.image(request).kind(), Kind::available);
    EXPECT_EQ(rig.probe().calls, 2);
    rig.finish(spawn(rig.executor(), rig.service().setMemoryPressure(false)));
    EXPECT_EQ(rig.image(request).kind(), Kind::available);
    EXPECT_EQ(rig.image(request).kind(), Kind::available);
    // The first request after the pressure ends makes the third call and is kept; the next one is
    // served from memory, so the count stays at 3.
    EXPECT_EQ(rig.probe().calls, 3);
}

TEST(FocusOverlayService, PriorityNamesTheTraceInterval) {
    Rig rig(false);
    const auto request = test::assetReadRequest(rig.photo("traced.jpg"));
    auto sink = std::make_shared<tracing::MemoryTraceSink>();
    tracing::install(sink);
    EXPECT_EQ(rig.image(request, Lane::utility).kind(), Kind::available);
    EXPECT_EQ(rig.image(request, Lane::background).kind(), Kind::available);
    // The sink is not tied to this rig, so it is removed before the test ends; otherwise later
    // tests in the process would record into it.
    tracing::install(nullptr);
    std::vector<std::string> names;
    for (const auto& event : sink->events()) {
        if (event.name.starts_with("Focus.")) {
            names.push_back(event.name);
        }
    }
    // Two requests give one Focus.Decode because the second is answered from memory.
    EXPECT_EQ(names, (std::vector<std::string>{"Focus.Decode", "Focus.Prefetch", "Focus.Demand"}));
}

// Requests cancelled while they wait for the one full-image slot take none
// and give none back: the gate ends with no slot held.
TEST(FocusOverlayService, CancelledWhileQueuedForTheFullImageSlotHoldsNothing) {
    Rig rig(false);
    // The test itself takes the single full-image slot, so the requests below have to queue for
    // it.
    const auto held = rig.finish(spawn(rig.executor(), rig.fullImage().acquire(false, false)));
    ASSERT_TRUE(held);
    std::vector<SharedTask<FocusAnalysisResult>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(
            rig.ask(test::assetReadRequest(rig.photo("queued" + std::to_string(i) + ".jpg"))));
    }
    // Cancelling before all three have queued would test an earlier stage, so the count is polled
    // until it reaches 3.
    rig.runUntil(
        [&] { return rig.finish(spawn(rig.executor(), rig.fullImage().waitingCount())) == 3; });
    for (auto& task : waiting) {
        task.cancel();
    }
    for (auto& task : waiting) {
        EXPECT_EQ(rig.finish(task).kind(), Kind::cancelled);
    }
    rig.fullImage().release();
    rig.executor().runUntilIdle();
    // The test's own release brings the count from 1 to 0. A cancelled waiter that took the slot
    // would leave 1, and one that gave back a slot it never had would upset the count.
    EXPECT_EQ(rig.finish(spawn(rig.executor(), rig.fullImage().activeCount())), 0);
    EXPECT_EQ(rig.probe().calls, 0);
}

} // namespace focus_overlay_service_test
} // namespace zorvik
