/*
 * Prepares files through a SourceProofCache and checks when a content proof comes from memory and
 * when the file has to be frozen again. A prepared source carries an input when its file was
 * frozen, so an empty input together with a snapshot count of zero marks a remembered proof. The
 * fixture drives the cache from a manual executor on the test thread while freezing runs on a pool
 * lane, which lets a test place a clear or memory pressure in the middle of a preparation. The
 * last test repeats preparations and clears on real threads.
 */
#include "ZorvikApp/Engine/SourceProofCache.h"

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <future>

namespace source_proof_cache_test {

using namespace zorvik;
using app::PreparedSource;
using app::SourceFreezeSteps;
using app::SourceProofCache;
namespace fs = std::filesystem;

// Worked out from the file as it is at this call, without the cache. Call it after changing a file
// to get the key that is expected from then on.
std::string contentKey(const fs::path& file) {
    return "asset-content-v2:" + test::assetReadRequest(file).resourceKey() +
           ":sha256:" + SHA256::digest(test::readFile(file)).hex();
}

class ProofCache : public ::testing::Test {
protected:
    // Without a snapshot step of its own, a test gets the counting one. A derived fixture that
    // passes a step replaces the counter, and frozen() then stays at 0.
    explicit ProofCache(SourceFreezeSteps steps = {})
        : cache(main, steps.snapshot ? steps : SourceFreezeSteps{counter, {}}) {}

    PreparedSource prepare(const AssetReadRequest& request) {
        // finish() runs `main` until the task has ended, so a test that must act in the middle of
        // a preparation spawns it itself.
        return test::finish(main, spawn(main, cache.prepare(request, lane)));
    }
    // Snapshots made since the last call.
    int frozen() { return counter.calls->exchange(0); }
    std::int64_t remembered() {
        return test::finish(main, spawn(main, cache.statistics())).resources;
    }

    const test::TempDirectory disk;
    const test::TempDirectory memory{"/dev/shm"};
    const std::vector<std::uint8_t> jpeg = test::testJpeg(80, 60);
    const test::CountingSnapshot counter;
    ThreadPool blocking{2, "test-io"};
    Executor& lane = blocking.lane(Lane::userInitiated);
    ManualExecutor main;
    // Declared last because its initializer uses `main` and `counter`, which must exist by then;
    // it is also destroyed before them.
    SourceProofCache cache;
};

TEST_F(ProofCache, AnUnchangedFileOnExt4IsProvenFromMemory) {
    const auto file = disk.write("A.JPG", jpeg.data(), jpeg.size());
    const auto request = test::assetReadRequest(file);

    const PreparedSource first = prepare(request);
    ASSERT_TRUE(first.input);
    EXPECT_EQ(first.proof.resourceKey, contentKey(file));
    EXPECT_EQ(first.input->proof().resourceKey, first.proof.resourceKey);
    EXPECT_EQ(frozen(), 1);
    // The hint gives the key of a request that is already remembered; for one that is not, it is
    // empty, as the tmpfs test shows.
    EXPECT_EQ(test::finish(main, spawn(main, cache.resourceKeyHint(request))), contentKey(file));

    for (int round = 0; round < 2; ++round) {
        const PreparedSource again = prepare(request);
        EXPECT_FALSE(again.input) << "proven from memory";
        EXPECT_EQ(again.proof.resourceKey, contentKey(file));
        EXPECT_TRUE(again.proof.mayMemoize);
        EXPECT_EQ(frozen(), 0) << "nothing read";
    }

    // A moved change time with the same bytes: frozen once more, same key,
    // and remembered again under the new stamp.
    test::moveChangeTime(file);
    const PreparedSource touched = prepare(request);
    ASSERT_TRUE(touched.input);
    EXPECT_EQ(touched.proof.resourceKey, contentKey(file));
    EXPECT_EQ(frozen(), 1);
    EXPECT_FALSE(prepare(request).input);
    EXPECT_EQ(frozen(), 0);
}

TEST_F(ProofCache, TmpfsIsFrozenEveryTimeAndRemembersNothing) {
    const auto file = memory.write("A.JPG", jpeg.data(), jpeg.size());
    const auto request = test::assetReadRequest(file);
    for (int round = 0; round < 2; ++round) {
        const PreparedSource prepared = prepare(request);
        ASSERT_TRUE(prepared.input);
        EXPECT_FALSE(prepared.proof.mayMemoize);
        EXPECT_EQ(prepared.proof.resourceKey, contentKey(file));
        EXPECT_EQ(frozen(), 1);
    }
    // Two successful preparations leave no entry, because a proof that may not be memoized is
    // handed out but not stored.
    EXPECT_EQ(remembered(), 0);
    EXPECT_EQ(test::finish(main, spawn(main, cache.resourceKeyHint(request))), std::nullopt);
}

TEST_F(ProofCache, FailuresRememberNothing) {
    const auto file = disk.write("A.JPG", jpeg.data(), jpeg.size());
    // Taken before the file is replaced, so the request describes the old file and preparing it
    // must fail even though the bytes are equal.
    const auto request = test::assetReadRequest(file);
    fs::remove(file);
    disk.write("A.JPG", jpeg.data(), jpeg.size());
    try {
        prepare(request);
        ADD_FAILURE() << "a replaced file was prepared";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error.message(), "Source file identity or version changed");
    }

