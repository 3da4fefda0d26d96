/*
 * Drives the face and model clarity stores through whole batches on one thread. An analysis is a
 * coroutine that suspends until the test answers it, queued work runs when the test drains the
 * executor, and time moves when the test advances the fake clock. A test therefore spawns a load,
 * drains, answers by request, and drains again before it checks the published values; without that
 * second drain it would see the state from before the answer.
 */
#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"

#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

namespace clarity_store_test {

using namespace zorvik;
using namespace std::chrono_literals;
using app::FaceClarityResult;
using app::FaceClarityStore;
using app::ModelClarityStore;

// The IDs are random, so two calls with the same number give different requests. A test must keep
// its list and use the same elements for load, answer and score lookups.
AssetReadRequest request(int number) {
    return AssetReadRequest{
        ProjectID::random(), MemberID::random(), "/photos/IMG_" + std::to_string(number) + ".JPG",
        UUID::random(),
        SourceVersion{1'000 + number, 5'000, "2049:" + std::to_string(number), std::nullopt}};
}

std::vector<AssetReadRequest> requests(int count) {
    std::vector<AssetReadRequest> list;
    for (int i = 1; i <= count; ++i) {
        list.push_back(request(i));
    }
    return list;
}

// Analyses that wait until the test answers them, in any order.
template <class Result>
class PendingAnalyses {
public:
    // The returned function holds a pointer to this object, which must therefore outlive the store
    // that calls it.
    std::function<Task<std::optional<Result>>(AssetReadRequest)> function() {
        return [this](AssetReadRequest asked) {
            return wait(this, std::move(asked));
        };
    }
    // REQUIRES: `asked` is being analysed.
    void answer(const AssetReadRequest& asked, std::optional<Result> result) {
        // The slot leaves the map before it is resumed, so whatever the resumption starts finds
        // the key free and inFlight no longer counts this request. For a request that is not
        // waiting, at() throws std::out_of_range.
        OneShot<std::optional<Result>> slot = waiting_.at(asked.cacheKey());
        waiting_.erase(asked.cacheKey());
        slot.resume(result);
    }
    std::size_t inFlight() const { return waiting_.size(); }
    int calls = 0;

private:
    // The parameters live in the coroutine's frame and so survive the suspension. Captures of a
    // coroutine lambda would stay in the lambda object, which may be gone by the time the answer
    // comes.
    static Task<std::optional<Result>> wait(PendingAnalyses* self, AssetReadRequest asked) {
        ++self->calls;
        OneShot<std::optional<Result>> slot;
        // The map's copy and the local slot must share their state, since answer resumes the one
        // while the coroutine awaits the other. emplace keeps the first slot of a key, so a key
        // must not be asked for twice at once.
        self->waiting_.emplace(asked.cacheKey(), slot);
        co_return co_await slot;
    }
    std::map<std::string, OneShot<std::optional<Result>>> waiting_;
};

class ClarityStores : public ::testing::Test {
protected:
    // The declaration order matters: the stores are built from the clock and the pending analyses,
    // so these come first and are destroyed last.
    ManualExecutor main;
    FakeClock clock;
    PendingAnalyses<FaceClarityResult> faces;
    PendingAnalyses<double> models;
    FaceClarityStore faceStore{faces.function(), clock};
    ModelClarityStore modelStore{models.function(), clock};
};

TEST_F(ClarityStores, FaceResultsArePublishedAtMostOnceASecondAndKept) {
    const auto list = requests(3);
    SharedTask<void> batch = spawn(main, faceStore.load(list));
    main.runUntilIdle();
    EXPECT_TRUE(faceStore.isRunning.value());
    EXPECT_EQ(faceStore.total.value(), 3);
    EXPECT_EQ(faces.inFlight(), 1u) << "one photo at a time";

    // The clock has not moved since the load began, so this result is held back even though its
    // analysis is done.
    faces.answer(list[0], FaceClarityResult(0.8, 0.9));
    main.runUntilIdle();
    EXPECT_EQ(faceStore.completed.value(), 0) << "within the first second nothing moves";
    EXPECT_TRUE(faceStore.scores->empty());

    // The clock moves before the answer, so the second result arrives with the interval over and
    // takes the held first one along: completed goes from 0 straight to 2.
    clock.advance(1s);
    faces.answer(list[1], std::nullopt);
    main.runUntilIdle();
    EXPECT_EQ(faceStore.completed.value(), 2) << "after a second, both results together";
    EXPECT_EQ(faceStore.scores->size(), 1u) << "no result leaves the photo unscored";

    // A result with two empty values is still a result and gets an entry; the nullopt given for
    // list[1] is no result and gets none.
    faces.answer(list[2], FaceClarityResult(std::nullopt, std::nullopt));
    main.runUntilIdle();
    ASSERT_TRUE(batch.isDone());
    EXPECT_EQ(faceStore.completed.value(), 3) << "the end is always published";
    EXPECT_EQ(faceStore.scores->size(), 2u) << "a photo without faces still has a result";
    EXPECT_FALSE(faceStore.isRunning.value());

    // A shorter list drops what is no longer asked for and scores only what
    // is missing.
    const int before = faces.calls;
    // list[0] keeps its score and counts as completed at once, list[2] loses its entry, and
    // list[1], left unscored before, is the one analysis asked for again.
    batch = spawn(main, faceStore.load({list[0], list[1]}));
    main.runUntilIdle();
    EXPECT_EQ(faceStore.scores->size(), 1u);
    EXPECT_EQ(faceStore.completed.value(), 1);
    faces.answer(list[1], std::nullopt);
    main.runUntilIdle();
    EXPECT_EQ(faces.calls, before + 1);
    EXPECT_FALSE(faceStore.isRunning.value());

    // Everything scored already: nothing runs.
    batch = spawn(main, faceStore.load({list[0]}));
    main.runUntilIdle();
    EXPECT_TRUE(batch.isDone());
    EXPECT_EQ(faceStore.completed.value(), faceStore.total.value());
    EXPECT_FALSE(faceStore.isRunning.value());
}

TEST_F(ClarityStores, InvalidationMakesTheRunningBatchStale) {
    const auto list = requests(2);
    SharedTask<void> face = spawn(main, faceStore.load(list));
    SharedTask<void> model = spawn(main, modelStore.load(list));
    main.runUntilIdle();
    // Read after the batch has started, so the check below sees the step made by invalidate alone.
    const std::uint64_t faceGeneration = faceStore.generation();
    faceStore.invalidate();
    modelStore.invalidate();
    EXPECT_EQ(faceStore.epoch.value(), 1u);
    EXPECT_EQ(modelStore.epoch.value(), 1u);
    EXPECT_EQ(faceStore.generation(), faceGeneration + 1);

    clock.advance(2s);
    // The face store has just list[0] in flight. Its batch must end on this answer without asking
    // for list[1], or face would never be done; the model store has both photos in flight and
    // needs both answers.
    faces.answer(list[0], FaceClarityResult(0.5, 0.5));
    models.answer(list[0], 0.5);
    models.answer(list[1], 0.6);
    main.runUntilIdle();
    EXPECT_TRUE(face.isDone());
    EXPECT_TRUE(model.isDone());
    EXPECT_TRUE(faceStore.scores->empty());
    EXPECT_TRUE(modelStore.scores->empty());
    EXPECT_EQ(faceStore.completed.value(), 0);
    EXPECT_EQ(modelStore.total.value(), 0);
    EXPECT_FALSE(faceStore.isRunning.value());
    EXPECT_FALSE(modelStore.isRunning.value());
}

TEST_F(ClarityStores, EmptyAndCancelledBatches) {
    SharedTask<void> face = spawn(main, faceStore.load({}));
    SharedTask<void> model = spawn(main, modelStore.load({}));
    main.runUntilIdle();
    EXPECT_TRUE(face.isDone() && model.isDone());
    EXPECT_FALSE(faceStore.isRunning.value());
    EXPECT_FALSE(modelStore.isRunning.value());
    EXPECT_EQ(faceStore.completed.value() + modelStore.completed.value(), 0);

    const std::uint64_t generation = modelStore.generation();
    SharedTask<void> cancelled = spawn(main, modelStore.load(requests(2)));
    // Nothing drains the executor between spawn and cancel, so the body of load has not begun and
    // must leave the generation alone.
    cancelled.cancel();
    main.runUntilIdle();
    EXPECT_EQ(modelStore.generation(), generation) << "a batch cancelled before it starts";
    EXPECT_EQ(models.calls, 0);
}

TEST_F(ClarityStores, ModelScoresOutsideTheUnitRangeAreCountedButNotKept) {
    const auto list = requests(6);
    SharedTask<void> batch = spawn(main, modelStore.load(list));
    main.runUntilIdle();
    EXPECT_EQ(models.inFlight(), 3u) << "at most three in flight";
    // NaN, -0.1 and 1.2 are dropped, while 0.0 and 1.0 show that both ends of the range belong to
    // it. All six still count as completed.
    const double answers[] = {std::numeric_limits<double>::quiet_NaN(), -0.1, 1.2, 0.0, 1.0, 0.42};
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Answers go in list order because list[3] starts only once one of the first three has
        // ended; answering it earlier would throw.
        models.answer(list[i], answers[i]);
        main.runUntilIdle();
        EXPECT_LE(models.inFlight(), 3u);
    }
    ASSERT_TRUE(batch.isDone());
    EXPECT_EQ(modelStore.completed.value(), 6);
    EXPECT_EQ(modelStore.scores.value(),
              (ModelClarityStore::Scores{{list[3], 0.0}, {list[4], 1.0}, {list[5], 0.42}}));
    EXPECT_FALSE(modelStore.isRunning.value());

    // Every batch starts from nothing.
    batch = spawn(main, modelStore.load({list[5]}));
    // list[5] had 0.42 from the last batch, yet it is analysed again and the scores are empty
    // meanwhile, unlike the face store, which keeps what it has.
    main.runUntilIdle();
    EXPECT_TRUE(modelStore.scores->empty());
    models.answer(list[5], 0.3);
    main.runUntilIdle();
    EXPECT_EQ(modelStore.scores->at(list[5]), 0.3);
}

} // namespace clarity_store_test
