#pragma once

#include "ZorvikApp/Stores/LifecycleEvents.h"

#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Platform/MemoryPressureSource.h"
#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

class TabStore;
class WindowStore;

// Decides, again and again, which tab of which project window is in the
// foreground, and saves and suspends tabs that stayed in the background for
// 60 s, or at once under memory pressure; passes the memory-pressure level
// on to the image caches.
//
// A tab is in the foreground only while it is the active tab of the focused
// project window, the application is active, the window is not closing and
// the system is awake. A pass (evaluate()) tells every tab whether it is,
// then ticks the tabs of every window that is neither closing nor already
// saving; the tabs whose suspension falls due are suspended together after
// one save of their window's session (a "flight", at most one per window).
// Each pending tab carries the generation its suspension started under, so
// a tab shown, closed or restored while the save was awaited refuses the
// completion and keeps its browser. A failed save shows its text as the
// project's error; the tabs are suspended all the same, marked unsaved.
//
// Drivers, installed by start() and removed by stop(): a 1 s timer on the
// clock (CLOCK_BOOTTIME in the program, a fake clock in tests) posting to the
// main executor; the six application and window events and sleep and wake
// from the injected lifecycle events; the injected memory-pressure source.
//
// Threading: main executor only; no locks. Held by shared_ptr (make()); the
// drivers and the flights hold it weakly. The clock and executor must
// outlive it.
class TabLifecycleController final : public std::enable_shared_from_this<TabLifecycleController> {
    struct Private {};

public:
    struct Foreground {
        // The focused project window, if any.
        std::optional<WindowID> window;
        bool applicationActive = false;
    };
    using Windows = std::function<std::vector<std::shared_ptr<WindowStore>>()>;
    using ForegroundProbe = std::function<Foreground()>;
    // Seconds on the controller's clock.
    using Now = std::function<double()>;
    // Saves a window's session at once; throws the save error.
    using Save = std::function<Task<void>(std::shared_ptr<WindowStore>)>;
    // Tells the image caches whether memory is under pressure.
    using CachePressure = std::function<Task<void>(bool)>;

    struct Environment {
        Executor& main;
        Clock& clock;
        LifecycleEvents& events;
        MemoryPressureSource::Factory pressureSource;
    };

    static constexpr std::chrono::seconds evaluationInterval{1};

    // `now` defaults to the seconds since creation on the environment's
    // clock, `save` to the window's flush().
    static std::shared_ptr<TabLifecycleController> make(Environment environment, Windows windows,
                                                        ForegroundProbe foreground,
                                                        CachePressure cachePressure, Now now = {},
                                                        Save save = {});

    TabLifecycleController(Private, Environment environment, Windows windows,
                           ForegroundProbe foreground, CachePressure cachePressure, Now now,
                           Save save);
    TabLifecycleController(const TabLifecycleController&) = delete;
    TabLifecycleController& operator=(const TabLifecycleController&) = delete;
    // Removes the drivers as stop() does; running flights go on.
    ~TabLifecycleController();

    // Installs the drivers and evaluates once; nothing when started.
    void start();
    // Removes the drivers; flights, the sleeping flag and the pressure
    // forwarding stay as they are.
    void stop();
    bool started() const noexcept { return timer_.has_value(); }

    // One pass over all windows and tabs.
    void evaluate(bool memoryPressure);
    // The memory-pressure source's report: forwarded to the caches in order,
    // then a pass under that pressure.
    void pressureChanged(bool pressure);

    bool sleeping() const noexcept { return sleeping_; }
    bool hasFlight(const WindowID& window) const { return flights_.contains(window); }
    // The newest forwarding of cache pressure (empty before the first).
    const SharedTask<void>& pressureUpdate() const noexcept { return pressureUpdate_; }

private:
    struct Flight {
        UUID id;
        SharedTask<void> task;
    };
    struct PendingTab {
        std::weak_ptr<TabStore> tab;
        std::uint64_t generation = 0;
    };

    void scheduleTimer(Clock::TimePoint deadline);
    void timerFired(std::uint64_t run, Clock::TimePoint deadline);
    void removeDrivers();
    void pass(bool memoryPressure);

    static Task<void> fly(std::weak_ptr<TabLifecycleController> weakController,
                          std::weak_ptr<WindowStore> weakWindow, WindowID windowID, UUID flight,
                          std::vector<PendingTab> pending);
    static Task<void> forwardPressure(SharedTask<void> previous, CachePressure cachePressure,
                                      bool pressure);

    // Set at construction.
    const Environment environment_;
    const Windows windows_;
    const ForegroundProbe foreground_;
    const CachePressure cachePressure_;
    const Now now_;
    const Save save_;

    // Main thread only.
    SharedTask<void> pressureUpdate_;
    std::unordered_map<WindowID, Flight> flights_;
    std::optional<TimerId> timer_;
    // Tells a posted timer firing of an earlier start() from the current one.
    std::uint64_t timerRun_ = 0;
    std::vector<Subscription> observers_;
    Subscription wakeObserver_;
    Subscription sleepObserver_;
    bool sleeping_ = false;
    std::unique_ptr<MemoryPressureSource> pressure_;
    // A pass asked for while one runs (a tab's change reaching the window's
    // lifecycle callback) runs right after it.
    bool evaluating_ = false;
    std::optional<bool> deferredPass_;
};

} // namespace zorvik::app
