/*
 * Checks how the histogram state loads, publishes and releases a photo's histogram, with a
 * hand-driven executor and answers the test delivers per path. Each load runs until it waits for
 * its answer; each answer resumes it and drains the executor, after which the observables and the
 * ledger are read. Unlike the analysis state, a load takes no list of photos to warm, so one load
 * makes at most one call. Answering out of order, or after a release, shows that late results are
 * dropped.
 */
#include "ZorvikApp/Analysis/PhotoHistogramState.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zorvik {
namespace photo_histogram_state_test {

using app::DisplayResourceLedger;
using app::DisplayResourceOwner;
using app::PhotoHistogramState;
using app::PreviewHistogram;
using app::PreviewHistogramResult;

// Fresh random ids on each call, so the tests identify a request by its path.
AssetReadRequest requestFor(const std::string& path) {
    return AssetReadRequest{ProjectID::random(), MemberID::random(), path, UUID::random(), {}};
}

// Four channels of 256 bins make 1024 counters of 8 bytes, which is the 8192 bytes the ledger test
// expects.
std::shared_ptr<const PreviewHistogram> histogram() {
    std::vector<std::uint64_t> bins(1024, 0);
    for (std::size_t channel = 0; channel < 4; ++channel) {
        // Sets one bin in each channel: indexes 100, 356, 612 and 868. The count of 6 equals 3
        // times 2, the two sizes given to make, so each channel accounts for the same number of
        // pixels.
        bins[channel * 256 + 100] = 6;
    }
    return PreviewHistogram::make(std::move(bins), 3, 2);
}

struct Rig {
    // The source lambda uses asked and answers through this, so the rig must not move and both
    // members are declared before the state.
    Rig()
        : ledger(DisplayResourceLedger::make(16)),
          state(
              executor,
              [this](AssetReadRequest request) -> Task<PreviewHistogramResult> {
                  // Logged before suspending, so an unanswered request is already counted.
                  asked.push_back(request.path);
                  co_return co_await answers[request.path];
              },
              ledger) {}
    // Runs the load up to its answer, or to its end when there is no path.
    SharedTask<void> load(std::optional<std::string> path,
                          std::optional<DisplayResourceOwner> owner = kOwner) {
        auto running = spawn(
            executor, state.load(path ? std::optional(requestFor(*path)) : std::nullopt, owner));
        executor.runUntilIdle();
        return running;
    }
    // On return the resumed load has run as far as it can, so a test may check the state at once.
    void answer(const std::string& path, PreviewHistogramResult result) {
        answers[path].resume(std::move(result));
        executor.runUntilIdle();
    }

    // A default argument needs a static here; each rig still has a ledger of its own.
    static inline const DisplayResourceOwner kOwner{ProjectID::random(), TabID::random()};
    ManualExecutor executor;
    std::map<std::string, OneShot<PreviewHistogramResult>> answers;
    std::vector<std::string> asked;
    std::shared_ptr<DisplayResourceLedger> ledger;
    PhotoHistogramState state;
};

TEST(PhotoHistogramState, HeldHistogramIsRegisteredAsItsBins) {
    Rig rig;
    auto load = rig.load("a.jpg");
    EXPECT_TRUE(rig.state.loading.value());
    const auto value = histogram();
    rig.answer("a.jpg", PreviewHistogramResult::available(value));
    EXPECT_TRUE(load.isDone());
    EXPECT_FALSE(rig.state.loading.value());
    ASSERT_TRUE(rig.state.heldHistogram.value());
    EXPECT_EQ(rig.state.heldHistogram.value()->value(), value);
    // Held as a copy, so it does not follow later changes; the check after the release asks the
    // ledger again.
    const auto resources = rig.ledger->resources();
    ASSERT_EQ(resources.size(), 1u);
    // The ledger keys a resource by the address of the histogram itself, so the entry can be
    // matched to the value shown.
    EXPECT_EQ(resources.begin()->first, value.get());
    EXPECT_EQ(resources.begin()->second.kind, "histogramBins");
    EXPECT_EQ(resources.begin()->second.bytes, 8192);
    // Nobody else holds the registration here, so releasing the state empties the ledger at once,
    // although the test still owns the histogram.
    rig.state.release();
    EXPECT_TRUE(rig.ledger->resources().empty());

    // No owner: shown, not registered.
    auto unowned = rig.load("b.jpg", std::nullopt);
    rig.answer("b.jpg", PreviewHistogramResult::available(histogram()));
    EXPECT_TRUE(rig.state.heldHistogram.value());
    EXPECT_TRUE(rig.ledger->resources().empty());
}

TEST(PhotoHistogramState, OutcomesAndStaleLoads) {
    {
        Rig rig;
        auto load = rig.load("a.jpg");
        // A failure keeps its message and leaves no histogram, while loading still ends.
        rig.answer("a.jpg", PreviewHistogramResult::unavailable("Photo preview is unavailable"));
        EXPECT_EQ(rig.state.error.value(), "Photo preview is unavailable");
        EXPECT_FALSE(rig.state.loading.value());
        EXPECT_FALSE(rig.state.heldHistogram.value());
    }
    {
        Rig rig;
        auto load = rig.load("a.jpg");
        // Cancellation is not reported as an error: the request stays and the message remains
        // unset.
        rig.answer("a.jpg", PreviewHistogramResult::cancelled());
        EXPECT_EQ(rig.state.request.value()->path, "a.jpg");
        EXPECT_EQ(rig.state.error.value(), std::nullopt);
        EXPECT_FALSE(rig.state.loading.value());
    }
    {
        Rig rig;
        auto first = rig.load("a.jpg");
        auto second = rig.load("b.jpg");
        rig.answer("b.jpg", PreviewHistogramResult::available(histogram()));
        // The superseded load fails last. Its error must not appear beside b's histogram.
        rig.answer("a.jpg", PreviewHistogramResult::unavailable("late"));
        EXPECT_EQ(rig.state.request.value()->path, "b.jpg");
        EXPECT_TRUE(rig.state.heldHistogram.value());
        EXPECT_EQ(rig.state.error.value(), std::nullopt);
    }
    {
        Rig rig;
        auto load = rig.load("a.jpg");
        rig.state.release();
        // Arrives after the release, so it is neither shown nor registered.
        rig.answer("a.jpg", PreviewHistogramResult::available(histogram()));
        EXPECT_EQ(rig.state.request.value(), std::nullopt);
        EXPECT_FALSE(rig.state.heldHistogram.value());
        EXPECT_TRUE(rig.ledger->resources().empty());
    }
    {
        Rig rig;
        // Without a request the load ends in its first run and the source is not called.
        auto load = rig.load(std::nullopt);
        EXPECT_TRUE(load.isDone());
        EXPECT_TRUE(rig.asked.empty());
        EXPECT_FALSE(rig.state.loading.value());
    }
}

} // namespace photo_histogram_state_test
} // namespace zorvik
