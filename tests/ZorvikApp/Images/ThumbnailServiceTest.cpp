#include "ZorvikApp/Images/ThumbnailService.h"

#include "ZorvikApp/Images/ThumbnailDecoder.h"
#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include "tests/ZorvikApp/Images/DecodeGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace thumbnail_service_test {

using namespace zorvik;
using app::ThumbnailService;
using Bitmap = ThumbnailService::Bitmap;
namespace fs = std::filesystem;

// The real decoder behind the tests' gate (calls counted, held while
// closed).
class Decodes : public test::DecodeGate {
public:
    ThumbnailService::Decoder decoder() {
        return [this](const app::SourceInput& input, int maximum, const app::NativeFocusRequest&) {
            const Passage passage(*this);
            return app::ThumbnailDecoder::decode(input, maximum);
        };
    }
};

class Thumbnails : public ::testing::Test {
protected:
    std::unique_ptr<ThumbnailService>
    makeService(std::shared_ptr<app::EncodedImageCache> disk, Decodes& counter,
                std::int64_t byteLimit = ThumbnailService::defaultByteLimit) {
        return std::make_unique<ThumbnailService>(
            ThumbnailService::Environment{main, lane, proofs, gate}, byteLimit, std::move(disk),
            true, counter.decoder());
    }

    std::optional<app::ValidatedPreview> preview(const AssetReadRequest& request, int maximum,
                                                 bool reusing = false) {
        return test::finish(main, spawn(main, service->preview(request, maximum, reusing, false)));
    }
    Bitmap thumbnail(const AssetReadRequest& request) {
        return test::finish(main, spawn(main, service->displayThumbnail(request, false)));
    }
    AssetReadRequest photo(const char* name, const std::vector<std::uint8_t>& bytes) {
        return test::assetReadRequest(dir.write(name, bytes.data(), bytes.size()));
    }
    int heldSlots() { return test::finish(main, spawn(main, gate.activeCount())); }

    const test::TempDirectory dir;
    ThreadPool blocking{2, "test-io"};
    Executor& lane = blocking.lane(Lane::utility);
    ManualExecutor main;
    app::SourceProofCache proofs{main};
    app::ThumbnailSlots gate{main, 3, true};
    Decodes decodes;
    std::unique_ptr<ThumbnailService> service = makeService(nullptr, decodes);
};

TEST(ThumbnailServiceKeys, BucketsAndKeys) {
    const std::pair<int, int> kBuckets[] = {{-5, 256},  {0, 256},   {256, 256},  {257, 512},
                                            {300, 512}, {512, 512}, {513, 2048}, {9000, 2048}};
    for (const auto& [maximum, bucket] : kBuckets) {
        EXPECT_EQ(ThumbnailService::bucket(maximum), bucket) << maximum;
    }
    EXPECT_EQ(ThumbnailService::previewKey(512, "asset-content-v2:x"),
              "512:imageio-libraw-thumbnail-v3:container-orientation-v2:asset-content-v2:x");
}

TEST_F(Thumbnails, BucketsServeSmallerRequestsNeverLarger) {
    const auto request = photo("A.JPG", test::testJpeg(1200, 800));
    const auto first = preview(request, 300);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bitmap->image().size(), QSize(512, 341)) << "decoded as the 512 bucket";
    EXPECT_EQ(preview(request, 500)->bitmap, first->bitmap);
    EXPECT_EQ(preview(request, 200)->bitmap, first->bitmap) << "256 served from 512";
    EXPECT_EQ(decodes.started(), 1);
    EXPECT_EQ(first->proof.resourceKey, preview(request, 500)->proof.resourceKey);

    // 2048 only for requests that reuse larger previews, and never the
    // other way round.
    const auto other = photo("B.JPG", test::testJpeg(2400, 1600, 2));
    const auto large = preview(other, 2048);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->bitmap->image().size(), QSize(2048, 1365));
    EXPECT_EQ(preview(other, 200, true)->bitmap, large->bitmap);
    EXPECT_EQ(preview(other, 512, true)->bitmap, large->bitmap);
    EXPECT_EQ(decodes.started(), 2);
    const auto own = preview(other, 200, false);
    ASSERT_TRUE(own);
    EXPECT_NE(own->bitmap, large->bitmap);
    EXPECT_EQ(own->bitmap->image().size(), QSize(256, 171));
    EXPECT_EQ(decodes.started(), 3);

    const auto third = photo("C.JPG", test::testJpeg(2400, 1600, 3));
    ASSERT_TRUE(preview(third, 512));
    EXPECT_EQ(preview(third, 2048)->bitmap->image().size(), QSize(2048, 1365));
    EXPECT_EQ(decodes.started(), 5) << "a 2048 request is never answered by a 512 entry";
    EXPECT_EQ(heldSlots(), 0);
}

