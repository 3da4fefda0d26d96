#pragma once

#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Scheduling/FileTreeAccess.h"
#include "ZorvikCore/Scheduling/RequestContext.h"
#include "ZorvikCore/Scheduling/WorkPriority.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zorvik {

namespace detail {

template <class>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};

} // namespace detail

// An asynchronous operation without arguments: a callable returning Task<T>.
template <class F>
concept ScheduledOperation =
    std::is_invocable_v<F&> && detail::IsTask<std::invoke_result_t<F&>>::value;

// The one admission point for background work of the process: loading and
// discovery of source folders, catalogue analysis, clustering and every file
// operation. A request names the exclusive resources its work needs (string
// keys and directory-tree accesses) and a priority; its operation starts only
// when a running slot is free and nothing running, and nothing more urgent
// that waits, competes for those resources. Otherwise it waits in a bounded
// queue; when an operation ends, however it ends, its slot and resources are
// released and the queue is drained again.
//
// Queue rules: a request that cannot start at once always goes through the
// queue, even when a slot is free. A waiting request may start when it
// conflicts with no running request and with no waiting request ahead of it;
// one is ahead when it is more urgent (wherever it stands) or equally urgent
// and earlier. Of the requests that may start, the most urgent nearest the
// front starts first. Less urgent requests never hold back a more urgent one.
//
// Cancellation is the calling task's stop token. A request cancelled before
// it is queued is refused without taking a slot or a waiting place (checked on
// the strand as it would be queued, so a stop that arrives just before
// queuing cannot leave it waiting); a waiting request leaves the queue at
// once; a request cancelled after admission, or whose operation returns after
// the stop, releases its slot and reports CancellationError (the value is
// discarded). Operation errors reach the caller unchanged.
//
// An actor: its state lives on its strand. The operation itself runs on the
// caller's executor, never on the strand. The scheduler must outlive every
// run() call.
class BoundedTaskScheduler final : public Actor {
public:
    static constexpr int maximumConcurrentLimit = 64;
    static constexpr int maximumWaitingLimit = 10000;
    static constexpr std::size_t maximumKeys = 128;
    static constexpr std::size_t maximumTrees = 128;

    // Throws ProjectError::invalid "Invalid task scheduler limits" unless
    // 1 <= maximumConcurrent <= 64 and 0 <= maximumWaiting <= 10000.
    BoundedTaskScheduler(Executor& base, int maximumConcurrent, int maximumWaiting);

    int maximumConcurrent() const { return maximumConcurrent_; }
    int maximumWaiting() const { return maximumWaiting_; }

    Task<SchedulerSnapshot> snapshot();

    // run() with the one key and no trees.
    template <ScheduledOperation Operation>
    auto run(RequestContext context, std::string resourceKey, WorkPriority priority,
             Operation operation) {
        return run(std::move(context), std::set<std::string>{std::move(resourceKey)}, {}, priority,
                   std::move(operation));
    }

    // Admits the request, runs `operation` on the caller's executor and
    // returns its value. Throws, without queuing anything:
    // - ProjectError::invalid "Invalid request context" for a negative
    //   generation, no key or more than 128 keys, an empty key or one holding
    //   NUL, or more than 128 tree accesses;
    // - CancellationError when the task is already cancelled;
    // - ProjectError::conflict "Task identity is already scheduled" when a
    //   running or waiting request has the same taskID;
    // - ProjectError::conflict "Task queue is full" when it cannot start at
    //   once and maximumWaiting requests wait.
    // Later: CancellationError when cancelled while waiting, after admission
    // or while the operation ran; the operation's own error unchanged.
    //
    // g++ 12 destroys a braced temporary (a lambda with captures, an
    // aggregate) twice when it is made inside a co_await expression: name an
    // operation whose captures own memory before awaiting run() with it.
    template <ScheduledOperation Operation>
    Task<typename std::invoke_result_t<Operation&>::value_type>
    run(RequestContext context, std::set<std::string> resourceKeys,
        std::vector<FileTreeAccess> fileTrees, WorkPriority priority, Operation operation) {
        using Value = typename std::invoke_result_t<Operation&>::value_type;
        validate(context, resourceKeys, fileTrees);
        const TaskID taskID = context.taskID;
        Resources resources{std::move(resourceKeys), std::move(fileTrees)};
        co_await admit(std::move(context), std::move(resources), priority);
        // Back on the caller's executor, holding a slot.
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<Value>, bool, Value>> value;
        try {
            if constexpr (std::is_void_v<Value>) {
                co_await operation();
                value.emplace(true);
            } else {
                value.emplace(co_await operation());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        const std::stop_token stop = co_await this_task::stopToken();
        const bool cancelled = stop.stop_requested();
        co_await release(taskID);
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (cancelled) {
            throw CancellationError();
        }
        if constexpr (!std::is_void_v<Value>) {
            co_return std::move(*value);
        }
    }

private:
    struct Resources {
        // Sorted, so two sets are compared in one merge.
        std::set<std::string> keys;
        std::vector<FileTreeAccess> trees;

        bool conflicts(const Resources& other) const;
    };

    struct Active {
        RequestContext context;
        Resources resources;
    };

    struct Waiting {
        RequestContext context;
        // Made for this run() call; tells a late cancellation of an earlier
        // request with the same taskID from this one.
        std::uint64_t token;
        Resources resources;
        WorkPriority priority;
        // Resumed exactly once: by drain() after moving the entry to active,
        // or with CancellationError by cancelWaiting().
        OneShot<> continuation;
    };

    // Posted to the strand from whatever thread requests the stop.
    struct CancelHandler {
        BoundedTaskScheduler* scheduler;
        TaskID taskID;
        std::uint64_t token;
        void operator()() const;
    };

    static void validate(const RequestContext& context, const std::set<std::string>& keys,
                         const std::vector<FileTreeAccess>& trees);

    // From the caller's executor to a held slot; the caller's task continues
    // on its own executor.
    Task<void> admit(RequestContext context, Resources resources, WorkPriority priority);
    // REQUIRES: on the strand. Returns, on the strand, when the request holds
    // a slot.
    Task<void> acquire(RequestContext context, std::uint64_t token, Resources resources,
                       WorkPriority priority, std::stop_token stop);
    Task<void> release(TaskID taskID);

    // On the strand only, all of these.
    void releaseNow(const TaskID& taskID);
    void cancelWaiting(const TaskID& taskID, std::uint64_t token);
    void drain();
    // Takes the entry out of waiting_ and returns its continuation.
    OneShot<> removeWaiting(std::list<Waiting>::iterator entry);
    bool conflictsWithActive(const Resources& resources) const;
    std::list<Waiting>::iterator nextEligible();

    // Set at construction.
    const int maximumConcurrent_;
    const int maximumWaiting_;

    // The source of waiting tokens; any thread.
    std::atomic<std::uint64_t> nextToken_{1};

    // On the strand only.
    std::unordered_map<TaskID, Active> active_;
    // In arrival order.
    std::list<Waiting> waiting_;
    // Kept with waiting_, so that neither the identity check of a new request
    // nor a drain without foreground requests walks the whole queue.
    std::unordered_set<TaskID> waitingTasks_;
    std::size_t waitingForeground_ = 0;
};

} // namespace zorvik
