/*
 * Runs a project's decisions and undos one after another in the order they were admitted. admit()
 * counts the mutation, queues its link behind the last one and starts linked(), which waits for
 * its turn, runs the body and marks the end. A link's passed_ lets the next link start, while its
 * end_ releases a later decision on the same photo. keys_ keeps the decisions that can still be
 * taken back, and the queries for undo read it.
 */
#include "ZorvikApp/Stores/ProjectDecisionChain.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zorvik::app {

void ProjectDecisionChain::Link::park(OneShot<> wake) {
    wake_ = std::move(wake);
    parked_ = true;
    passed_.resume();
    // The list is swapped out first, so a waiter that registers again while being resumed goes
    // into a fresh list and does not disturb this loop.
    for (const OneShot<>& waiter : std::exchange(restWaiters_, {})) {
        waiter.resume();
    }
}

OneShot<> ProjectDecisionChain::Link::nextRest() {
    OneShot<> waiter;
    // Already at rest: the waiter is resumed in advance, so awaiting it returns at once.
    if (ended_ || parked_) {
        waiter.resume();
    } else {
        restWaiters_.push_back(waiter);
    }
    return waiter;
}

ProjectDecisionChain::ProjectDecisionChain(Published<std::int64_t>& pending, StartTask start,
                                           IsOpen open)
    : pending_(pending), start_(std::move(start)), open_(std::move(open)) {}

Task<void> ProjectDecisionChain::run(Task<void> body) {
    co_await admit(std::make_shared<Link>(std::nullopt), std::move(body), std::nullopt);
}

Task<void> ProjectDecisionChain::run(Task<void> body, Task<void> after) {
    co_await admit(std::make_shared<Link>(std::nullopt), std::move(body), std::move(after));
}

Task<void> ProjectDecisionChain::run(std::shared_ptr<Link> link, Task<void> body,
                                     Task<void> after) {
    co_await admit(std::move(link), std::move(body), std::move(after));
}

Task<void> ProjectDecisionChain::run(std::shared_ptr<Link> link, Task<void> body) {
    co_await admit(std::move(link), std::move(body), std::nullopt);
}

