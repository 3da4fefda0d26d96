#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <functional>
#include <string_view>

namespace zorvik::app {

// The executors the program's services run on: the pool whose threads only
// run strands and light task code (never blocking), the pool whose lanes take
// blocking file, SQLite and native work (through runBlocking), and the main
// thread. main() makes them before any service and installs them; the
// process-wide `shared` instances of the services use the installed runtime,
// tests build their own services over their own executors.
struct EngineRuntime {
    ThreadPool& tasks;
    ThreadPool& blocking;
    Executor& main;
    // Where services report what only the log should see, under a category
    // ("ModelPreparation"); the program logs through Qt's logging. Empty:
    // nothing is logged.
    std::function<void(std::string_view category, std::string_view message)> log;

    // REQUIRES: `runtime` outlives every service made from it; called once,
    // on the main thread, before any shared instance is used.
    static void install(EngineRuntime& runtime);
    // REQUIRES: install() was called (else std::logic_error).
    static EngineRuntime& shared();
};

} // namespace zorvik::app
