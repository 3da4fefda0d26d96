/*
 * Checks how the quality state gathers two scores for a photo, the model's clarity and the largest
 * face's clarity, and in which order it announces them. Both scorers are called at the start of a
 * load and wait for answers given by the test, while the rig records each notification of the
 * three observables as text. Tests resume a scorer, drain the executor and compare the record, so
 * both the values and the order of changes are checked. Further cases cover out-of-range scores,
 * releases, overlapping loads and cancellation at two different moments.
 */
#include "ZorvikApp/Analysis/ThumbnailQualityState.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace zorvik {
namespace thumbnail_quality_state_test {

using app::FaceClarityResult;
using app::ThumbnailQualityState;

// The ids differ on each call, so loading one path twice hands the state two different requests.
AssetReadRequest requestFor(const std::string& path) {
    return AssetReadRequest{ProjectID::random(), MemberID::random(), path, UUID::random(), {}};
}

// Scoring functions whose answers the test delivers by hand, per photo path.
struct Scorers {
    // One answer per path and scorer, so a test can let either score of the same photo arrive
    // first.
    std::map<std::string, OneShot<std::optional<double>>> model;
    std::map<std::string, OneShot<std::optional<FaceClarityResult>>> face;
    std::vector<std::string> asked;

    // The coroutine works on this object through its closure, so the scorers must outlive all
    // unfinished loads. The call is logged before it waits.
    ThumbnailQualityState::ModelScore modelScore() {
        return [this](AssetReadRequest request) -> Task<std::optional<double>> {
            asked.push_back("model " + request.path);
            co_return co_await model[request.path];
        };
    }
    ThumbnailQualityState::FaceScore faceScore() {
        return [this](AssetReadRequest request) -> Task<std::optional<FaceClarityResult>> {
            asked.push_back("face " + request.path);
            co_return co_await face[request.path];
        };
    }
};

struct Rig {
    // Subscribes to all three observables, then clears the log so that it starts with the first
    // load, whatever subscribing itself may have delivered. Scores are written with
    // std::to_string, so 0.5 reads as "0.500000".
    Rig() : state(executor, scorers.modelScore(), scorers.faceScore()) {
        subscriptions.push_back(
            state.request.subscribe([this](const auto&) { log.push_back("request"); }));
        subscriptions.push_back(state.clarity.subscribe([this](const auto& value) {
            log.push_back(value ? "clarity " + std::to_string(*value) : "clarity none");
        }));
        subscriptions.push_back(state.largestFace.subscribe([this](const auto& value) {
            log.push_back(value ? "face " + std::to_string(*value) : "face none");
        }));
        log.clear();
    }
    // Starts a load and lets it run until both scorers wait; unlike the other rigs, the test must
    // drain the executor itself after resuming an answer.
    SharedTask<void> load(const std::optional<std::string>& path) {
        auto running =
            spawn(executor, state.load(path ? std::optional(requestFor(*path)) : std::nullopt));
        executor.runUntilIdle();
        return running;
    }