    // A new request that fits the present file, so cancellation is the only reason left to fail.
    // The task cannot start before finish() runs `main`.
    const auto cancelled = spawn(main, cache.prepare(test::assetReadRequest(file), lane));
    cancelled.cancel();
    EXPECT_THROW(test::finish(main, cancelled), CancellationError);
    EXPECT_EQ(remembered(), 0);
    EXPECT_EQ(test::liveSnapshots(), 0u);
}

// Holds the next freeze inside its snapshot step until the test lets it go.
struct Hold {
    // Both promises can be used just once, so each held freeze needs a new Hold.
    std::promise<void> reached;
    std::promise<void> release;
    // Exchanged to false by the first freeze that arrives; later ones pass straight through and do
    // not set the promises a second time.
    std::atomic<bool> armed{true};
};
// A global, because heldSnapshot is a plain function and cannot capture. Assign it before spawning
// the preparation: the pool thread reads it without a lock.
std::shared_ptr<Hold> hold;

ZorvikSourceSnapshot* heldSnapshot(int descriptor, const ZorvikFocusRequest* request,
                                   char** error) {
    // The copy keeps the Hold alive while this thread waits, even if the global is reset or
    // replaced.
    const std::shared_ptr<Hold> current = hold;
    if (current && current->armed.exchange(false)) {
        current->reached.set_value();
        current->release.get_future().wait();
    }
    return zorvik_source_snapshot_create(descriptor, request, error);
}

class StraddledProofCache : public ProofCache {
protected:
    StraddledProofCache() : ProofCache(SourceFreezeSteps{heldSnapshot, {}}) {}
    // Leaves no hold behind that could stop a freeze in a later test.
    ~StraddledProofCache() override { hold.reset(); }
};

