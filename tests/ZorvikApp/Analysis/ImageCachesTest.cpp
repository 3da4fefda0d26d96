/*
 * Checks that one clear or one memory-pressure report reaches the thumbnail, focus, clarity and
 * full-image services, the proof cache and the disk cache together. The rig builds these services
 * over shared executors, slots and proofs, and hands pointers to them to ImageCaches. The tests
 * fill the caches with one photo, call ImageCaches, then read each cache's count. The proof
 * cache's generation number serves as a count of how often it was emptied.
 */
#include "ZorvikApp/Analysis/ImageCaches.h"

#include "ZorvikApp/Analysis/FocusOverlayService.h"
#include "ZorvikApp/Analysis/ModelClarityService.h"
#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/ThumbnailService.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace zorvik {
namespace image_caches_test {

namespace fs = std::filesystem;
using app::EncodedImageCache;
using app::FocusAnalysisResult;
using app::FocusOverlayService;
using app::ImageCaches;
using app::ModelClarityService;
using app::NativeFocusRequest;
using app::SourceInput;
using app::ThumbnailSlots;

// Every service that ImageCaches reaches, over a manual executor and a small
// blocking pool, with the real native analyses.
class Rig {
public:
    // Without a disk, disk_ is null: the services receive a null cache and ImageCaches a null
    // pointer, and clearing still has to work for the rest.
    explicit Rig(bool withDisk)
        : blocking_(2, "caches-test"), proofs_(executor_), slots_(executor_, 3, true),
          fullImage_(executor_, 1, false), ranking_(executor_, 3, false),
          disk_(withDisk ? EncodedImageCache::make(
                               executor_, (fs::absolute(temp_.path()) / "cache").string(), 1 << 30)
                         : nullptr),
          focus_(
              executor_,
              FocusOverlayService::Environment{executor_, blocking_, proofs_, slots_, fullImage_},
              64 << 20, disk_, nullptr, focusDecoder()),
          clarity_(executor_,
                   ModelClarityService::Environment{executor_, blocking_, proofs_, ranking_},
                   disk_),
          thumbnails_(app::ThumbnailService::Environment{executor_, blocking_.lane(Lane::utility),
                                                         proofs_, slots_},
                      64 << 20, disk_, false),
          fullImages_(app::FullImageService::Environment{executor_,
                                                         blocking_.lane(Lane::userInitiated),
                                                         proofs_, slots_, fullImage_},
                      app::FullImageService::defaultByteLimit),
          caches_(ImageCaches::Services{&thumbnails_, &focus_, &clarity_, disk_.get(), &proofs_,
                                        &blocking_.lane(Lane::utility), nullptr, &fullImages_}) {}

    // Runs the executor on this thread until the task ends, then until it is idle, so that counts
    // read next are settled. It does not return while the analysis it waits for is held, so the
    // test must release the hold first.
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
    // Spawns a task and finishes it. This also runs other work waiting on the executor, so
    // unrelated tasks may advance during the call.
    template <class T>
    T run(Task<T> task) {
        return finish(spawn(executor_, std::move(task)));
    }
    // The request describes the copy as it is now. A name can be used once per rig, because
    // copy_file throws when the target exists.
    AssetReadRequest photo(const std::string& name) {
        const fs::path target = temp_.path() / name;
        fs::copy_file(fs::path(std::getenv("ZORVIK_SOURCE_DIR")) /
                          "tests/fixtures/astronaut-512.jpg",
                      target);
        return test::assetReadRequest(target);
    }
    // Cached objects of the focus and clarity memory caches.
    std::int64_t focusCached() { return run(focus_.statistics()).resources; }
    std::int64_t clarityCached() { return run(clarity_.statistics()).resources; }
    std::int64_t thumbnailsCached() { return run(thumbnails_.statistics()).resources; }
    std::int64_t fullImagesCached() { return run(fullImages_.statistics()).resources; }
    app::ThumbnailService& thumbnails() { return thumbnails_; }
    app::FullImageService& fullImages() { return fullImages_; }