Task<void> ProjectDecisionChain::admit(std::shared_ptr<Link> link, Task<void> body,
                                       std::optional<Task<void>> after) {
    // Checked before anything is counted or linked, so a refused mutation leaves no trace in the
    // chain.
    if (!open_() || !admitting_) {
        throw ProjectError::conflict("Project is closing");
    }
    pending_ = pending_.value() + 1;
    link->order_ = ++admitted_;
    const std::shared_ptr<Link> previous = std::exchange(last_, link);
    // For decisions on photos P, Q, P the third link gets the second as `previous` and the first
    // as `samePhoto`. An undo has no group and so enters neither lastOnPhoto_ nor keys_.
    std::shared_ptr<Link> samePhoto;
    const bool decision = link->group().has_value();
    if (decision) {
        std::shared_ptr<Link>& onPhoto = lastOnPhoto_[*link->group()];
        samePhoto = std::exchange(onPhoto, link);
        keys_.push_back(link);
    }
    const SharedTask<void> mutation = start_(linked(previous, samePhoto, link, std::move(body)));
    std::exception_ptr failure;
    try {
        co_await mutation;
    } catch (...) {
        failure = std::current_exception();
    }
    // Resumed here rather than where the body ends, so that its caller goes
    // on before the next link starts.
    link->passed_.resume();
    if (!failure && after) {
        try {
            co_await std::move(*after);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (decision) {
        const auto onPhoto = lastOnPhoto_.find(*link->group());
        // A later decision on the photo may have taken this place already; erasing it would let
        // the next one start without waiting for it.
        if (onPhoto != lastOnPhoto_.end() && onPhoto->second == link) {
            lastOnPhoto_.erase(onPhoto);
        }
    }
    // What no undo can take back any more needs no place in the key order.
    std::erase_if(keys_, [](const std::shared_ptr<Link>& key) { return !live(*key); });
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

// Waits for the previous link to pass, then for the photo's earlier decision to end. If P's first
// decision is parked, a second on P waits for its end, while one on Q behind them goes ahead.
Task<void> ProjectDecisionChain::linked(std::shared_ptr<Link> previous,
                                        std::shared_ptr<Link> samePhoto, std::shared_ptr<Link> link,
                                        Task<void> body) {
    std::exception_ptr failure;
    try {
        if (previous) {
            co_await previous->passed_;
        }
        if (samePhoto && !samePhoto->ended_) {
            // Waits in key order behind the photo's earlier decision; the
            // keys on other photos behind this one need not.
            link->parked_ = true;
            link->passed_.resume();
            co_await samePhoto->end_;
            link->parked_ = false;
        }
        // The project may have closed during the waits above, so admission alone is not enough.
        if (!open_()) {
            throw ProjectError::conflict("Project is closed");
        }
        if (!link->withdrawn_) {
            co_await std::move(body);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after a failure too; otherwise a decision waiting on end_ would never wake.
    ended(*link);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ProjectDecisionChain::ended(Link& link) {
    link.ended_ = true;
    link.parked_ = false;
    link.end_.resume();
    for (const OneShot<>& waiter : std::exchange(link.restWaiters_, {})) {
        waiter.resume();
    }
}

// Whether an undo could still take the decision back: it has not ended, or it ended with something
// stored. One that ended without storing changed nothing and does not count.
bool ProjectDecisionChain::live(const Link& link) {
    if (link.withdrawn_ || link.takenBack_) {
        return false;
    }
    return !link.ended_ || link.storedSerial_.has_value();
}

Task<void> ProjectDecisionChain::idle() {
    if (pending_.value() == 0) {
        co_return;
    }
    const OneShot<> waiter;
    waiters_.push_back(waiter);
    co_await waiter;
}

bool ProjectDecisionChain::waitsForFiles() const {
    return std::any_of(keys_.begin(), keys_.end(), [](const std::shared_ptr<Link>& key) {
        return !key->ended_ && key->parked_;
    });
}

Task<void> ProjectDecisionChain::rested() {
    // Searches again after each wait, since other links may have been admitted or started moving
    // meanwhile.
    for (;;) {
        const auto moving =
            std::find_if(keys_.begin(), keys_.end(), [](const std::shared_ptr<Link>& key) {
                return !key->ended_ && !key->parked_;
            });
        if (moving == keys_.end()) {
            co_return;
        }
        // Kept: the key list changes while it is awaited.
        const std::shared_ptr<Link> link = *moving;
        co_await link->nextRest();
    }
}

std::shared_ptr<ProjectDecisionChain::Link>
ProjectDecisionChain::newestLive(const Link& undo) const {
    // Walks from the newest key back. With live keys of order 3, 4 and 6, an undo of order 5 gets
    // 4, as 6 was asked for after it.
    for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
        if ((*key)->order_ < undo.order_ && live(**key)) {
            return *key;
        }
    }
    return nullptr;
}

bool ProjectDecisionChain::storedAfter(const Link& link) const {
    if (!link.storedSerial_) {
        return false;
    }
    // Compares the order of storing, not of keys: if `link` has serial 4 and an earlier key was
    // stored later with serial 5, the answer is true.
    return std::any_of(keys_.begin(), keys_.end(), [&link](const std::shared_ptr<Link>& key) {
        return live(*key) && key->storedSerial_ && *key->storedSerial_ > *link.storedSerial_;
    });
}

std::vector<OperationID> ProjectDecisionChain::keyedLaterStored(const Link& link) const {
    std::vector<OperationID> operations;
    for (const std::shared_ptr<Link>& key : keys_) {
        if (key->order_ > link.order_ && live(*key) && key->operation_) {
            operations.push_back(*key->operation_);
        }
    }
    return operations;
}

void ProjectDecisionChain::withdraw(Link& link) {
    link.withdrawn_ = true;
    // Only a link that has parked has something to wake. One waiting behind an earlier decision on
    // its photo finds the flag in linked() and skips its body.
    if (link.wake_) {
        link.wake_->resume();
    }
}

void ProjectDecisionChain::takenBack(const GroupID& group) {
    for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
        // A decision that still waits is skipped: it has stored nothing, and withdraw() is the way
        // to take it back.
        if ((*key)->group() == group && (*key)->ended_ && live(**key)) {
            (*key)->takenBack_ = true;
            return;
        }
    }
}

} // namespace zorvik::app