TEST_F(Thumbnails, TenRequestsForOnePhotoMakeOneDecode) {
    const auto request = photo("A.JPG", test::testJpeg(1200, 800));
    std::vector<SharedTask<Bitmap>> asked;
    for (int i = 0; i < 10; ++i) {
        asked.push_back(spawn(main, service->displayThumbnail(request, false)));
    }
    for (const auto& task : asked) {
        const Bitmap bitmap = test::finish(main, task);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap, asked.front().get());
    }
    EXPECT_EQ(decodes.started(), 1);
    EXPECT_EQ(heldSlots(), 0);
    EXPECT_EQ(test::finish(main, spawn(main, service->runningWork())), 0u);
}

TEST_F(Thumbnails, TurnedJpegAndRawComeBackUpright) {
    test::ExifBuilder turned;
    turned.orientation(6);
    test::ArwOptions raw;
    raw.orientation = 6;
    raw.preview = test::testJpeg(640, 480, 3);
    EXPECT_EQ(thumbnail(photo("A.JPG", test::testJpeg(640, 480, 1, turned.app1Payload())))
                  ->image()
                  .size(),
              QSize(384, 512));
    EXPECT_EQ(thumbnail(photo("A.ARW", test::makeSyntheticArw(raw)))->image().size(),
              QSize(384, 512));
}

TEST_F(Thumbnails, ARewrittenFileIsDecodedAgainUnderItsNewKey) {
    const auto before = photo("A.JPG", test::testJpeg(800, 600, 1));
    const auto first = preview(before, 512);
    ASSERT_TRUE(first);
    fs::remove(dir / "A.JPG");
    const auto after = photo("A.JPG", test::testJpeg(800, 600, 2));
    const auto second = preview(after, 512);
    ASSERT_TRUE(second);
    EXPECT_NE(second->proof.resourceKey, first->proof.resourceKey);
    EXPECT_NE(second->bitmap, first->bitmap);
    EXPECT_EQ(decodes.started(), 2);
    EXPECT_FALSE(preview(before, 512)) << "the old version no longer proves";
}

TEST_F(Thumbnails, ClearingDuringADecodeLeavesEveryWaiterWithNothing) {
    const auto request = photo("A.JPG", test::testJpeg(800, 600));
    decodes.close();
    const auto one = spawn(main, service->displayThumbnail(request, false));
    const auto two = spawn(main, service->displayThumbnail(request, false));
    decodes.awaitStart(main, 1);
    test::finish(main, spawn(main, service->clearCache()));
    decodes.open();
    EXPECT_EQ(test::finish(main, one), nullptr);
    EXPECT_EQ(test::finish(main, two), nullptr);
    EXPECT_EQ(heldSlots(), 0);

    EXPECT_TRUE(thumbnail(request)) << "a request after the clear starts fresh work";
    EXPECT_EQ(decodes.started(), 2);
}

TEST_F(Thumbnails, ACancelledOnlyConsumerCancelsTheWorkAndFreesItsSlot) {
    const auto request = photo("A.JPG", test::testJpeg(800, 600));
    decodes.close();
    const auto asked = spawn(main, service->displayThumbnail(request, false));
    decodes.awaitStart(main, 1);
    asked.cancel();
    decodes.open();
    EXPECT_EQ(test::finish(main, asked), nullptr);
    main.runUntilIdle();
    EXPECT_EQ(heldSlots(), 0);
    EXPECT_EQ(test::finish(main, spawn(main, service->statistics())).resources, 0);
}

