#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <functional>
#include <string>

namespace zorvik::app {

// Moves the first loading of the analysis models out of the user's way: each
// time the user heads for a project the application store calls start(),
// which asks the native library once, in the background, to prepare the
// models. Best effort: nothing waits for it or asks whether it succeeded (the
// analysis services prepare the models themselves when needed). A failure is
// logged under "ModelPreparation", never shown, and the next start() tries
// again; after a success start() does nothing for the life of the process.
//
// A main-thread object: start() and the preparation task run on `main`; only
// the loader's blocking work runs elsewhere. No locks. The preloader must
// outlive a preparation it started (the shared one lives as long as the
// process).
class FocusModelPreloader {
public:
    using Loader = std::function<Task<void>()>;
    using Log = std::function<void(const std::string& message)>;

    // An idle preloader (not prepared, no task).
    FocusModelPreloader(Executor& main, Loader loader, Log log);

    // Made on first use over EngineRuntime::shared(): the default loader, and
    // the runtime's log under "ModelPreparation".
    static FocusModelPreloader& shared();

    // EngineBridge::prepareFocusModels() on a utility lane of `blocking`,
    // awaited; its failure passed on.
    static Loader defaultLoader(ThreadPool& blocking);

    // On the main thread; returns at once. Does nothing when prepared or while
    // a preparation runs; otherwise starts one on `main`, which sets
    // isPrepared() on success or logs "Model preparation failed: <description>"
    // on failure, then becomes idle.
    void start();

    bool isPrepared() const noexcept { return isPrepared_; }
    bool isRunning() const noexcept { return static_cast<bool>(task_); }

private:
    Task<void> prepare();

    // Set at construction.
    Executor& main_;
    const Loader loader_;
    const Log log_;
    // On the main thread only.
    SharedTask<void> task_;
    bool isPrepared_ = false;
};

} // namespace zorvik::app
