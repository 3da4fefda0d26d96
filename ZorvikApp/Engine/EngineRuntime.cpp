/*
 * Holds the process-wide pointer to the installed runtime and destroys the shared instances in
 * reverse order of their making.
 */
#include "ZorvikApp/Engine/EngineRuntime.h"

#include <atomic>
#include <stdexcept>

namespace zorvik::app {

namespace {
std::atomic<EngineRuntime*> installed{nullptr};
} // namespace

EngineInstances::~EngineInstances() {
    // Popped one by one from the back, since a vector's own destructor promises no such order.
    while (!held_.empty()) {
        held_.pop_back();
    }
}

void EngineRuntime::install(EngineRuntime& runtime) {
    // Pairs with the acquire in shared(): a thread that sees the pointer also sees the fields set
    // before it.
    installed.store(&runtime, std::memory_order_release);
}

void EngineRuntime::uninstall(const EngineRuntime* runtime) {
    // Main thread only, as install(): no other thread installs meanwhile.
    if (installed.load(std::memory_order_acquire) == runtime) {
        installed.store(nullptr, std::memory_order_release);
    }
}

EngineRuntime& EngineRuntime::shared() {
    EngineRuntime* runtime = installed.load(std::memory_order_acquire);
    if (runtime == nullptr) {
        throw std::logic_error("The engine runtime was not installed");
    }
    return *runtime;
}

} // namespace zorvik::app
