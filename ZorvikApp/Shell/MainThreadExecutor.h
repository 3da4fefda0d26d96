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
// Destroyed on the main thread, after every thread that may post to it has
// stopped.
class MainThreadExecutor final : public Executor {
public:
    MainThreadExecutor() = default;
    MainThreadExecutor(const MainThreadExecutor&) = delete;
    MainThreadExecutor& operator=(const MainThreadExecutor&) = delete;
    ~MainThreadExecutor() override;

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
