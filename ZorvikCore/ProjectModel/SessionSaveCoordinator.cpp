#include "ZorvikCore/ProjectModel/SessionSaveCoordinator.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SystemClock.h"
#include "ZorvikCore/Runtime/UnhandledError.h"

#include <cassert>
#include <exception>
#include <limits>
#include <utility>

namespace zorvik {
namespace {

// The store refused the snapshot itself (too large, say), not the writing of
// it: saving the same snapshot again can only fail again.
bool refusedAsInvalid(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectError& failure) {
        return failure.kind() == ProjectError::Kind::invalid;
    } catch (...) {
        return false;
    }
}

Task<void> sleepUntil(Clock& clock, Clock::TimePoint deadline) {
    co_await clock.sleepUntil(deadline);
}

Task<void> failed(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

} // namespace

SessionSaveCoordinator::DelayFunction
SessionSaveCoordinator::sleepingDelay(Clock& clock, Clock::Duration interval) {
    // Not a coroutine itself: the deadline is read now, at the submission,
    // not when the returned task first runs.
    return [&clock, interval]() -> Task<void> {
        return sleepUntil(clock, clock.now() + interval);
    };
}

std::shared_ptr<SessionSaveCoordinator>
SessionSaveCoordinator::create(Executor& base, ProjectID projectID, SaveFunction save,
                               DelayFunction delay, ErrorReporter reportError) {
    return std::shared_ptr<SessionSaveCoordinator>(new SessionSaveCoordinator(
        base, std::move(projectID), std::move(save), std::move(delay), std::move(reportError)));
}

std::shared_ptr<SessionSaveCoordinator> SessionSaveCoordinator::create(Executor& base,
                                                                       ProjectID projectID,
                                                                       SaveFunction save,
                                                                       ErrorReporter reportError) {
    return create(base, std::move(projectID), std::move(save), sleepingDelay(SystemClock::shared()),
                  std::move(reportError));
}

SessionSaveCoordinator::SessionSaveCoordinator(Executor& base, ProjectID projectID,
                                               SaveFunction save, DelayFunction delay,
                                               ErrorReporter reportError)
    : Actor(base), projectID_(std::move(projectID)), save_(std::move(save)),
      delay_(std::move(delay)), reportError_(std::move(reportError)) {
    assert(save_ && delay_ && reportError_);
}

SessionSaveCoordinator::~SessionSaveCoordinator() = default;

Task<SessionSaveStatus> SessionSaveCoordinator::status() {
    return perform([this] {
        return SessionSaveStatus{pending_.has_value() || flight_.has_value(), flight_.has_value(),
                                 lastRevision_, lastError_};
    });
}

Task<void> SessionSaveCoordinator::submit(WindowSessionSnapshot snapshot) {
    co_await onStrand();
    snapshot.validate(projectID_);
    if (generation_ == std::numeric_limits<std::int64_t>::max()) {
        throw ProjectError::invalid("Session generation exhausted");
    }
    ++generation_;
    // The newest snapshot wins: an older pending one is dropped unsaved.
    pending_ = Pending{std::move(snapshot), generation_};
    // A running deadline is not restarted, so the first change of a burst is
    // saved at most one interval (plus save time) late.
    if (!deadline_) {
        // The delay is asked for here, so its interval runs from this
        // submission even when the debounce task starts late; a delay
        // function that throws fails the debounce, as a failing wait would.
        Task<void> delay = [this] {
            try {
                return delay_();
            } catch (...) {
                return failed(std::current_exception());
            }
        }();
        deadline_ = spawn(strand(), debounce(shared_from_this(), std::move(delay)));
    }
}

Task<void> SessionSaveCoordinator::flush() {
    co_await onStrand();
    // When the debounce task itself flushes, this cancels that task; nothing
    // below tests for cancellation, so the flush still runs to its end.
    if (deadline_) {
        deadline_->cancel();
        deadline_.reset();
    }
    for (;;) {
        if (!pending_ && !flight_) {
            co_return;
        }
        if (!flight_) {
            Pending next = std::move(*pending_);
            pending_.reset();
            WindowSessionSnapshot snapshot = next.snapshot;
            SharedTask<std::int64_t> task =
                spawn(strand(), runSave(shared_from_this(), std::move(snapshot)));
            flight_ = Flight{std::move(next), std::move(task)};
        }
        const std::int64_t awaited = flight_->pending.generation;
        const SharedTask<std::int64_t> task = flight_->task;

        std::int64_t revision = 0;
        std::exception_ptr failure;
        try {
            // Other calls run meanwhile: submissions replace `pending_`,
            // another flush may wait on this same flight.
            revision = co_await task;
        } catch (...) {
            failure = std::current_exception();
        }

        // Exactly one of the flushes waiting on a flight records its outcome:
        // the first to resume while that flight is still current.
        const bool current = flight_ && flight_->pending.generation == awaited;
        if (!failure) {
            if (current) {
                lastRevision_ = revision;
                lastError_.reset();
                flight_.reset();
            }
            continue;
        }
        if (!current) {
            // Another flush recorded this failure and restored the snapshot;
            // this one writes it again.
            continue;
        }
        Pending failed = std::move(flight_->pending);
        flight_.reset();
        // A snapshot the store refused as it is would be refused again by
        // every later flush: it is dropped, and only its error stays.
        if (!pending_ && !refusedAsInvalid(failure)) {
            pending_ = std::move(failed);
        }
        lastError_ = errorDescription(failure);
        std::rethrow_exception(failure);
    }
}

Task<void> SessionSaveCoordinator::setGenerationForTesting(std::int64_t generation) {
    return perform([this, generation] { generation_ = generation; });
}

Task<std::int64_t> SessionSaveCoordinator::runSave(std::shared_ptr<SessionSaveCoordinator> self,
                                                   WindowSessionSnapshot snapshot) {
    co_return co_await self->save_(std::move(snapshot));
}

Task<void> SessionSaveCoordinator::debounce(std::shared_ptr<SessionSaveCoordinator> self,
                                            Task<void> delay) {
    const std::stop_token stop = co_await this_task::stopToken();
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        co_await std::move(delay);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await self->onStrand();
    if (cancelled || failure) {
        // A delay that failed saves nothing, but it must not leave the
        // deadline armed: later submissions would then start no debounce and
        // stay unsaved until an explicit flush. While this task has not been
        // cancelled, the deadline is still its own (only flush clears a
        // deadline, and it cancels it in doing so).
        if (!stop.stop_requested()) {
            self->deadline_.reset();
        }
        if (failure) {
            co_await self->report(errorDescription(failure));
        }
        co_return;
    }
    if (stop.stop_requested()) {
        co_return;
    }
    try {
        co_await self->flush();
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await self->report(errorDescription(failure));
    }
}

Task<void> SessionSaveCoordinator::report(std::string text) {
    // A task of its own: the debounce task's stop token is stopped once its
    // flush has begun, and the reporter must not take that for its own
    // cancellation.
    try {
        co_await spawn(strand(), reportError_(std::move(text)));
    } catch (...) {
        reportUnhandledError(std::current_exception(), "Session save error report failed");
    }
}

} // namespace zorvik
