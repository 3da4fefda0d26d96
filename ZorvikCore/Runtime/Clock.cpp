#include "ZorvikCore/Runtime/Clock.h"

#include <ctime>

namespace zorvik {

ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

Sleep Clock::sleepUntil(TimePoint deadline) {
    return Sleep(*this, deadline);
}

Sleep Clock::sleep(Duration duration) {
    return Sleep(*this, now() + duration);
}

Sleep::~Sleep() {
    // Only reached with the wake unclaimed when the sleeping coroutine is
    // destroyed while suspended; then nothing may resume it any more.
    if (state_ && !state_->claimed.exchange(true)) {
        clock_.cancel(state_->timer);
    }
}

void Sleep::await_resume() const {
    if (cancelledBeforeStart_ || (state_ && state_->cancelled)) {
        throw CancellationError();
    }
}

void Sleep::signal(State& state) noexcept {
    if (state.phase.fetch_or(kTriggered) & kArmed) {
        state.executor->post(Job(state.task));
    }
}

void Sleep::StopHandler::operator()() const noexcept {
    if (!state->claimed.exchange(true)) {
        state->cancelled = true;
        state->clock->cancel(state->timer);
        signal(*state);
    }
}

bool Sleep::arm(std::coroutine_handle<> task, Executor& executor, const std::stop_token& token) {
    if (token.stop_requested()) {
        cancelledBeforeStart_ = true;
        return false;
    }
    if (deadline_ <= clock_.now()) {
        return false;
    }
    state_ = std::make_shared<State>();
    state_->task = task;
    state_->executor = &executor;
    state_->clock = &clock_;
    state_->timer = clock_.schedule(deadline_, [state = state_] {
        if (!state->claimed.exchange(true)) {
            signal(*state);
        }
    });
    // May run the handler at once, on this thread, if stop was requested
    // since the check above.
    onStop_.emplace(token, StopHandler{state_});
    // Whoever comes second, this or a trigger, resumes the task.
    return !(state_->phase.fetch_or(kArmed) & kTriggered);
}

} // namespace zorvik