TEST_F(StraddledProofCache, APreparationStraddlingAClearOrPressureRemembersNothing) {
    struct Case {
        const char* what;
        std::function<Task<void>(SourceProofCache&)> event;
    };
    const Case kCases[] = {
        {"clear",
         [](SourceProofCache& c) {
             return c.clear();
         }},
        {"pressure",
         [](SourceProofCache& c) {
             return c.setMemoryPressure(true);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        hold = std::make_shared<Hold>();
        auto reached = hold->reached.get_future();
        const auto file = disk.write(std::string(c.what) + ".JPG", jpeg.data(), jpeg.size());
        const auto request = test::assetReadRequest(file);
        const auto preparing = spawn(main, cache.prepare(request, lane));
        // Running `main` moves the preparation on to the lane; the loop ends once the freeze is
        // waiting inside its step.
        while (reached.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            main.runUntilIdle();
        }
        // Read while the preparation is held, so the increase of one belongs to the event alone.
        const std::uint64_t before = test::finish(main, spawn(main, cache.generation()));
        test::finish(main, spawn(main, c.event(cache)));
        EXPECT_EQ(test::finish(main, spawn(main, cache.generation())), before + 1);
        // Must come after the event. Released earlier, the preparation could finish and be
        // remembered first, and the test would no longer cover the overlap.
        hold->release.set_value();

        const PreparedSource prepared = test::finish(main, preparing);
        ASSERT_TRUE(prepared.input) << "the input still comes back";
        EXPECT_EQ(prepared.proof.resourceKey, contentKey(file));
        EXPECT_EQ(remembered(), 0);

        // Ends the pressure case; the clear case runs it too, without having been under pressure.
        test::finish(main, spawn(main, cache.setMemoryPressure(false)));
        // Frozen again because the straddling preparation stored nothing; this one is remembered,
        // so the next comes back without an input.
        EXPECT_TRUE(prepare(request).input);
        EXPECT_EQ(remembered(), 1) << "remembered once the event is over";
        EXPECT_FALSE(prepare(request).input);
        // Empties the cache so that the next case starts without entries.
        test::finish(main, spawn(main, cache.clear()));
    }
}

TEST_F(ProofCache, UnderPressureNothingNewIsRememberedAndEachEntryForgets) {
    const auto a = disk.write("A.JPG", jpeg.data(), jpeg.size());
    const auto b = disk.write("B.JPG", jpeg.data(), jpeg.size());
    prepare(test::assetReadRequest(a));
    EXPECT_EQ(remembered(), 1);
    // Entering pressure also drops what was remembered before: the count goes from 1 to 0.
    test::finish(main, spawn(main, cache.setMemoryPressure(true)));
    EXPECT_EQ(remembered(), 0);
    prepare(test::assetReadRequest(b));
    EXPECT_EQ(remembered(), 0);
    const auto generation = test::finish(main, spawn(main, cache.generation()));
    // Already under pressure, yet the generation must move again, so a preparation begun between
    // the two calls is not remembered either.
    test::finish(main, spawn(main, cache.setMemoryPressure(true)));
    EXPECT_EQ(test::finish(main, spawn(main, cache.generation())), generation + 1)
        << "every entry into pressure counts";
    test::finish(main, spawn(main, cache.setMemoryPressure(false)));
    prepare(test::assetReadRequest(b));
    // Just B, prepared after the pressure ended; A was dropped and does not come back by itself.
    EXPECT_EQ(remembered(), 1);
}

// Many preparations of a few files at once, with clears in between, on real
// threads: every proof names its file's content.
TEST(ProofCacheConcurrency, ParallelPreparationsAndClears) {
    const test::TempDirectory dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) {
        // A different seed for each file gives different contents, so a proof mixed up between
        // files shows as a wrong key.
        const auto jpeg = test::testJpeg(64, 48, static_cast<std::uint32_t>(i + 1));
        files.push_back(dir.write("P" + std::to_string(i) + ".JPG", jpeg.data(), jpeg.size()));
    }
    ThreadPool tasks{3, "test-tasks"};
    ThreadPool blocking{3, "test-io"};
    // The cache works on the same pool as the tasks that call it, while freezing uses the other
    // pool, so blocking reads do not take up the threads the cache needs.
    SourceProofCache cache(tasks.lane(Lane::userInitiated));
    std::vector<SharedTask<PreparedSource>> running;
    std::vector<SharedTask<void>> clears;
    for (int round = 0; round < 40; ++round) {
        // Forty rounds over four files prepare each file ten times, often while an earlier
        // preparation of it is still running.
        const auto& file = files[static_cast<std::size_t>(round) % files.size()];
        running.push_back(
            spawn(tasks.lane(Lane::utility),
                  cache.prepare(test::assetReadRequest(file), blocking.lane(Lane::userInitiated))));
        // Clears fall in rounds 0, 7, 14, 21, 28 and 35, six in all, spread among the
        // preparations.
        if (round % 7 == 0) {
            clears.push_back(spawn(tasks.lane(Lane::utility), cache.clear()));
        }
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        running[i].blockingWait();
        // Preparations were added in round order, so number i belongs to file i % 4; number 6, for
        // example, is P2.JPG.
        EXPECT_EQ(running[i].get().proof.resourceKey, contentKey(files[i % files.size()]));
    }
    // The clears must end as well before the cache and the pools they use are destroyed.
    for (const auto& clear : clears) {
        clear.blockingWait();
    }
}

} // namespace source_proof_cache_test
