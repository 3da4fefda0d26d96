#include "ZorvikApp/Stores/ProjectDecisionChain.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <exception>
#include <utility>

namespace zorvik::app {

ProjectDecisionChain::ProjectDecisionChain(Published<std::int64_t>& pending, StartTask start,
                                           IsOpen open)
    : pending_(pending), start_(std::move(start)), open_(std::move(open)) {}

Task<void> ProjectDecisionChain::run(Task<void> body) {
    co_await admit(std::move(body), std::nullopt);
}

Task<void> ProjectDecisionChain::run(Task<void> body, Task<void> after) {
    co_await admit(std::move(body), std::move(after));
}

Task<void> ProjectDecisionChain::admit(Task<void> body, std::optional<Task<void>> after) {
    if (!open_() || !admitting_) {
        throw ProjectError::conflict("Project is closing");
    }
    pending_ = pending_.value() + 1;
    const SharedTask<void> predecessor = last_;
    const SharedTask<void> mutation = start_(afterPredecessor(predecessor, std::move(body)));
    last_ = mutation;
    std::exception_ptr failure;
    try {
        co_await mutation;
        if (after) {
            co_await std::move(*after);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    pending_ = pending_.value() - 1;
    if (pending_.value() == 0) {
        for (const OneShot<>& waiter : std::exchange(waiters_, {})) {
            waiter.resume();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<void> ProjectDecisionChain::afterPredecessor(SharedTask<void> predecessor, Task<void> body) {
    if (predecessor) {
        try {
            co_await predecessor;
        } catch (...) {
            // Its caller has it; this mutation goes on regardless.
        }
    }
    if (!open_()) {
        throw ProjectError::conflict("Project is closed");
    }
    co_await std::move(body);
}

Task<void> ProjectDecisionChain::idle() {
    if (pending_.value() == 0) {
        co_return;
    }
    const OneShot<> waiter;
    waiters_.push_back(waiter);
    co_await waiter;
}

} // namespace zorvik::app
