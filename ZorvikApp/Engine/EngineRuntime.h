#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvik::app {

// The shared instances of the program's services made for one runtime (the
// `shared()` of the image services, the proof cache, the admission gates,
// the model preloader): each made on first use, all destroyed with this
// object, the last made first (a service is made after those it is given).
// The services run on the runtime's pools and their queued work refers to
// them, so the owner destroys this object after the pools have run what they
// hold and joined; a second runtime (a second program object in one process)
// gets instances of its own, never the first one's.
// Thread-safety: instance() may be called from any thread.
class EngineInstances {
public:
    EngineInstances() = default;
    EngineInstances(const EngineInstances&) = delete;
    EngineInstances& operator=(const EngineInstances&) = delete;
    ~EngineInstances();

    // The instance named `name`, made by `make` the first time. REQUIRES:
    // one type per name.
    template <class T, class Make>
    T& instance(std::string_view name, Make&& make) {
        const std::lock_guard guard(lock_);
        for (const auto& [known, held] : held_) {
            if (known == name) {
                return *static_cast<T*>(held.get());
            }
        }
        // Made under the lock, which is recursive: making a service asks for
        // the instances it is given.
        std::shared_ptr<T> made = make();
        T& result = *made;
        held_.emplace_back(std::string(name), std::move(made));
        return result;
    }

private:
    std::recursive_mutex lock_;
    std::vector<std::pair<std::string, std::shared_ptr<void>>> held_;
};

// The executors the program's services run on: the pool whose threads only
// run strands and light task code (never blocking), the pool whose lanes take
// blocking file, SQLite and native work (through runBlocking), and the main
// thread. main() makes them before any service and installs them; the
// process-wide `shared` instances of the services use the installed runtime
// and live in its `instances`; tests build their own services over their own
// executors.
struct EngineRuntime {
    ThreadPool& tasks;
    ThreadPool& blocking;
    Executor& main;
    // Where services report what only the log should see, under a category
    // ("ModelPreparation"); the program logs through Qt's logging. Empty:
    // nothing is logged.
    std::function<void(std::string_view category, std::string_view message)> log;
    // Where the shared instances made over this runtime are kept (see
    // EngineInstances for when to destroy it). REQUIRES: set before a shared
    // instance is used.
    EngineInstances* instances = nullptr;
    // The few threads of what a view shows now (the photo on show's
    // preview, the photo list a folder change publishes): apart from the
    // blocking pool, whose threads a large folder's analysis and the
    // prefetches hold for seconds at a time, so such work never queues
    // behind them. Absent: it runs on the blocking pool's user-initiated
    // lane.
    ThreadPool* onScreen = nullptr;

    // REQUIRES: `runtime` outlives every service made from it; called once,
    // on the main thread, before any shared instance is used.
    static void install(EngineRuntime& runtime);
    // Forgets `runtime` if it is the one installed (its owner is going).
    static void uninstall(const EngineRuntime* runtime);
    // REQUIRES: install() was called (else std::logic_error).
    static EngineRuntime& shared();

    // The installed runtime's instance named `name` (see EngineInstances).
    template <class T, class Make>
    static T& sharedInstance(std::string_view name, Make&& make) {
        EngineInstances* held = shared().instances;
        if (held == nullptr) {
            throw std::logic_error("The engine runtime keeps no instances");
        }
        return held->instance<T>(name, std::forward<Make>(make));
    }
};

} // namespace zorvik::app
