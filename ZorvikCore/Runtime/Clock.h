#pragma once

#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace zorvik {

// The continuous clock: CLOCK_BOOTTIME, which keeps counting while the
// machine sleeps (so a 0.45 s debounce that spans a suspend has expired on
// wake). A std::chrono clock; its epoch is the boot.
struct ContinuousClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

using TimerId = std::uint64_t;

class Sleep;

// Time as the core sees it, injectable: SystemClock in the program,
// FakeClock in tests. Services take a Clock& and never read time otherwise.
//
// All members are thread-safe.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = ContinuousClock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Runs `fire` once, at or after `deadline`, on a thread of the clock's
    // choosing (a SystemClock's timer thread; the thread advancing a
    // FakeClock), unless cancel() removes it first. `fire` must be short and
    // must not block: normally it posts to an executor. Timers fire in
    // deadline order, equal deadlines in the order they were scheduled.
    virtual TimerId schedule(TimePoint deadline, Job fire) = 0;

    // Removes a timer that has not fired; false when it fired already (or is
    // firing), or never existed.
    virtual bool cancel(TimerId timer) = 0;

    // `co_await clock.sleep(d)` / `co_await clock.sleepUntil(t)`: suspends
    // the task until the time has come, then resumes it on its executor.
    // When the task's stop token is (or becomes) stopped, the timer is
    // removed and CancellationError is thrown at once, without waiting for
    // the deadline. A deadline already past continues without suspending.
    Sleep sleepUntil(TimePoint deadline);
    Sleep sleep(Duration duration);

protected:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
};

// The awaitable of Clock::sleep; use it only as `co_await clock.sleep(...)`.
class [[nodiscard]] Sleep {
public:
    Sleep(Clock& clock, Clock::TimePoint deadline) noexcept : clock_(clock), deadline_(deadline) {}
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;
    ~Sleep();

    bool await_ready() const noexcept { return false; }

    template <detail::RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) {
        return arm(self, *self.promise().executor(), self.promise().stopToken());
    }

    void await_resume() const;

private:
    // Shared by the timer and the stop handler, either of which may outlive
    // this awaiter by a moment.
    struct State {
        std::coroutine_handle<> task;
        Executor* executor = nullptr;
        Clock* clock = nullptr;
        TimerId timer = 0;
        // Exactly one of timer, stop handler and destructor claims the wake.
        std::atomic<bool> claimed{false};
        // Set by whoever claimed through cancellation, before it signals.
        bool cancelled = false;
        // kArmed once arm() has finished; kTriggered once the wake is due.
        // Whoever sets the second bit resumes the task.
        std::atomic<unsigned> phase{0};
    };
    static constexpr unsigned kArmed = 1;
    static constexpr unsigned kTriggered = 2;

    struct StopHandler {
        std::shared_ptr<State> state;
        void operator()() const noexcept;
    };

    static void signal(State& state) noexcept;
    bool arm(std::coroutine_handle<> task, Executor& executor, const std::stop_token& token);

    Clock& clock_;
    Clock::TimePoint deadline_;
    bool cancelledBeforeStart_ = false;
    std::shared_ptr<State> state_;
    std::optional<std::stop_callback<StopHandler>> onStop_;
};

} // namespace zorvik
