/*
 * Steps one tab through its phases and hands back the effect its owner must carry out. A
 * background stay leads from inactive through suspending to suspended, and coming forward leads
 * through restoring to active. Each completion must match both the phase and the generation handed
 * out with its effect, so a result overtaken by a newer transition changes nothing.
 */
#include "ZorvikCore/ProjectModel/TabSuspensionState.h"

namespace zorvik {

TabSuspensionState TabSuspensionState::startingAt(std::uint64_t generation) {
    TabSuspensionState state;
    state.generation_ = generation;
    return state;
}

TabSuspensionState::Effect TabSuspensionState::foreground(bool isForeground, double now) {
    switch (phase_) {
    case Phase::active:
    case Phase::restoring:
        if (isForeground) {
            return Effect::none();
        }
        // Makes a restoration still under way stale: started under generation 5, its completion is
        // refused once this raises it to 6.
        advance();
        inactiveSince_ = now;
        phase_ = Phase::inactive;
        return Effect::deactivate();
    case Phase::inactive:
    case Phase::suspending:
    case Phase::suspended:
        if (!isForeground) {
            return Effect::none();
        }
        inactiveSince_.reset();
        phase_ = Phase::restoring;
        return Effect::restore(advance());
    case Phase::closed:
        return Effect::none();
    }
    return Effect::none();
}

TabSuspensionState::Effect TabSuspensionState::tick(double now, bool memoryPressure) {
    if (phase_ != Phase::inactive || !inactiveSince_) {
        return Effect::none();
    }
    // Written so that a NaN difference never qualifies.
    if (!memoryPressure && !(now - *inactiveSince_ >= inactivityLimit)) {
        return Effect::none();
    }
    // Leaving inactive here means later ticks return none, so one background stay asks for one
    // suspension.
    phase_ = Phase::suspending;
    snapshotSaved_.reset();
    return Effect::saveAndSuspend(advance());
}

bool TabSuspensionState::finishSuspension(std::uint64_t generation, bool saved) {
    if (phase_ != Phase::suspending || generation != generation_) {
        return false;
    }
    phase_ = Phase::suspended;
    snapshotSaved_ = saved;
    return true;
}

bool TabSuspensionState::finishRestoration(std::uint64_t generation) {
    if (phase_ != Phase::restoring || generation != generation_) {
        return false;
    }
    phase_ = Phase::active;
    return true;
}

TabSuspensionState::Effect TabSuspensionState::close() {
    if (phase_ == Phase::closed) {
        return Effect::none();
    }
    advance();
    inactiveSince_.reset();
    phase_ = Phase::closed;
    return Effect::close();
}

} // namespace zorvik
