/*
 * Checks how the analysis state loads, publishes, warms ahead and lets go, using a hand-driven
 * executor and a fake analysis source. A test starts a load through the rig, which runs the
 * executor until idle, so the load is left suspended on the source's answer. Delivering an answer
 * resumes it and drains the executor again. Between these steps the test reads the state's
 * observables, the log of source calls and the ledger of registered images. Because the test picks
 * the order of answers, superseded and released loads behave the same on each run.
 */
#include "ZorvikApp/Analysis/PhotoAnalysisState.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zorvik {
namespace photo_analysis_state_test {

using app::DisplayResourceLedger;
using app::DisplayResourceOwner;
using app::FocusAnalysis;
using app::FocusAnalysisResult;
using app::PhotoAnalysisState;
using app::ThumbnailBitmap;

// The ids are random, so two requests for one path are not the same request; the tests compare
// paths instead.
AssetReadRequest requestFor(const std::string& path) {
    return AssetReadRequest{ProjectID::random(), MemberID::random(), path, UUID::random(), {}};
}

// Carries two bitmaps, the photo's and the face's, which is why one held analysis shows up as two
// resources in the ledger.
std::shared_ptr<const FocusAnalysis> analysis() {
    auto value = std::make_shared<FocusAnalysis>();
    value->bitmap = ThumbnailBitmap::make(QImage(64, 48, QImage::Format_RGBA8888_Premultiplied));
    value->faceBitmap =
        ThumbnailBitmap::make(QImage(32, 24, QImage::Format_RGBA8888_Premultiplied));
    return value;
}

// An analysis source whose answers the test delivers by hand; each call is
// logged with its priority.
struct FakeService {
    // Either side may create an entry through operator[]. A std::map keeps its elements in place
    // when other paths are added, so a coroutine suspended on one answer is not disturbed by later
    // requests.
    std::map<std::string, OneShot<FocusAnalysisResult>> answers;
    std::vector<std::string> asked;

    // The returned lambda is a coroutine that reaches this object through its closure, so both
    // must outlive each call still waiting. The call is logged before the first suspension, so a
    // request counts as asked even while it is unanswered.
    PhotoAnalysisState::Analyze function() {
        return [this](AssetReadRequest request, Lane lane) -> Task<FocusAnalysisResult> {
            asked.push_back(request.path + (lane == Lane::utility ? " utility" : " demand"));
            co_return co_await answers[request.path];
        };
    }
};

struct Rig {
    // The state takes a function bound to the address of the service member, so a rig must stay
    // where it was built.
    Rig() : ledger(DisplayResourceLedger::make(16)), state(executor, service.function(), ledger) {}
    // Returns with the load finished or suspended on its next answer. Without a path the state
    // gets no request at all; passing std::nullopt as owner overrides the default one.
    SharedTask<void> load(std::optional<std::string> path, std::vector<std::string> next = {},
                          std::optional<DisplayResourceOwner> owner = kOwner) {
        std::vector<AssetReadRequest> nextRequests;
        for (const auto& p : next) {
            nextRequests.push_back(requestFor(p));
        }
        auto running =
            spawn(executor, state.load(path ? std::optional(requestFor(*path)) : std::nullopt,
                                       std::move(nextRequests), owner));
        executor.runUntilIdle();
        return running;
    }
    // Drains the executor after resuming, so on return the load has published its result and
    // already asked for the next photo to warm, if there is one.
    void answer(const std::string& path, FocusAnalysisResult result) {
        service.answers[path].resume(std::move(result));
        executor.runUntilIdle();
    }