    FocusOverlayService& focus() { return focus_; }
    ModelClarityService& clarity() { return clarity_; }
    app::SourceProofCache& proofs() { return proofs_; }
    const std::shared_ptr<EncodedImageCache>& disk() const { return disk_; }
    const ImageCaches& caches() const { return caches_; }
    ManualExecutor& executor() { return executor_; }
    // Set to hold the next analysis until the future is made ready.
    std::shared_future<void> hold;
    // Can be fulfilled once. While hold is set, a second focus decode in the same rig would throw
    // at set_value, so a test may hold one analysis per rig.
    std::promise<void> reached;

private:
    FocusOverlayService::Decoder focusDecoder() {
        return [this](const std::shared_ptr<const SourceInput>& input, bool raw,
                      const NativeFocusRequest& request) {
            // An unset shared_future is not valid, so tests that never touch hold go straight to
            // the decoder.
            if (hold.valid()) {
                reached.set_value();
                hold.wait();
            }
            return FocusOverlayService::decode(input, raw, request);
        };
    }

    // Built from top to bottom and destroyed in reverse. caches_ keeps plain pointers to the
    // services, the proof cache and the disk cache, so it comes last and goes first; the temporary
    // folder outlives everything that may still use its files.
    test::TempDirectory temp_;
    ManualExecutor executor_;
    ThreadPool blocking_;
    app::SourceProofCache proofs_;
    ThumbnailSlots slots_;
    ThumbnailSlots fullImage_;
    ThumbnailSlots ranking_;
    std::shared_ptr<EncodedImageCache> disk_;
    FocusOverlayService focus_;
    ModelClarityService clarity_;
    app::ThumbnailService thumbnails_;
    app::FullImageService fullImages_;
    ImageCaches caches_;
};

TEST(ImageCaches, AClearDuringAnAnalysisKeepsItOutOfEveryCache) {
    Rig rig(true);
    const auto request = rig.photo("a.jpg");
    std::promise<void> open;
    rig.hold = open.get_future().share();
    auto reached = rig.reached.get_future();
    auto analysis = spawn(rig.executor(), rig.focus().image(request, Lane::userInitiated));
    // Polls, because reached is set on a pool thread and nothing is posted to the executor at that
    // moment; sleeping in waitForWork might not end.
    while (reached.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (!rig.executor().runOne()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Read while the analysis is held, so the step of exactly one below comes from clearAll and
    // not from the work before it.
    const std::uint64_t proofGeneration = rig.run(rig.proofs().generation());
    rig.run(rig.caches().clearAll());
    EXPECT_EQ(rig.run(rig.proofs().generation()), proofGeneration + 1);
    // The analysis ends after the clear. Its result is out of date by then, so its caller is told
    // it was cancelled and neither memory nor disk may keep it.
    open.set_value();
    EXPECT_EQ(rig.finish(analysis).kind(), FocusAnalysisResult::Kind::cancelled);
    // Let the analysis writer try its (refused) write.
    while (rig.run(rig.focus().diskWriter()->state()).running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(rig.focusCached(), 0);
    EXPECT_EQ(rig.run(rig.disk()->storage().statistics()).entries, 0);
}

TEST(ImageCaches, AClearWithoutADiskStillClearsTheProofCache) {
    Rig rig(false);
    const auto request = rig.photo("a.jpg");
    ASSERT_TRUE(rig.run(rig.clarity().score(request)));
    ASSERT_TRUE(rig.run(rig.fullImages().image(request)));
    // Two services have used the photo, but they share one proof cache and the same file version,
    // so there is one proof and not two.
    EXPECT_EQ(rig.run(rig.proofs().statistics()).resources, 1);
    EXPECT_EQ(rig.clarityCached(), 1);
    EXPECT_EQ(rig.fullImagesCached(), 1);
    rig.run(rig.caches().clearAll());
    EXPECT_EQ(rig.run(rig.proofs().statistics()).resources, 0);
    EXPECT_EQ(rig.clarityCached(), 0);
    EXPECT_EQ(rig.fullImagesCached(), 0);
    // The generation starts at 0 in a new rig, so a single clear brings it to 1.
    EXPECT_EQ(rig.run(rig.proofs().generation()), 1u);
}

TEST(ImageCaches, PressureEmptiesEveryTimeAndOutlastsAClear) {
    Rig rig(true);
    // One photo is used throughout, so a filled cache counts 1 and an emptied one 0.
    const auto request = rig.photo("a.jpg");
    ASSERT_TRUE(rig.run(rig.clarity().score(request)));
    ASSERT_EQ(rig.run(rig.focus().image(request, Lane::userInitiated)).kind(),
              FocusAnalysisResult::Kind::available);
    ASSERT_TRUE(rig.run(rig.thumbnails().displayThumbnail(request, false)));
    ASSERT_TRUE(rig.run(rig.fullImages().image(request)));
    EXPECT_EQ(rig.focusCached(), 1);
    EXPECT_EQ(rig.clarityCached(), 1);
    EXPECT_EQ(rig.thumbnailsCached(), 1);
    EXPECT_EQ(rig.fullImagesCached(), 1);

    // Reported twice: emptied twice, the proof cache's generation moves by two.
    rig.run(rig.caches().setMemoryPressure(true));
    EXPECT_EQ(rig.focusCached(), 0);
    EXPECT_EQ(rig.clarityCached(), 0);
    EXPECT_EQ(rig.thumbnailsCached(), 0);
    EXPECT_EQ(rig.fullImagesCached(), 0);
    // Under pressure the services still answer; they just do not keep the result, which the zero
    // counts below show.
    ASSERT_TRUE(rig.run(rig.clarity().score(request)));
    ASSERT_TRUE(rig.run(rig.fullImages().image(request)));
    EXPECT_EQ(rig.clarityCached(), 0);
    EXPECT_EQ(rig.fullImagesCached(), 0);
    // The state is already pressured, but the report must still empty the caches: the generation
    // goes from 0 to 1 at the first report and to 2 at this one.
    rig.run(rig.caches().setMemoryPressure(true));
    EXPECT_EQ(rig.run(rig.proofs().generation()), 2u);

    // A clear during pressure leaves every service pressured: nothing new is
    // kept in memory, and the analysis writer refuses.
    rig.run(rig.caches().clearAll());
    // If the clear had reset the flag, the writer would report false here and the requests below
    // would fill the caches again.
    EXPECT_TRUE(rig.run(rig.focus().diskWriter()->state()).pressured);
    ASSERT_EQ(rig.run(rig.focus().image(request, Lane::userInitiated)).kind(),
              FocusAnalysisResult::Kind::available);
    ASSERT_TRUE(rig.run(rig.clarity().score(request)));
    EXPECT_EQ(rig.focusCached(), 0);
    EXPECT_EQ(rig.clarityCached(), 0);
    // The focus and clarity requests just made both needed a proof of the photo, and the proof
    // cache has not kept it either.
    EXPECT_EQ(rig.run(rig.proofs().statistics()).resources, 0);

    // Back to normal: new results are kept again; nothing comes back by itself.
    rig.run(rig.caches().setMemoryPressure(false));
    // The results produced under pressure were handed to their callers and not set aside, so the
    // end of pressure has nothing to restore.
    EXPECT_EQ(rig.focusCached(), 0);
    EXPECT_FALSE(rig.run(rig.focus().diskWriter()->state()).pressured);
    // Each service is asked once more so that its count can go from 0 to 1, showing that all four
    // have left the pressured state.
    ASSERT_TRUE(rig.run(rig.clarity().score(request)));
    ASSERT_EQ(rig.run(rig.focus().image(request, Lane::userInitiated)).kind(),
              FocusAnalysisResult::Kind::available);
    ASSERT_TRUE(rig.run(rig.thumbnails().displayThumbnail(request, false)));
    ASSERT_TRUE(rig.run(rig.fullImages().image(request)));
    EXPECT_EQ(rig.focusCached(), 1);
    EXPECT_EQ(rig.clarityCached(), 1);
    EXPECT_EQ(rig.thumbnailsCached(), 1);
    EXPECT_EQ(rig.fullImagesCached(), 1);
}

} // namespace image_caches_test
} // namespace zorvik
