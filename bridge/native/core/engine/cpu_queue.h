#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorvik::rawaf {

// The RAW AF batch's private pool of CPU workers, run beside the model calls of
// the batch's calling thread. Two lanes: critical tasks (coarse preparation,
// tile packs, merges, face and clarity CPU work) always start before prepare
// tasks (photo decoding and preparation). Worker 0 ("Zorvik AF critical")
// serves only the critical lane unless it is the only worker, so preparation
// can never occupy every worker while critical work waits. At most
// `maxWaiting` tasks wait in both lanes together; a submitter blocks while the
// queue is full, which turns a fast producer into back-pressure.
//
// Thread-safety: submit and shutdown may be called from any thread except a
// worker of this queue (a worker that shuts its own queue down would join
// itself).
class CpuQueue {
public:
    static constexpr std::size_t maxWaiting = 16;
    static constexpr std::size_t maxWorkers = 8;

    // Starts `workers` threads (1..8). A thread that cannot be started stops
    // and joins those already started and throws the system error.
    explicit CpuQueue(std::size_t workers);
    // shutdown(), then release.
    ~CpuQueue();
    CpuQueue(const CpuQueue&) = delete;
    CpuQueue& operator=(const CpuQueue&) = delete;

    // Queues `callable`, which is run exactly once on some worker with that
    // worker's index (std::size_t); its result or exception comes out of the
    // returned future, so nothing a task throws escapes the worker. Blocks
    // while 16 tasks wait. Throws std::runtime_error "RAW AF queue stopped"
    // when the queue is stopped, also while waiting for room; nothing is
    // queued then. A task discarded by shutdown leaves its future with
    // std::future_errc::broken_promise.
    template <class F>
    auto submit(F&& callable, bool critical)
        -> std::future<std::invoke_result_t<std::decay_t<F>&, std::size_t>> {
        using R = std::invoke_result_t<std::decay_t<F>&, std::size_t>;
        auto task = std::make_shared<std::packaged_task<R(std::size_t)>>(std::forward<F>(callable));
        auto future = task->get_future();
        enqueue([task = std::move(task)](std::size_t worker) { (*task)(worker); }, critical);
        return future;
    }

    // Stops the queue: no new tasks; waiting tasks are destroyed unrun;
    // workers are woken and joined (a running task finishes first). Later
    // calls do nothing more.
    void shutdown();

    std::size_t workerCount() const noexcept { return count_; }

    // The names of worker `index` of `count`: the full name kept in traces and
    // the system thread name (Linux keeps at most 15 bytes).
    static const char* fullThreadName(std::size_t index) noexcept;
    static const char* systemThreadName(std::size_t index) noexcept;

private:
    using Task = std::function<void(std::size_t)>;

    void enqueue(Task task, bool critical);
    void run(std::size_t index);

    // Set at construction.
    const std::size_t count_;
    // Guarded by mutex_. Workers are joined outside it.
    std::mutex mutex_;
    std::condition_variable work_; // a task was queued, or shutdown
    std::condition_variable room_; // a task was taken, or shutdown
    std::deque<Task> critical_;
    std::deque<Task> prepare_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;
};

} // namespace zorvik::rawaf