TEST_F(Thumbnails, APrefetchUnderPressureReturnsAtOnceWithoutASlot) {
    const auto request = photo("A.JPG", test::testJpeg(800, 600));
    ASSERT_TRUE(thumbnail(request));
    test::finish(main, spawn(main, service->setMemoryPressure(true)));
    EXPECT_EQ(test::finish(main, spawn(main, service->statistics())).resources, 0);
    // Every slot taken: a request that asked for one would wait.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(test::finish(main, spawn(main, gate.acquire(false, false))));
    }
    const auto prefetch = spawn(main, service->displayThumbnail(request, true));
    main.runUntilIdle();
    ASSERT_TRUE(prefetch.isDone());
    EXPECT_EQ(prefetch.get(), nullptr);
    for (int i = 0; i < 3; ++i) {
        gate.release();
    }
    // Demand requests still work, but nothing enters memory.
    EXPECT_TRUE(thumbnail(request));
    EXPECT_EQ(test::finish(main, spawn(main, service->statistics())).resources, 0);
}

TEST_F(Thumbnails, ASecondServiceOverTheSameCacheFolderAnswersFromDisk) {
    const test::TempDirectory caches;
    const auto folder = (caches / "encoded-images-v1").string();
    const auto request = photo("A.JPG", test::testJpeg(1200, 800));
    const auto large = photo("B.JPG", test::testJpeg(2400, 1600, 2));
    {
        const auto disk = app::EncodedImageCache::make(lane, folder, 64 << 20);
        service = makeService(disk, decodes);
        ASSERT_TRUE(thumbnail(request));
        ASSERT_TRUE(preview(large, 2048));
        EXPECT_EQ(decodes.started(), 2);
    }
    Decodes second;
    app::SourceProofCache freshProofs{main};
    const auto disk = app::EncodedImageCache::make(lane, folder, 64 << 20);
    ThumbnailService fresh(ThumbnailService::Environment{main, lane, freshProofs, gate},
                           ThumbnailService::defaultByteLimit, disk, true, second.decoder());
    const Bitmap fromDisk = test::finish(main, spawn(main, fresh.displayThumbnail(request, false)));
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->image().size(), QSize(512, 341));
    // The preview to show now looks in the disk cache on its own road too.
    const auto shown = test::finish(main, spawn(main, fresh.preview(large, 2048, true, false)));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->bitmap->image().size(), QSize(2048, 1365));
    EXPECT_EQ(second.started(), 0) << "no decode";
}

// Runs `main` for up to `limit` or until `task` is done.
template <class T>
bool doneSoon(ManualExecutor& main, const SharedTask<T>& task,
              std::chrono::seconds limit = std::chrono::seconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!task.isDone() && std::chrono::steady_clock::now() < deadline) {
        main.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return task.isDone();
}

TEST_F(Thumbnails, AMemoryHitNeverWaitsBehindDecodesForASlot) {
    const auto request = photo("A.JPG", test::testJpeg(1200, 800));
    const Bitmap first = thumbnail(request);
    ASSERT_TRUE(first);
    // Every slot taken, as by three decodes of other photos.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(test::finish(main, spawn(main, gate.acquire(false, false))));
    }
    const auto hit = spawn(main, service->displayThumbnail(request, false));
    const auto cached = spawn(main, service->cachedDisplayThumbnail(request));
    EXPECT_TRUE(doneSoon(main, hit));
    EXPECT_TRUE(doneSoon(main, cached));
    for (int i = 0; i < 3; ++i) {
        gate.release();
    }
    EXPECT_EQ(test::finish(main, hit), first);
    EXPECT_EQ(test::finish(main, cached), first);
    EXPECT_EQ(decodes.started(), 1);

    // A photo not in memory still waits for its slot.
    const auto other = photo("B.JPG", test::testJpeg(1200, 800, 2));
    ASSERT_TRUE(test::finish(main, spawn(main, gate.acquire(false, false))));
    ASSERT_TRUE(test::finish(main, spawn(main, gate.acquire(false, false))));
    ASSERT_TRUE(test::finish(main, spawn(main, gate.acquire(false, false))));
    const auto miss = spawn(main, service->displayThumbnail(other, false));
    EXPECT_FALSE(doneSoon(main, miss));
    for (int i = 0; i < 3; ++i) {
        gate.release();
    }
    EXPECT_TRUE(test::finish(main, miss));
    EXPECT_EQ(heldSlots(), 0);
}

