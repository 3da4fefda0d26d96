/*
 * Checks the state machine that decides when a background tab saves and releases its browser and
 * when it gets it back. Each test passes times in by hand, so no clock runs, and compares the
 * returned Effect, which tells the owner what to do next. Starting a suspension or restoration
 * hands out a generation number, and the owner passes it back to finishSuspension or
 * finishRestoration. A completion counts only while that number is current and the matching phase
 * is still running, so late work cannot disturb a tab that has moved on.
 */
#include "ZorvikCore/ProjectModel/TabSuspensionState.h"

#include <gtest/gtest.h>

#include <limits>

namespace zorvik {
namespace {

using Effect = TabSuspensionState::Effect;
using Phase = TabSuspensionState::Phase;

TEST(TabSuspensionState, NewTabIsActive) {
    TabSuspensionState state;
    EXPECT_EQ(state.phase(), Phase::active);
    EXPECT_EQ(state.generation(), 0u);
    EXPECT_FALSE(state.inactiveSince());
    EXPECT_FALSE(state.snapshotSaved());
    EXPECT_EQ(state.foreground(true, 5), Effect::none());
    // Comparing the whole state shows that bringing an active tab forward leaves no trace: the
    // time 5 is not kept and the generation does not move.
    EXPECT_EQ(state, TabSuspensionState{});
}

TEST(TabSuspensionState, BackgroundTabIsSuspendedAfterSixtySeconds) {
    TabSuspensionState state;
    EXPECT_EQ(state.foreground(false, 10), Effect::deactivate());
    EXPECT_EQ(state.phase(), Phase::inactive);
    EXPECT_EQ(state.generation(), 1u);
    EXPECT_EQ(state.inactiveSince(), 10);
    EXPECT_EQ(state.foreground(false, 20), Effect::none()) << "already in the background";

    EXPECT_EQ(state.tick(69.9, false), Effect::none());
    // The wait counts from time 10 and includes its end: 69.9 is 59.9 seconds in and does nothing,
    // 70 is exactly 60. Entering the suspending phase raises the generation from 1 to 2.
    EXPECT_EQ(state.tick(70, false), Effect::saveAndSuspend(2));
    EXPECT_EQ(state.phase(), Phase::suspending);
    EXPECT_EQ(state.inactiveSince(), 10) << "kept while suspending";
    EXPECT_EQ(state.tick(200, true), Effect::none()) << "saved and released once per stay";

    EXPECT_FALSE(state.finishSuspension(1, true)) << "stale generation";
    EXPECT_EQ(state.phase(), Phase::suspending);
    // A failed save still ends in suspended; the failure is only recorded, in snapshotSaved.
    EXPECT_TRUE(state.finishSuspension(2, false));
    EXPECT_EQ(state.phase(), Phase::suspended);
    EXPECT_EQ(state.snapshotSaved(), false);
    EXPECT_FALSE(state.finishSuspension(2, true)) << "only once";
    EXPECT_EQ(state.tick(500, true), Effect::none());
}

TEST(TabSuspensionState, MemoryPressureSuspendsAtOnce) {
    TabSuspensionState state;
    state.foreground(false, 10);
    // Only one second has passed, so the pressure flag alone waives the 60-second wait.
    EXPECT_EQ(state.tick(11, true), Effect::saveAndSuspend(2));
    EXPECT_EQ(state.tick(12, true), Effect::none());

    TabSuspensionState foreground;
    EXPECT_EQ(foreground.tick(1000, true), Effect::none()) << "only background tabs";
}

TEST(TabSuspensionState, TimeThatIsNotANumberNeverQualifies) {
    TabSuspensionState state;
    // Elapsed time computed from NaN is NaN and never compares as long enough, so the timed route
    // stays shut; memory pressure needs no time and still works.
    state.foreground(false, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(state.tick(1e9, false), Effect::none());
    EXPECT_EQ(state.tick(1e9, true), Effect::saveAndSuspend(2));
}

TEST(TabSuspensionState, ComingForwardRestoresAndRefusesLateCompletions) {
    // Forward while suspended.
    TabSuspensionState suspended;
    suspended.foreground(false, 0);
    suspended.tick(60, false);
    ASSERT_TRUE(suspended.finishSuspension(2, true));
    EXPECT_EQ(suspended.foreground(true, 61), Effect::restore(3));
    EXPECT_EQ(suspended.phase(), Phase::restoring);
    EXPECT_FALSE(suspended.inactiveSince());
    EXPECT_EQ(suspended.snapshotSaved(), true) << "the last suspension's outcome stays";
    // Neither the older number 2 nor the not yet issued 4 is accepted: the generation must match
    // exactly, not merely be recent enough.
    EXPECT_FALSE(suspended.finishRestoration(2));
    EXPECT_FALSE(suspended.finishRestoration(4));
    EXPECT_TRUE(suspended.finishRestoration(3));
    EXPECT_EQ(suspended.phase(), Phase::active);

    // Forward while the suspension still runs: its completion is refused, so
    // the owner keeps the browser.
    TabSuspensionState suspending;
    suspending.foreground(false, 0);
    ASSERT_EQ(suspending.tick(0, true), Effect::saveAndSuspend(2));
    EXPECT_EQ(suspending.foreground(true, 1), Effect::restore(3));
    EXPECT_FALSE(suspending.finishSuspension(2, true));
    EXPECT_EQ(suspending.phase(), Phase::restoring);

    // Back again while restoring: inactive, the restoration's completion refused.
    EXPECT_EQ(suspending.foreground(false, 5), Effect::deactivate());
    EXPECT_EQ(suspending.phase(), Phase::inactive);
    EXPECT_EQ(suspending.generation(), 4u);
    EXPECT_EQ(suspending.inactiveSince(), 5);
    EXPECT_FALSE(suspending.finishRestoration(3));

    // Forward from inactive before any suspension.
    TabSuspensionState inactive;
    inactive.foreground(false, 0);
    // Nothing was suspended here, yet leaving inactive still goes through restoring, with
    // generation 2 after the 1 from deactivation.
    EXPECT_EQ(inactive.foreground(true, 3), Effect::restore(2));
    EXPECT_EQ(inactive.foreground(true, 4), Effect::none()) << "restoring counts as foreground";
}

TEST(TabSuspensionState, ClosedIsFinal) {
    TabSuspensionState state;
    state.foreground(false, 0);
    EXPECT_EQ(state.close(), Effect::close());
    EXPECT_EQ(state.phase(), Phase::closed);
    EXPECT_EQ(state.generation(), 2u);
    EXPECT_FALSE(state.inactiveSince());
    const TabSuspensionState closed = state;

    EXPECT_EQ(state.close(), Effect::none());
    EXPECT_EQ(state.foreground(true, 1), Effect::none());
    EXPECT_EQ(state.foreground(false, 1), Effect::none());
    EXPECT_EQ(state.tick(1000, true), Effect::none());
    // 2 is the current generation, so it is the closed phase that refuses these two completions,
    // not a stale number.
    EXPECT_FALSE(state.finishSuspension(2, true));
    EXPECT_FALSE(state.finishRestoration(2));
    EXPECT_EQ(state, closed);

    // A suspending tab that closes refuses its late completion.
    TabSuspensionState suspending;
    suspending.foreground(false, 0);
    suspending.tick(0, true);
    EXPECT_EQ(suspending.close(), Effect::close());
    EXPECT_FALSE(suspending.finishSuspension(2, true));
}

TEST(TabSuspensionState, GenerationWrapsToZero) {
    // The step past the largest value gives 0 and the next gives 1, so a smaller generation may be
    // the newer one and ordering must not be relied on.
    TabSuspensionState state =
        TabSuspensionState::startingAt(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(state.foreground(false, 0), Effect::deactivate());
    EXPECT_EQ(state.generation(), 0u);
    EXPECT_EQ(state.tick(0, true), Effect::saveAndSuspend(1));
}

TEST(TabSuspensionState, PhaseText) {
    for (const Phase phase : allCases<Phase>()) {
        EXPECT_EQ(fromRawValue<Phase>(rawValue(phase)), phase);
    }
    EXPECT_EQ(rawValue(Phase::suspending), "suspending");
    // Parsing is case-sensitive, so a capital letter makes the text unknown.
    EXPECT_EQ(fromRawValue<Phase>("Suspended"), std::nullopt);
    EXPECT_EQ(fromRawValue<Phase>("asleep"), std::nullopt);
}

} // namespace
} // namespace zorvik
