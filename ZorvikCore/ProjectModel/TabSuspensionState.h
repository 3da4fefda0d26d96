#pragma once

#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <cstdint>
#include <optional>

namespace zorvik {

// When a background tab is saved and its browser released, and when it is
// connected again. The state machine performs nothing: each operation
// changes the state and returns what the owner must do. Asynchronous work
// the owner starts for an effect carries the generation the effect named;
// a completion with any other generation is stale and refused.
//
// The owner (one per tab, on the main thread) calls foreground() whenever
// focus or activity changes, tick() at those moments, at least once a second
// and on memory-pressure warnings, performs the effects, reports completions,
// and calls close() when the tab or its window closes. `closed` is final.
//
// A plain value, equal when all four fields are equal; changed only through
// its operations. An operation that returns Effect::none() or false changes
// nothing.
class TabSuspensionState {
public:
    enum class Phase { active, inactive, suspending, suspended, restoring, closed };

    // What the owner does after an operation.
    struct Effect {
        enum class Kind {
            // Save the window's session, call finishSuspension(generation,
            // saved), release the browser only when that returns true.
            saveAndSuspend,
            // Reconnect the browser, then call finishRestoration(generation).
            restore,
            none,
            // Drop what only a visible tab needs (presentation subscription,
            // cached layouts), keep the browser.
            deactivate,
            // Release the browser for good.
            close,
        };

        Kind kind = Kind::none;
        // Set for saveAndSuspend and restore; 0 for the other kinds.
        std::uint64_t generation = 0;

        static Effect saveAndSuspend(std::uint64_t generation) {
            return {Kind::saveAndSuspend, generation};
        }
        static Effect restore(std::uint64_t generation) { return {Kind::restore, generation}; }
        static Effect none() { return {Kind::none, 0}; }
        static Effect deactivate() { return {Kind::deactivate, 0}; }
        static Effect close() { return {Kind::close, 0}; }

        friend bool operator==(const Effect&, const Effect&) = default;
    };

    // Seconds a tab stays in the background before it is suspended.
    static constexpr double inactivityLimit = 60;

    // Active, generation 0, both optionals absent.
    TabSuspensionState() = default;

    // An active state whose generation starts at `generation`: lets tests
    // reach the wrap from the largest value to 0.
    static TabSuspensionState startingAt(std::uint64_t generation);

    Phase phase() const noexcept { return phase_; }
    // Rises by 1 (wrapping to 0 after the largest value) on every transition
    // that starts or abandons asynchronous work.
    std::uint64_t generation() const noexcept { return generation_; }
    // When the tab went to the background (seconds on the owner's clock);
    // absent while foreground or closed.
    std::optional<double> inactiveSince() const noexcept { return inactiveSince_; }
    // Whether the last suspension saved the session before the browser went;
    // absent before the first and while one is under way.
    std::optional<bool> snapshotSaved() const noexcept { return snapshotSaved_; }

    // The tab became (isForeground) or stopped being the foreground tab at
    // `now` seconds. Going back from active or restoring: deactivate. Coming
    // forward from inactive, suspending or suspended: restore(g).
    Effect foreground(bool isForeground, double now);

    // An inactive tab whose background stay reached 60 s (now − since ≥ 60;
    // NaN never qualifies), or any inactive tab under memory pressure:
    // saveAndSuspend(g). Every other phase: none.
    Effect tick(double now, bool memoryPressure);

    // Completion of saveAndSuspend(g): accepted (true) only while suspending
    // under generation g; the tab is then suspended with `saved` recorded.
    bool finishSuspension(std::uint64_t generation, bool saved);

    // Completion of restore(g): accepted only while restoring under g.
    bool finishRestoration(std::uint64_t generation);

    // Any phase but closed: close. Closed: none.
    Effect close();

    friend bool operator==(const TabSuspensionState&, const TabSuspensionState&) = default;

private:
    std::uint64_t advance() noexcept { return ++generation_; }

    Phase phase_ = Phase::active;
    std::uint64_t generation_ = 0;
    std::optional<double> inactiveSince_;
    std::optional<bool> snapshotSaved_;
};

// The phase's text form is its case name.
template <>
struct RawEnumTexts<TabSuspensionState::Phase> {
    using Phase = TabSuspensionState::Phase;
    static constexpr std::array cases{
        RawCase<Phase>{Phase::active, "active"},
        RawCase<Phase>{Phase::inactive, "inactive"},
        RawCase<Phase>{Phase::suspending, "suspending"},
        RawCase<Phase>{Phase::suspended, "suspended"},
        RawCase<Phase>{Phase::restoring, "restoring"},
        RawCase<Phase>{Phase::closed, "closed"},
    };
};

} // namespace zorvik