TEST_F(Thumbnails, ACachedThumbnailComesFromMemoryOrDiskAndIsNeverDecoded) {
    const test::TempDirectory caches;
    const auto disk =
        app::EncodedImageCache::make(lane, (caches / "encoded-images-v1").string(), 64 << 20);
    service = makeService(disk, decodes);
    const auto cached = [this](const AssetReadRequest& request) {
        return test::finish(main, spawn(main, service->cachedDisplayThumbnail(request)));
    };
    const auto request = photo("A.JPG", test::testJpeg(1200, 800));
    EXPECT_EQ(cached(request), nullptr) << "never shown: nothing, and no decode";
    EXPECT_EQ(decodes.started(), 0);

    const Bitmap shown = thumbnail(request);
    ASSERT_TRUE(shown);
    EXPECT_EQ(cached(request), shown) << "from memory";

    // Memory emptied (as under pressure): the disk cache's copy.
    test::finish(main, spawn(main, service->setMemoryPressure(true)));
    test::finish(main, spawn(main, service->setMemoryPressure(false)));
    const Bitmap fromDisk = cached(request);
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->image().size(), QSize(512, 341));
    EXPECT_EQ(decodes.started(), 1);
    EXPECT_EQ(thumbnail(request), fromDisk) << "and it is in memory again";

    // Only the 512 bucket: a 2048 preview alone is not a thumbnail.
    const auto large = photo("B.JPG", test::testJpeg(2400, 1600, 2));
    ASSERT_TRUE(preview(large, 2048));
    EXPECT_EQ(cached(large), nullptr);

    // A rewritten file: what was kept for its old content is not handed out.
    const auto rewritten = test::testJpeg(1200, 800, 9);
    dir.write("A.JPG", rewritten.data(), rewritten.size());
    EXPECT_EQ(cached(test::assetReadRequest(dir / "A.JPG")), nullptr);
    EXPECT_EQ(decodes.started(), 2);
    EXPECT_EQ(heldSlots(), 0);
}

// The memory cache holds two thumbnails here; a grid or filmstrip still
// showing a third (the detail view's previews filled the cache meanwhile)
// holds it in memory all the same: heldInMemory() and every request find
// it, without a decode, until no view holds it any more.
TEST_F(Thumbnails, APictureAViewStillHoldsIsFoundAfterTheCacheLetItGo) {
    service = makeService(nullptr, decodes, 1'500'000);
    const auto a = photo("A.JPG", test::testJpeg(1200, 800, 1));
    const auto b = photo("B.JPG", test::testJpeg(1200, 800, 2));
    const auto c = photo("C.JPG", test::testJpeg(1200, 800, 3));
    Bitmap shown = thumbnail(a);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(thumbnail(b));
    ASSERT_TRUE(thumbnail(c));
    const auto statistics = test::finish(main, spawn(main, service->statistics()));
    ASSERT_GE(statistics.evictions, 1u) << "A left the cache";
    EXPECT_EQ(service->heldInMemory(a, 512), shown);
    EXPECT_EQ(service->heldInMemory(a), shown) << "no preview of A in memory";
    EXPECT_EQ(thumbnail(a), shown);
    EXPECT_EQ(decodes.started(), 3) << "found in memory, not decoded again";

    // Nobody holds it any more: gone (C and B fill the cache again).
    shown.reset();
    ASSERT_TRUE(thumbnail(c));
    ASSERT_TRUE(thumbnail(b));
    EXPECT_EQ(service->heldInMemory(a, 512), nullptr);
    EXPECT_EQ(heldSlots(), 0);
}

