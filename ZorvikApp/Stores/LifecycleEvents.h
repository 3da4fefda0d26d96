#pragma once

#include "ZorvikCore/Runtime/Published.h"

#include <array>
#include <cstddef>
#include <functional>

namespace zorvik::app {

// The application, window and system events after which the program asks
// again which tab is in the foreground.
enum class LifecycleEvent {
    applicationDidBecomeActive,
    applicationDidResignActive,
    windowDidBecomeKey,
    windowDidResignKey,
    windowDidMiniaturize,
    windowDidDeminiaturize,
    systemWillSleep,
    systemDidWake,
};

// Where those events come from, injectable: the Qt program feeds a hub from
// the application state, the focus window, window-state changes and logind's
// PrepareForSleep; tests send events themselves. Observers run on the main
// thread, one call per event, in the order the events happened.
class LifecycleEvents {
public:
    virtual ~LifecycleEvents() = default;

    // Calls `observer` for every later `event` until the subscription ends.
    [[nodiscard]] virtual Subscription observe(LifecycleEvent event,
                                               std::function<void()> observer) = 0;

protected:
    LifecycleEvents() = default;
    LifecycleEvents(const LifecycleEvents&) = delete;
    LifecycleEvents& operator=(const LifecycleEvents&) = delete;
};

// The plain implementation: whoever learns of an event sends it here, on the
// main thread.
class LifecycleEventHub final : public LifecycleEvents {
public:
    Subscription observe(LifecycleEvent event, std::function<void()> observer) override;
    void send(LifecycleEvent event);

private:
    static constexpr std::size_t eventCount = 8;
    std::array<ChangeSignal, eventCount> signals_;
};

} // namespace zorvik::app
