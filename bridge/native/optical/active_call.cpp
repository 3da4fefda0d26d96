#include "native/optical/active_call.h"

#include "native/core/fork_generation.h"
#include "native/model_runtime/runtime_state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace zorvik::optical {

namespace {

// Never destroyed: the drain and late calls use it while the process exits.
// A forked child has its own, so that its exit waits for none of the
// parent's calls.
struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    // Guarded by mutex.
    std::set<std::stop_source*> calls;
    bool exiting = false;
    bool armedOnce = false;
};

fork_generation::PerProcess<Registry> registries;

Registry& registry() {
    return registries.get();
}

std::atomic<int> registrations{0};
constexpr int kMaximumRegistrations = 32;

void drainAtExit() {
    drainForExit();
}

// Armed while the library loads as well, not only by the first call: a
// process that exits before any call was registered (its first analysis
// counted but not yet admitted, the thread preempted in between) still marks
// itself as exiting before the libraries tear down, so that first call is
// refused instead of loading models into a runtime being destroyed.
[[maybe_unused]] const bool armedAtLoad = (armExitDrain(), true);

} // namespace

ActiveCall::ActiveCall(const std::stop_token& request) {
    Registry& r = registry();
    bool arm = false;
    {
        std::lock_guard lock(r.mutex);
        if (r.exiting) {
            return;
        }
        r.calls.insert(&source_);
        arm = !std::exchange(r.armedOnce, true);
    }
    admitted_ = true;
    forward_.emplace(request, Forward{&source_});
    if (arm) {
        armExitDrain();
    }
}

ActiveCall::~ActiveCall() {
    forward_.reset();
    if (!admitted_) {
        return;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.calls.erase(&source_);
    if (r.calls.empty()) {
        r.idle.notify_all();
    }
}

void armExitDrain() noexcept {
    // The drain waits for calls that may be inside the model runtime, so it
    // must run before the runtime's statics are destroyed, that is be
    // registered after they were made.
    modelrt::initializeRuntimeState();
    if (registrations.fetch_add(1) < kMaximumRegistrations) {
        static_cast<void>(std::atexit(&drainAtExit));
    }
}

void drainForExit() noexcept {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.exiting = true;
    for (std::stop_source* call : r.calls) {
        call->request_stop();
    }
    r.idle.wait_for(lock, std::chrono::seconds(10), [&] { return r.calls.empty(); });
}

} // namespace zorvik::optical