// The utility lane never runs here, as when the folder's analysis and the
// prefetches fill it: a 2048-pixel preview asked for to show now is proven,
// decoded and validated on the on-screen lane; thumbnails and prefetches
// still queue on the utility lane.
TEST_F(Thumbnails, APreviewToShowNowGoesAheadOfTheUtilityLane) {
    ManualExecutor utility;
    ManualExecutor onScreen;
    service = std::make_unique<ThumbnailService>(
        ThumbnailService::Environment{main, utility, proofs, gate, &onScreen},
        ThumbnailService::defaultByteLimit, nullptr, true, decodes.decoder());
    const auto settled = [&](const auto& task) {
        for (int round = 0; round < 200 && !task.isDone(); ++round) {
            main.runUntilIdle();
            onScreen.runUntilIdle();
        }
        return task.isDone();
    };
    struct Case {
        const char* name;
        int maximum;
        bool prefetching;
        bool onScreenLane;
    };
    const Case kCases[] = {
        {"the detail canvas's preview", 2048, false, true},
        {"a grid thumbnail", 512, false, false},
        {"a prefetch", 512, true, false},
        {"a large prefetch", 2048, true, false},
    };
    int photos = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string name = "P" + std::to_string(++photos) + ".JPG";
        const auto request =
            photo(name.c_str(), test::testJpeg(1200, 800, static_cast<std::uint32_t>(photos)));
        const auto asked = spawn(main, service->preview(request, c.maximum, true, c.prefetching));
        EXPECT_EQ(settled(asked), c.onScreenLane);
        EXPECT_EQ(utility.queuedCount() > 0, !c.onScreenLane);
        while (!asked.isDone()) {
            utility.runUntilIdle();
            main.runUntilIdle();
            onScreen.runUntilIdle();
        }
        EXPECT_TRUE(asked.get());
    }
    EXPECT_EQ(heldSlots(), 0);
}

// The blocking pool never runs here and every light slot is taken, as when
// a large folder's analysis and the prefetches hold them all for seconds:
// the 2048-pixel preview of the photo on show is proven, decoded and
// validated all the same, on the on-screen threads and slots, even when a
// prefetch of the very same preview is queued behind that work; the
// prefetches still wait for the pool and a slot.
TEST_F(Thumbnails, APreviewToShowNowNeverWaitsForTheBlockingPoolNorItsSlots) {
    ManualExecutor background;
    ThreadPool onScreen{static_cast<std::size_t>(ThumbnailService::onScreenThreads),
                        "test-onscreen"};
    app::ThumbnailSlots onScreenGate{main, ThumbnailService::onScreenThreads, true};
    service = std::make_unique<ThumbnailService>(
        ThumbnailService::Environment{main, background, proofs, gate,
                                      &onScreen.lane(Lane::userInitiated), &onScreenGate},
        ThumbnailService::defaultByteLimit, nullptr, true, decodes.decoder());
    const auto running = [&] {
        return test::finish(main, spawn(main, service->runningWork()));
    };
    struct Case {
        const char* name;
        // A prefetch of the same preview has its work registered first,
        // its decode queued on the pool.
        bool queuedPrefetchOfTheSamePreview;
    };
    const Case kCases[] = {
        {"a photo never shown", false},
        {"a prefetch of the same preview queued on the pool", true},
    };
    int photos = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string name = "S" + std::to_string(++photos) + ".JPG";
        const auto request =
            photo(name.c_str(), test::testJpeg(2400, 1600, static_cast<std::uint32_t>(photos)));
        const int decodesBefore = decodes.started();
        std::optional<SharedTask<std::optional<app::ValidatedPreview>>> sameKey;
        int held = 0;
        if (c.queuedPrefetchOfTheSamePreview) {
            sameKey = spawn(main, service->preview(request, 2048, true, true));
            // Step the pool job by job until the prefetch's work is
            // registered; its decode then waits on the pool.
            main.runUntilIdle();
            while (running() == 0 && background.runOne()) {
                main.runUntilIdle();
            }
            EXPECT_EQ(running(), 1u);
            EXPECT_EQ(decodes.started(), decodesBefore) << "the prefetch's decode is queued";
        }
        while (test::finish(main, spawn(main, gate.acquireIfAvailable()))) {
            ++held;
        }
        const auto otherPrefetch = spawn(
            main, service->displayThumbnail(
                      photo(("T" + name).c_str(),
                            test::testJpeg(800, 600, static_cast<std::uint32_t>(40 + photos))),
                      true));

        const auto onShow = spawn(main, service->preview(request, 2048, true, false));
        // Bounded only so that a preview that waits for the pool fails
        // rather than hangs: a slow machine's decode is not the fault.
        EXPECT_TRUE(doneSoon(main, onShow, std::chrono::seconds(60)));
        main.runUntilIdle();
        EXPECT_FALSE(otherPrefetch.isDone()) << "a prefetch waits for a slot and the pool";
        if (sameKey) {
            EXPECT_FALSE(sameKey->isDone()) << "its decode still waits on the pool";
        }

        // The pool and the slots come free: every prefetch ends.
        for (int i = 0; i < held; ++i) {
            gate.release();
        }
        const auto allDone = [&] {
            return otherPrefetch.isDone() && onShow.isDone() && (!sameKey || sameKey->isDone());
        };
        while (!allDone()) {
            main.runUntilIdle();
            background.runUntilIdle();
            std::this_thread::yield();
        }
        const auto shown = onShow.get();
        if (shown) {
            EXPECT_EQ(shown->bitmap->image().size(), QSize(2048, 1365));
        } else {
            ADD_FAILURE() << "no preview of the photo on show";
        }
        EXPECT_TRUE(otherPrefetch.get());
        if (sameKey) {
            EXPECT_TRUE(sameKey->get());
        }
    }
    while (main.runUntilIdle() + background.runUntilIdle() > 0) {
    }
    EXPECT_EQ(heldSlots(), 0);
    EXPECT_EQ(running(), 0u);
    service.reset();
}

