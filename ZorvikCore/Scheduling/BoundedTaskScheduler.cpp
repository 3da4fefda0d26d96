/*
 * Hands out a limited number of running slots to requests whose keys and trees do not conflict.
 * admit() moves the caller onto the strand, where acquire() either takes a slot directly or queues
 * an entry and waits on its continuation. Releasing a slot and cancelling a waiting entry both end
 * in drain(), since either can make another entry eligible. The queue and the active map need no
 * lock because they are used on the strand only.
 */
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace zorvik {

namespace {

const char* const invalidContext = "Invalid request context";

// Merge walk over two sorted sets: the smaller key cannot occur in the rest of the other set, so
// its side advances. For {a, c} and {b, c}, a is skipped, then b, and c matches.
bool sharesKey(const std::set<std::string>& a, const std::set<std::string>& b) {
    auto first = a.begin();
    auto second = b.begin();
    while (first != a.end() && second != b.end()) {
        if (*first < *second) {
            ++first;
        } else if (*second < *first) {
            ++second;
        } else {
            return true;
        }
    }
    return false;
}

// Tree accesses have no order to merge by, so pairs are tried until one conflicts.
bool treesConflict(const std::vector<FileTreeAccess>& a, const std::vector<FileTreeAccess>& b) {
    return std::any_of(a.begin(), a.end(), [&b](const FileTreeAccess& first) {
        return std::any_of(b.begin(), b.end(), [&first](const FileTreeAccess& second) {
            return first.conflicts(second);
        });
    });
}

} // namespace

BoundedTaskScheduler::BoundedTaskScheduler(Executor& base, int maximumConcurrent,
                                           int maximumWaiting)
    : Actor(base), maximumConcurrent_(maximumConcurrent), maximumWaiting_(maximumWaiting) {
    // Also keeps negative values away from the casts to std::size_t further down, which would turn
    // them into huge limits. A maximumWaiting of 0 is valid: a request then starts at once or is
    // refused.
    if (maximumConcurrent < 1 || maximumConcurrent > maximumConcurrentLimit || maximumWaiting < 0 ||
        maximumWaiting > maximumWaitingLimit) {
        throw ProjectError::invalid("Invalid task scheduler limits");
    }
}

Task<SchedulerSnapshot> BoundedTaskScheduler::snapshot() {
    return perform([this] {
        SchedulerSnapshot result;
        result.active.reserve(active_.size());
        for (const auto& [taskID, entry] : active_) {
            result.active.push_back(entry.context);
        }
        result.waiting.reserve(waiting_.size());
        for (const Waiting& entry : waiting_) {
            result.waiting.push_back(entry.context);
        }
        return result;
    });
}

void BoundedTaskScheduler::validate(const RequestContext& context,
                                    const std::set<std::string>& keys,
                                    const std::vector<FileTreeAccess>& trees) {
    if (context.generation < 0 || keys.empty() || keys.size() > maximumKeys ||
        trees.size() > maximumTrees) {
        throw ProjectError::invalid(invalidContext);
    }
    for (const std::string& key : keys) {
        if (key.empty() || key.find('\0') != std::string::npos) {
            throw ProjectError::invalid(invalidContext);
        }
    }
}

bool BoundedTaskScheduler::Resources::conflicts(const Resources& other) const {
    return sharesKey(keys, other.keys) || treesConflict(trees, other.trees);
}

// The job gets copies of the fields, because admit() may destroy this handler before the strand
// runs the job. A job that arrives after admission finds no waiting entry with its token and does
// nothing.
void BoundedTaskScheduler::CancelHandler::operator()() const {
    // Runs inside request_stop() on any thread: touch no state, only hop.
    scheduler->strand().post([scheduler = scheduler, taskID = taskID, token = token] {
        scheduler->cancelWaiting(taskID, token);
    });
}

Task<void> BoundedTaskScheduler::admit(RequestContext context, Resources resources,
                                       WorkPriority priority) {
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    const TaskID taskID = context.taskID;
    const std::uint64_t token = nextToken_.fetch_add(1, std::memory_order_relaxed);
    std::optional<std::stop_callback<CancelHandler>> handler;
    // If the stop has come by now, the callback runs right here and its job may reach the strand
    // before acquire() does, which is why acquire() checks the stop again.
    handler.emplace(stop, CancelHandler{this, taskID, token});
    co_await onStrand();
    co_await acquire(std::move(context), token, std::move(resources), priority, stop);
    // On the strand, holding the slot.
    handler.reset();
    // A stop can arrive after the slot was given but before the task continued here;
    // cancelWaiting() then finds nothing. run() calls release() only once admit() has returned, so
    // the slot must be given back before throwing.
    if (stop.stop_requested()) {
        releaseNow(taskID);
        throw CancellationError();
    }
}

Task<void> BoundedTaskScheduler::acquire(RequestContext context, std::uint64_t token,
                                         Resources resources, WorkPriority priority,
                                         std::stop_token stop) {
    assertOnStrand();
    // Checked here, where the entry would be queued: a stop requested before
    // this point may have posted its cancelWaiting() ahead of us, which then
    // found nothing to remove; the request would otherwise keep a waiting
    // place until admitted.
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    const TaskID& taskID = context.taskID;
    if (active_.contains(taskID) || waitingTasks_.contains(taskID)) {
        throw ProjectError::conflict("Task identity is already scheduled");
    }
    // The queue must be empty too: a newcomer is not compared with waiting requests here, so it
    // could overtake one it conflicts with. nextEligible() makes that comparison.
    if (active_.size() < static_cast<std::size_t>(maximumConcurrent_) && waiting_.empty() &&
        !conflictsWithActive(resources)) {
        active_.emplace(taskID, Active{std::move(context), std::move(resources)});
        co_return;
    }
    // Checked before drain(), so a full queue refuses even a request that could have started
    // straight from it.
    if (waiting_.size() >= static_cast<std::size_t>(maximumWaiting_)) {
        throw ProjectError::conflict("Task queue is full");
    }
    OneShot<> admitted;
    waitingTasks_.insert(taskID);
    waitingForeground_ += priority == WorkPriority::foreground ? 1 : 0;
    waiting_.push_back(
        Waiting{std::move(context), token, std::move(resources), priority, admitted});
    // A slot may be free although others wait. With two slots, one running on key a and one
    // request waiting for a, a newcomer with key b starts here. Its continuation is then resumed
    // before it is awaited below.
    drain();
    co_await admitted;
}

Task<void> BoundedTaskScheduler::release(TaskID taskID) {
    co_await onStrand();
    releaseNow(taskID);
}

void BoundedTaskScheduler::releaseNow(const TaskID& taskID) {
    assertOnStrand();
    active_.erase(taskID);
    drain();
}

void BoundedTaskScheduler::cancelWaiting(const TaskID& taskID, std::uint64_t token) {
    assertOnStrand();
    const auto found = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& entry) {
        return entry.context.taskID == taskID && entry.token == token;
    });
    // The request was already admitted, or never queued; a held slot is given back by admit() or
    // run() instead.
    if (found == waiting_.end()) {
        return;
    }
    const OneShot<> continuation = removeWaiting(found);
    continuation.fail(std::make_exception_ptr(CancellationError()));
    // The removed entry may have held back later ones: with a running, a waiting {a, b} blocks a
    // later {b}, which can start now.
    drain();
}