    ManualExecutor executor;
    Scorers scorers;
    ThumbnailQualityState state;
    // Declared after the state, so the subscriptions are dropped before the observables they
    // watch.
    std::vector<Subscription> subscriptions;
    std::vector<std::string> log;
};

TEST(ThumbnailQualityState, ClarityComesFirstAndOnlyChangesNotify) {
    Rig rig;
    auto load = rig.load("a.jpg");
    // Both scorers are asked before either has answered, so the two scores are worked out side by
    // side.
    EXPECT_EQ(rig.scorers.asked, (std::vector<std::string>{"model a.jpg", "face a.jpg"}));
    // The second value, 0.75, is the one published as the largest face; 0.4 must not show up.
    rig.scorers.face["a.jpg"].resume(FaceClarityResult(0.4, 0.75));
    rig.executor.runUntilIdle();
    // The face answered first, but waits for the clarity.
    EXPECT_EQ(rig.log, std::vector<std::string>{"request"});
    // Releases both results: clarity is published first, then the face score that was already
    // waiting.
    rig.scorers.model["a.jpg"].resume(0.5);
    rig.executor.runUntilIdle();
    EXPECT_TRUE(load.isDone());
    EXPECT_EQ(rig.log, (std::vector<std::string>{"request", "clarity 0.500000", "face 0.750000"}));
    EXPECT_EQ(rig.state.clarity.value(), 0.5);
    EXPECT_EQ(rig.state.largestFace.value(), 0.75);

    // Loading the same photo again empties both scores first and asks again.
    rig.log.clear();
    // The old answers have been used up, so the second load needs fresh ones. Clearing is possible
    // here because the first load is done and nothing waits on them any more.
    rig.scorers.model.clear();
    rig.scorers.face.clear();
    auto again = rig.load("a.jpg");
    // The request changes once before the scores are emptied and once after, so an observer does
    // not see the new request beside the old photo's scores.
    EXPECT_EQ(rig.log,
              (std::vector<std::string>{"request", "clarity none", "face none", "request"}));
    // Two loads with two scorers each: nothing is reused from the first load.
    EXPECT_EQ(rig.scorers.asked.size(), 4u);
    rig.scorers.model["a.jpg"].resume(0.5);
    // The face score was already emptied when the load began, so setting it to none again is no
    // change.
    rig.scorers.face["a.jpg"].resume(FaceClarityResult(std::nullopt, std::nullopt));
    rig.executor.runUntilIdle();
    EXPECT_TRUE(again.isDone());
    // Absent stays absent: no notification for the face.
    EXPECT_EQ(rig.log.back(), "clarity 0.500000");
}

TEST(ThumbnailQualityState, ScoresOutsideTheRangeLeaveClarityAbsent) {
    // One value above 1, one below 0, and two that are not finite. NaN matters on its own: each
    // ordered comparison with it is false, so a check written as "below 0 or above 1" would let it
    // through.
    const double cases[] = {1.5, -0.1, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
    for (const double score : cases) {
        SCOPED_TRACE(score);
        Rig rig;
        auto load = rig.load("a.jpg");
        rig.scorers.model["a.jpg"].resume(score);
        // A valid face score must still be published when the clarity is rejected.
        rig.scorers.face["a.jpg"].resume(FaceClarityResult(0.2, 0.3));
        rig.executor.runUntilIdle();
        EXPECT_TRUE(load.isDone());
        EXPECT_EQ(rig.state.clarity.value(), std::nullopt);
        EXPECT_EQ(rig.state.largestFace.value(), 0.3);
    }
}

TEST(ThumbnailQualityState, NoRequestAsksNothing) {
    Rig rig;
    auto load = rig.load(std::nullopt);
    EXPECT_TRUE(load.isDone());
    EXPECT_TRUE(rig.scorers.asked.empty());
    EXPECT_EQ(rig.state.request.value(), std::nullopt);
    // The request was absent before and stays absent, so not even a request notification is sent.
    EXPECT_TRUE(rig.log.empty());
}

TEST(ThumbnailQualityState, StaleLoadsChangeNothing) {
    // A release during a load: the late scores are dropped.
    {
        Rig rig;
        auto load = rig.load("a.jpg");
        rig.state.release();
        rig.scorers.model["a.jpg"].resume(0.9);
        rig.scorers.face["a.jpg"].resume(FaceClarityResult(0.9, 0.9));
        rig.executor.runUntilIdle();
        EXPECT_TRUE(load.isDone());
        EXPECT_EQ(rig.state.request.value(), std::nullopt);
        EXPECT_EQ(rig.state.clarity.value(), std::nullopt);
        EXPECT_EQ(rig.state.largestFace.value(), std::nullopt);
    }
    // Two loads in quick succession: only the second's scores appear, even
    // when the first answers last.
    {
        Rig rig;
        auto first = rig.load("a.jpg");
        auto second = rig.load("b.jpg");
        rig.scorers.model["b.jpg"].resume(0.2);
        rig.scorers.face["b.jpg"].resume(FaceClarityResult(0.3, 0.4));
        // The second load finishes here, before either scorer answers for the first, so whatever
        // a's answers changed would show in the final values.
        rig.executor.runUntilIdle();
        rig.scorers.model["a.jpg"].resume(0.8);
        rig.scorers.face["a.jpg"].resume(FaceClarityResult(0.8, 0.8));
        rig.executor.runUntilIdle();
        EXPECT_TRUE(first.isDone() && second.isDone());
        EXPECT_EQ(rig.state.request.value()->path, "b.jpg");
        EXPECT_EQ(rig.state.clarity.value(), 0.2);
        EXPECT_EQ(rig.state.largestFace.value(), 0.4);
    }
    // A load cancelled after its clarity was set keeps the clarity only.
    {
        Rig rig;
        auto load = rig.load("a.jpg");
        rig.scorers.model["a.jpg"].resume(0.6);
        // Draining before the cancel matters: it lets the clarity be published while the face
        // score is still awaited.
        rig.executor.runUntilIdle();
        load.cancel();
        // The answer comes after the cancel, so the load can end but must not publish it.
        rig.scorers.face["a.jpg"].resume(FaceClarityResult(0.1, 0.1));
        rig.executor.runUntilIdle();
        EXPECT_TRUE(load.isDone());
        EXPECT_EQ(rig.state.clarity.value(), 0.6);
        EXPECT_EQ(rig.state.largestFace.value(), std::nullopt);
    }
    // A load whose task is cancelled before it starts changes nothing.
    {
        Rig rig;
        auto first = rig.load("a.jpg");
        rig.scorers.model["a.jpg"].resume(0.6);
        rig.scorers.face["a.jpg"].resume(FaceClarityResult(0.1, 0.2));
        rig.executor.runUntilIdle();
        // Spawned directly because the rig's load would run it at once. Here the cancel comes
        // before its first step, so it must neither replace the request nor empty the scores of a.
        auto cancelled = spawn(rig.executor, rig.state.load(requestFor("b.jpg")));
        cancelled.cancel();
        rig.executor.runUntilIdle();
        EXPECT_EQ(rig.state.request.value()->path, "a.jpg");
        EXPECT_EQ(rig.state.largestFace.value(), 0.2);
    }
}

} // namespace thumbnail_quality_state_test
} // namespace zorvik