TEST_F(Thumbnails, AServiceDestroyedWhileItsWriterStoresLetsTheStoreFinish) {
    const test::TempDirectory caches;
    const auto folder = (caches / "encoded-images-v1").string();
    const auto request = photo("A.JPG", test::testJpeg(1200, 800));
    // The disk cache steps only when the test steps it, so the writer's store
    // can be caught half-way.
    ManualExecutor diskSide;
    auto stepBoth = [&] {
        while (main.runUntilIdle() + diskSide.runUntilIdle() > 0) {
        }
    };
    const auto disk = app::EncodedImageCache::make(diskSide, folder, 64 << 20);
    service = std::make_unique<ThumbnailService>(
        ThumbnailService::Environment{main, lane, proofs, gate}, ThumbnailService::defaultByteLimit,
        disk, false, decodes.decoder());
    const SharedTask<Bitmap> first = spawn(main, service->displayThumbnail(request, false));
    // The disk side answers the lookup before the decode and nothing after.
    while (!first.isDone()) {
        main.runUntilIdle();
        if (decodes.started() == 0) {
            diskSide.runUntilIdle();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(first.get());
    // Delivered; the preview's store waits on the disk side.
    main.runUntilIdle();
    const SharedTask<app::DiskWriterState> writing = spawn(main, service->diskWriter()->state());
    main.runUntilIdle();
    ASSERT_TRUE(writing.isDone());
    ASSERT_TRUE(writing.get().running);

    service.reset();
    stepBoth();

    // The store in flight ended into a live writer and reached the disk.
    Decodes second;
    ThumbnailService fresh(ThumbnailService::Environment{main, lane, proofs, gate},
                           ThumbnailService::defaultByteLimit, disk, false, second.decoder());
    const SharedTask<Bitmap> again = spawn(main, fresh.displayThumbnail(request, false));
    while (!again.isDone()) {
        stepBoth();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(again.get());
    EXPECT_EQ(second.started(), 0) << "answered from disk";
}

} // namespace thumbnail_service_test