    // Static because a default argument cannot name a non-static member. Rigs share the owner but
    // not the ledger, so their registrations do not mix.
    static inline const DisplayResourceOwner kOwner{ProjectID::random(), TabID::random()};
    // The state is declared last: it is built from the three members above it and destroyed before
    // them.
    ManualExecutor executor;
    FakeService service;
    std::shared_ptr<DisplayResourceLedger> ledger;
    PhotoAnalysisState state;
};

TEST(PhotoAnalysisState, HeldAnalysisCountsAsTwoRastersUntilItsLastHolderDrops) {
    Rig rig;
    auto load = rig.load("a.jpg");
    EXPECT_TRUE(rig.state.loading.value());
    // The request is published before the answer, so a view can tell which photo is being loaded.
    EXPECT_EQ(rig.state.request.value()->path, "a.jpg");
    const auto value = analysis();
    rig.answer("a.jpg", FocusAnalysisResult::available(value));
    EXPECT_TRUE(load.isDone());
    EXPECT_FALSE(rig.state.loading.value());
    ASSERT_TRUE(rig.state.heldAnalysis.value());
    EXPECT_EQ(rig.state.heldAnalysis.value()->value(), value);
    // Two resources but one holder: the single registration covers both bitmaps.
    EXPECT_EQ(rig.ledger->resources().size(), 2u);
    EXPECT_EQ(rig.ledger->holders().size(), 1u);
    EXPECT_EQ(rig.ledger->holders()[0].role, app::DisplayResourceRole::analysis);

    // A view still holds it after the state lets go.
    auto viewHolding = rig.state.heldAnalysis.value();
    // The state drops its share here, yet the registration lives as long as the shared holder
    // does, so the ledger still counts both bitmaps.
    rig.state.release();
    EXPECT_EQ(rig.ledger->resources().size(), 2u);
    viewHolding.reset();
    EXPECT_TRUE(rig.ledger->resources().empty());

    // Without an owner the analysis is shown but nothing is registered.
    auto unowned = rig.load("b.jpg", {}, std::nullopt);
    rig.answer("b.jpg", FocusAnalysisResult::available(analysis()));
    ASSERT_TRUE(rig.state.heldAnalysis.value());
    EXPECT_FALSE(rig.state.heldAnalysis.value()->isRecorded());
    EXPECT_TRUE(rig.ledger->resources().empty());
}

TEST(PhotoAnalysisState, UnavailableStillWarmsTheNextTwoOneAfterTheOther) {
    Rig rig;
    // Five candidates are offered to show the limit: b and c are warmed, while d, e and f are not
    // asked for.
    auto load = rig.load("a.jpg", {"b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"});
    rig.answer("a.jpg",
               FocusAnalysisResult::unavailable("Photo content changed before publication"));
    EXPECT_FALSE(rig.state.loading.value());
    EXPECT_EQ(rig.state.error.value(), "Photo content changed before publication");
    EXPECT_FALSE(rig.state.heldAnalysis.value());
    // Only b has been asked so far. Warming waits for each answer, so c must not appear until b is
    // answered.
    EXPECT_EQ(rig.service.asked, (std::vector<std::string>{"a.jpg demand", "b.jpg utility"}));
    rig.answer("b.jpg", FocusAnalysisResult::available(analysis()));
    EXPECT_EQ(rig.service.asked.back(), "c.jpg utility");
    // This is the second and last warming, so the load ends whatever its outcome.
    rig.answer("c.jpg", FocusAnalysisResult::cancelled());
    EXPECT_TRUE(load.isDone());
    EXPECT_EQ(rig.service.asked.size(), 3u);
    // Warming publishes nothing.
    EXPECT_FALSE(rig.state.heldAnalysis.value());
    EXPECT_TRUE(rig.ledger->resources().empty());
}

TEST(PhotoAnalysisState, CancelledResultWarmsNothing) {
    Rig rig;
    auto load = rig.load("a.jpg", {"b.jpg"});
    // A cancelled answer differs from an unavailable one: loading ends and the request stays, but
    // no error is set and the warming is skipped.
    rig.answer("a.jpg", FocusAnalysisResult::cancelled());
    EXPECT_TRUE(load.isDone());
    EXPECT_FALSE(rig.state.loading.value());
    EXPECT_EQ(rig.state.request.value()->path, "a.jpg");
    EXPECT_EQ(rig.state.error.value(), std::nullopt);
    EXPECT_EQ(rig.service.asked, std::vector<std::string>{"a.jpg demand"});
}

TEST(PhotoAnalysisState, OnlyTheNewestLoadPublishes) {
    // Two loads: the first answers last and is dropped.
    {
        Rig rig;
        auto first = rig.load("a.jpg", {"x.jpg"});
        auto second = rig.load("b.jpg");
        rig.answer("b.jpg", FocusAnalysisResult::unavailable("b failed"));
        // The older load gets a good analysis after the newer one has failed. Publishing it would
        // put a's picture under b's request and hide b's error.
        rig.answer("a.jpg", FocusAnalysisResult::available(analysis()));
        EXPECT_TRUE(first.isDone() && second.isDone());
        EXPECT_EQ(rig.state.request.value()->path, "b.jpg");
        EXPECT_EQ(rig.state.error.value(), "b failed");
        EXPECT_FALSE(rig.state.heldAnalysis.value());
        // The superseded load warms nothing either.
        EXPECT_EQ(rig.service.asked, (std::vector<std::string>{"a.jpg demand", "b.jpg demand"}));
    }
    // A release while a load waits leaves the state empty.
    {
        Rig rig;
        auto load = rig.load("a.jpg");
        rig.state.release();
        // The load is still waiting when the state is released, so this answer reaches it
        // afterwards. It must end without filling the state or registering anything in the ledger.
        rig.answer("a.jpg", FocusAnalysisResult::available(analysis()));
        EXPECT_TRUE(load.isDone());
        EXPECT_EQ(rig.state.request.value(), std::nullopt);
        EXPECT_FALSE(rig.state.heldAnalysis.value());
        EXPECT_FALSE(rig.state.loading.value());
        EXPECT_TRUE(rig.ledger->resources().empty());
    }
    // A new load during warming stops it before the next request.
    {
        Rig rig;
        auto first = rig.load("a.jpg", {"b.jpg", "c.jpg"});
        // Publishes a and starts warming b, which leaves the first load suspended on b when the
        // second one begins.
        rig.answer("a.jpg", FocusAnalysisResult::available(analysis()));
        auto second = rig.load("z.jpg");
        // Resumes the first load after it has been superseded. It finishes here instead of asking
        // for c.
        rig.answer("b.jpg", FocusAnalysisResult::cancelled());
        EXPECT_TRUE(first.isDone());
        EXPECT_EQ(rig.service.asked,
                  (std::vector<std::string>{"a.jpg demand", "b.jpg utility", "z.jpg demand"}));
        // Lets the second load finish before the rig goes away.
        rig.answer("z.jpg", FocusAnalysisResult::cancelled());
    }
    // No request: an empty state, no service call.
    {
        Rig rig;
        // With nothing to wait for, the load completes within the one drain done by the rig.
        auto load = rig.load(std::nullopt);
        EXPECT_TRUE(load.isDone());
        EXPECT_FALSE(rig.state.loading.value());
        EXPECT_TRUE(rig.service.asked.empty());
    }
}

} // namespace photo_analysis_state_test
} // namespace zorvik