// Looks for a candidate afresh after each start, because the new active entry takes a slot and may
// conflict with the rest. The entry is in active_ before its continuation resumes, so the task
// wakes up already holding its slot.
void BoundedTaskScheduler::drain() {
    assertOnStrand();
    while (active_.size() < static_cast<std::size_t>(maximumConcurrent_)) {
        const auto chosen = nextEligible();
        if (chosen == waiting_.end()) {
            return;
        }
        const TaskID taskID = chosen->context.taskID;
        active_.emplace(taskID, Active{std::move(chosen->context), std::move(chosen->resources)});
        removeWaiting(chosen).resume();
    }
}

// The continuation is copied out before the erase destroys the entry. The caller must then
// complete it, by resume() or fail(), or the task in acquire() would wait forever.
OneShot<> BoundedTaskScheduler::removeWaiting(std::list<Waiting>::iterator entry) {
    OneShot<> continuation = entry->continuation;
    waitingTasks_.erase(entry->context.taskID);
    waitingForeground_ -= entry->priority == WorkPriority::foreground ? 1 : 0;
    waiting_.erase(entry);
    return continuation;
}

bool BoundedTaskScheduler::conflictsWithActive(const Resources& resources) const {
    return std::any_of(active_.begin(), active_.end(), [&resources](const auto& entry) {
        return entry.second.resources.conflicts(resources);
    });
}

std::list<BoundedTaskScheduler::Waiting>::iterator BoundedTaskScheduler::nextEligible() {
    // The chosen entry is the first eligible foreground one in queue order,
    // else the first eligible background one. While walking, the resources of
    // the entries ahead are gathered: keys into one set (a key conflict with
    // any of them is a shared key with the union), tree accesses into one list.
    std::unordered_set<std::string_view> keysAhead;
    // Like the views in keysAhead, these point into entries of waiting_, which stay in place
    // because the walk does not change the list.
    std::vector<const FileTreeAccess*> treesAhead;
    const auto conflictsAhead = [&](const Resources& resources) {
        for (const std::string& key : resources.keys) {
            if (keysAhead.contains(key)) {
                return true;
            }
        }
        for (const FileTreeAccess& tree : resources.trees) {
            for (const FileTreeAccess* ahead : treesAhead) {
                if (tree.conflicts(*ahead)) {
                    return true;
                }
            }
        }
        return false;
    };
    // What the foreground pass gathers is kept for the background pass. With a running, a blocked
    // foreground {a, b} holds back a background {b} even if that one was queued first. The reverse
    // cannot happen, as background entries are gathered last.
    for (const WorkPriority priority : {WorkPriority::foreground, WorkPriority::background}) {
        if (priority == WorkPriority::foreground && waitingForeground_ == 0) {
            continue;
        }
        for (auto entry = waiting_.begin(); entry != waiting_.end(); ++entry) {
            if (entry->priority != priority) {
                continue;
            }
            if (!conflictsAhead(entry->resources) && !conflictsWithActive(entry->resources)) {
                return entry;
            }
            // A blocked entry reserves its resources against those behind it; otherwise a stream
            // of smaller requests could keep overtaking it.
            for (const std::string& key : entry->resources.keys) {
                keysAhead.insert(key);
            }
            for (const FileTreeAccess& tree : entry->resources.trees) {
                treesAhead.push_back(&tree);
            }
        }
    }
    return waiting_.end();
}

} // namespace zorvik
