#pragma once

#include "ZorvikCore/Runtime/Executor.h"

#include <memory>
#include <mutex>

namespace zorvik::app {

// The program's main-thread executor: jobs are posted through the Qt event
// loop and run there one per posted event, in posting order. post() is
// thread-safe and never runs a job inline.
//
// The jobs belong to this executor, not to the application object they are
// queued on: once it is destroyed, jobs it queued that have not run yet are
// dropped when their event comes, so work of a program object that is gone
// never runs against its freed services while the application (and another
// program object on it) lives on.
//
// REQUIRES: a QCoreApplication exists while jobs are posted and run; jobs
// still queued when the application object goes away are dropped with it.
// Closed or destroyed on the main thread.
class MainThreadExecutor final : public Executor {
public:
    MainThreadExecutor() = default;
    MainThreadExecutor(const MainThreadExecutor&) = delete;
    MainThreadExecutor& operator=(const MainThreadExecutor&) = delete;
    ~MainThreadExecutor() override;

    // An executor that is never freed, for an owner whose work may outlive
    // it on threads it does not join (a coroutine whose resumption was
    // dropped keeps what it holds, a folder watch's reader among them): it
    // closes it instead, and a post after that drops its job.
    static MainThreadExecutor& lasting();

    // From now on, jobs posted and jobs queued that have not run are dropped.
    void close() noexcept;

    void post(Job job) override;
    bool isCurrent() const noexcept override;

private:
    // Shared with every queued job, which outlives this object in the event
    // queue.
    struct State {
        std::mutex mutex;
        bool open = true;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace zorvik::app
