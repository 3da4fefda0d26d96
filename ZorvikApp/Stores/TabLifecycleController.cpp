/*
 * Runs timer firings, lifecycle events and pressure reports into one evaluation loop, which marks
 * tabs as foreground or background and starts a saving coroutine for each window with tabs due to
 * sleep. The coroutine outlives the pass that spawned it and reports back through the tabs'
 * generations and the table of flights. Driver callbacks reach the controller through weak
 * pointers, so it must already be owned by a shared_ptr when start() is called. Two counters of
 * identity, the timer run and the flight id, keep late completions from touching newer state.
 */
#include "ZorvikApp/Stores/TabLifecycleController.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <chrono>
#include <utility>

namespace zorvik::app {

namespace {

// The default save. The window is taken by value, so the coroutine's frame keeps it alive while
// the flush is awaited.
Task<void> flushWindow(std::shared_ptr<WindowStore> window) {
    co_await window->flush();
}

} // namespace

std::shared_ptr<TabLifecycleController>
TabLifecycleController::make(Environment environment, Windows windows, ForegroundProbe foreground,
                             CachePressure cachePressure, Now now, Save save) {
    return std::make_shared<TabLifecycleController>(
        Private{}, std::move(environment), std::move(windows), std::move(foreground),
        std::move(cachePressure), std::move(now), std::move(save));
}

TabLifecycleController::TabLifecycleController(Private, Environment environment, Windows windows,
                                               ForegroundProbe foreground,
                                               CachePressure cachePressure, Now now, Save save)
    : environment_(std::move(environment)), windows_(std::move(windows)),
      foreground_(std::move(foreground)), cachePressure_(std::move(cachePressure)),
      now_(now ? std::move(now)
               : Now([&clock = environment_.clock, created = environment_.clock.now()] {
                     // The creation time is captured once, so the clock reads 0 at construction
                     // and 2.5 after two and a half seconds.
                     return std::chrono::duration<double>(clock.now() - created).count();
                 })),
      save_(save ? std::move(save) : Save(flushWindow)) {}

TabLifecycleController::~TabLifecycleController() {
    removeDrivers();
}

// ---- Drivers -----------------------------------------------------------------------

void TabLifecycleController::start() {
    // The pending timer doubles as the started flag; without this check a second start() would
    // install every observer twice.
    if (timer_) {
        return;
    }
    scheduleTimer(environment_.clock.now() + evaluationInterval);

    // The controller holds these subscriptions itself, so a strong capture would form a cycle and
    // it would never be destroyed.
    const std::weak_ptr<TabLifecycleController> weak = weak_from_this();
    const auto reevaluate = [weak] {
        if (const auto controller = weak.lock()) {
            controller->evaluate(false);
        }
    };
    for (const LifecycleEvent event :
         {LifecycleEvent::applicationDidBecomeActive, LifecycleEvent::applicationDidResignActive,
          LifecycleEvent::windowDidBecomeKey, LifecycleEvent::windowDidResignKey,
          LifecycleEvent::windowDidMiniaturize, LifecycleEvent::windowDidDeminiaturize}) {
        observers_.push_back(environment_.events.observe(event, reevaluate));
    }
    // Sleep and wake have handlers of their own because the flag must change before the pass that
    // reads it.
    wakeObserver_ = environment_.events.observe(LifecycleEvent::systemDidWake, [weak] {
        if (const auto controller = weak.lock()) {
            controller->sleeping_ = false;
            controller->evaluate(false);
        }
    });
    sleepObserver_ = environment_.events.observe(LifecycleEvent::systemWillSleep, [weak] {
        if (const auto controller = weak.lock()) {
            controller->sleeping_ = true;
            controller->evaluate(false);
        }
    });
    // The pressure source is optional. Every level other than normal counts as pressure.
    if (environment_.pressureSource) {
        pressure_ = environment_.pressureSource([weak](MemoryPressureLevel level) {
            if (const auto controller = weak.lock()) {
                controller->pressureChanged(level != MemoryPressureLevel::normal);
            }
        });
    }
    // Gives the tabs their foreground state now instead of a second later.
    evaluate(false);
}

void TabLifecycleController::stop() {
    removeDrivers();
}

void TabLifecycleController::removeDrivers() {
    if (timer_) {
        environment_.clock.cancel(*timer_);
        timer_.reset();
    }
    // Cancelling cannot recall a firing already posted to the main executor. If run 0 is posted
    // and then stop() and start() follow, the new timer carries run 1 and the old firing is
    // ignored.
    ++timerRun_;
    observers_.clear();
    wakeObserver_.cancel();
    sleepObserver_.cancel();
    pressure_.reset();
}

// Each timer fires once, and timerFired() schedules the next. The executor is captured directly so
// that the weak pointer is locked only on the main thread, never on the clock's.
void TabLifecycleController::scheduleTimer(Clock::TimePoint deadline) {
    const std::weak_ptr<TabLifecycleController> weak = weak_from_this();
    Executor& main = environment_.main;
    const std::uint64_t run = timerRun_;
    // The clock fires on a thread of its own; the evaluation belongs on the
    // main thread.
    timer_ = environment_.clock.schedule(deadline, [weak, &main, run, deadline] {
        main.post([weak, run, deadline] {
            if (const auto controller = weak.lock()) {
                controller->timerFired(run, deadline);
            }
        });
    });
}

void TabLifecycleController::timerFired(std::uint64_t run, Clock::TimePoint deadline) {
    if (run != timerRun_ || !timer_) {
        return; // stopped (and perhaps started again) since it was posted
    }
    // Keep the one-second rhythm; after a long stall (a suspended machine)
    // go on from now instead of firing every missed second.
    Clock::TimePoint next = deadline + evaluationInterval;
    // A deadline of 10 s handled at 10.2 s leads to 11 s; handled at 15 s, the next would be 11 s,
    // already past, so it becomes 16 s.
    const Clock::TimePoint now = environment_.clock.now();
    if (next <= now) {
        next = now + evaluationInterval;
    }
    // Scheduled before the pass, so that a stop() called during the pass finds this timer and
    // cancels it.
    scheduleTimer(next);
    evaluate(false);
}

// Chains each report behind the one before it, while the pass below runs without waiting for the
// caches. The end of pressure is forwarded too and leads to an ordinary pass.
void TabLifecycleController::pressureChanged(bool pressure) {
    SharedTask<void> previous = pressureUpdate_;
    pressureUpdate_ =
        spawn(environment_.main, forwardPressure(std::move(previous), cachePressure_, pressure));
    evaluate(pressure);
}

Task<void> TabLifecycleController::forwardPressure(SharedTask<void> previous,
                                                   CachePressure cachePressure, bool pressure) {
    // The caches see the changes one after another, in the order of the
    // events.
    if (previous) {
        try {
            co_await previous;
        } catch (...) {
            // Its failure was the caches' own; this change still goes out.
        }
    }
    if (cachePressure) {
        co_await cachePressure(pressure);
    }
}

// ---- Passes ------------------------------------------------------------------------

void TabLifecycleController::evaluate(bool memoryPressure) {
    if (evaluating_) {
        // Requests made during a pass merge into one, and pressure wins: false followed by true
        // gives a single further pass under pressure.
        deferredPass_ = deferredPass_.value_or(false) || memoryPressure;
        return;
    }
    evaluating_ = true;
    std::optional<bool> next = memoryPressure;
    while (next) {
        // Cleared before the pass, not after it, or a request made during the pass would be lost.
        deferredPass_.reset();
        pass(*next);
        next = deferredPass_;
    }
    evaluating_ = false;
}

void TabLifecycleController::pass(bool memoryPressure) {
    // Foreground, time and windows are read once, so every tab in this pass is judged by the same
    // moment.
    const Foreground foreground = foreground_();
    const double now = now_();
    const std::vector<std::shared_ptr<WindowStore>> windows = windows_();

    for (const std::shared_ptr<WindowStore>& window : windows) {
        const bool windowInFront = !window->isClosing() && foreground.applicationActive &&
                                   !sleeping_ && foreground.window == window->id();
        for (const std::shared_ptr<TabStore>& tab : window->tabs.value()) {
            // Told to tabs of closing and saving windows as well, so a tab shown during a flight
            // can leave its suspension before the flight completes. The effect needs no handling
            // here because the tab carries it out itself.
            const bool inFront = windowInFront && window->session().activeTabID == tab->id();
            (void)tab->setForeground(inFront, now);
        }
        // Tabs of a window in flight are not ticked; those falling due meanwhile are picked up by
        // a pass after the flight has ended.
        if (window->isClosing() || flights_.contains(window->id())) {
            continue;
        }
        std::vector<PendingTab> pending;
        for (const std::shared_ptr<TabStore>& tab : window->tabs.value()) {
            const TabSuspensionState::Effect effect = tab->tick(now, memoryPressure);
            // The tick only reports that a suspension is due; the browser is released later, when
            // the flight hands this generation back.
            if (effect.kind == TabSuspensionState::Effect::Kind::saveAndSuspend) {
                pending.push_back(PendingTab{tab, effect.generation});
            }
        }
        if (pending.empty()) {
            continue;
        }
        const UUID flight = UUID::random();
        SharedTask<void> task = spawn(environment_.main, fly(weak_from_this(), window, window->id(),
                                                             flight, std::move(pending)));
        flights_.insert_or_assign(window->id(), Flight{flight, std::move(task)});
    }
}

// Static and given weak pointers, so a waiting flight does not keep the controller alive. The
// window is held strongly from the first lock until the flight ends.
Task<void> TabLifecycleController::fly(std::weak_ptr<TabLifecycleController> weakController,
                                       std::weak_ptr<WindowStore> weakWindow, WindowID windowID,
                                       UUID flight, std::vector<PendingTab> pending) {
    std::shared_ptr<WindowStore> window = weakWindow.lock();
    Save save;
    if (const auto controller = weakController.lock()) {
        // Copied out so that the save can run on after the controller is gone.
        save = controller->save_;
    }
    if (!window || !save) {
        co_return;
    }

    // One save for every tab this flight suspends.
    std::exception_ptr failure;
    try {
        co_await save(window);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled save shows no error, but its tabs are still finished as unsaved below.
    if (failure && !isCancellation(failure)) {
        window->project.value()->error = errorDescription(failure);
    }
    for (const PendingTab& entry : pending) {
        if (const std::shared_ptr<TabStore> tab = entry.tab.lock()) {
            // Refused (the tab keeps its state and browser) when it was shown,
            // closed or restored meanwhile.
            (void)tab->finishSuspension(entry.generation, !failure);
        }
    }
    // Locked afresh, since the controller may have been destroyed during the save. The id check
    // removes only this flight's own entry, not one that replaced it.
    if (const auto controller = weakController.lock()) {
        const auto found = controller->flights_.find(windowID);
        if (found != controller->flights_.end() && found->second.id == flight) {
            controller->flights_.erase(found);
        }
    }
}

} // namespace zorvik::app
