#pragma once

// Stepping a view test: the test's main executor and Qt's own events, turn by
// turn, until a condition holds. Blocking work of the services comes back
// through the executor, so the loop only waits while nothing is queued.

#include "ZorvikCore/Runtime/ManualExecutor.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace zorvik::test {

// Whether `done` came to hold within `limit` (a watchdog against a fault
// that would make the wait endless).
inline bool stepUntil(ManualExecutor& main, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        main.runUntilIdle();
        QCoreApplication::processEvents();
        main.runUntilIdle();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (main.queuedCount() == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

// Runs both until neither has anything left to do right now.
inline void settle(ManualExecutor& main) {
    for (int turn = 0; turn < 8; ++turn) {
        main.runUntilIdle();
        QCoreApplication::processEvents();
    }
    main.runUntilIdle();
}

} // namespace zorvik::test
