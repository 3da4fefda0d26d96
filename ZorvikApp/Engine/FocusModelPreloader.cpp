/*
 * Prepares the analysis models in the background, at most one attempt at a time. start() spawns
 * prepare() on the main executor, and prepare() awaits the loader; the default loader sends the
 * native call to a utility lane of the thread pool. A held task_ marks a running attempt and
 * isPrepared_ a finished one, and start() returns early on either.
 */
#include "ZorvikApp/Engine/FocusModelPreloader.h"

#include "ZorvikApp/Engine/EngineBridge.h"
#include "ZorvikApp/Engine/EngineRuntime.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Runtime/BlockingCall.h"

#include <exception>
#include <optional>

namespace zorvik::app {

namespace {

// A coroutine of its own, because a parameter is kept in the coroutine frame, while a lambda
// coroutine would read its captures from a closure that may be gone by then.
Task<void> prepareOn(ThreadPool& blocking) {
    co_await runBlocking(blocking.lane(Lane::utility), [] { EngineBridge::prepareFocusModels(); });
}

} // namespace

FocusModelPreloader::FocusModelPreloader(Executor& main, Loader loader, Log log)
    : main_(main), loader_(std::move(loader)), log_(std::move(log)) {}

FocusModelPreloader& FocusModelPreloader::shared() {
    return EngineRuntime::sharedInstance<FocusModelPreloader>("FocusModelPreloader", [] {
        EngineRuntime& runtime = EngineRuntime::shared();
        auto log = runtime.log;
        return std::make_shared<FocusModelPreloader>(runtime.main, defaultLoader(runtime.blocking),
                                                     [log](const std::string& message) {
                                                         if (log) {
                                                             log("ModelPreparation", message);
                                                         }
                                                     });
    });
}

FocusModelPreloader::Loader FocusModelPreloader::defaultLoader(ThreadPool& blocking) {
    return [&blocking] {
        return prepareOn(blocking);
    };
}

void FocusModelPreloader::start() {
    if (isPrepared_ || task_) {
        return;
    }
    task_ = spawn(main_, prepare());
}

Task<void> FocusModelPreloader::prepare() {
    std::optional<std::string> failure;
    try {
        co_await loader_();
        isPrepared_ = true;
    } catch (...) {
        failure = errorDescription(std::current_exception(), "Unknown failure");
    }
    if (failure && log_) {
        log_("Model preparation failed: " + *failure);
    }
    // Dropping the task lets start() try again after a failure; after a success isPrepared_ holds
    // it back.
    task_ = {};
}

} // namespace zorvik::app
