#pragma once

// An open project store over a real registered project: the program's
// executors with the main thread stepped by the test, a fake clock for the
// analysis progress, in-memory preferences, and clarity analyses and a cache
// clearing that only count their calls.

#include "tests/ZorvikApp/Stores/StoreTestSupport.h"

#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {

class StoreHarness {
public:
    // `shoot` is the project on disk; `prepare` may add files to its source
    // folder before the store is made.
    explicit StoreHarness(int photos, const std::function<void(ShootProject&)>& prepare = {});
    ~StoreHarness();

    // A store made as the application store makes one: the definition and
    // rules read from the repository, the source checked just now; its file
    // operations pass `boundary` (tests that hold a copy at one point).
    std::shared_ptr<app::ProjectStore>
    makeStore(FileOperationCoordinator::BoundaryHook boundary = {});

    // Runs `task` on the main thread to its end (its value, or its error).
    template <class T>
    T run(Task<T> task) {
        return runtime.run(std::move(task));
    }
    // Steps the main thread until `done` holds (waiting for the pools and the
    // folder watcher while nothing is queued).
    void runUntil(const std::function<bool()>& done) { runtime.runUntil(done); }
    // The same, giving up after `limit` of real time (a watchdog, for waits
    // that a fault would make endless); whether `done` came to hold.
    bool runUntilWithin(const std::function<bool()>& done,
                        std::chrono::seconds limit = std::chrono::seconds(30));
    // Steps until no store job runs and nothing more is queued.
    void settle();

    // Every value the property takes, from now on.
    template <class T>
    std::vector<T>& record(Published<T>& property) {
        auto values = std::make_shared<std::vector<T>>();
        recordings_.push_back(values);
        bool first = true;
        subscriptions_.push_back(property.subscribe([values, first](const T& value) mutable {
            if (!first) {
                values->push_back(value);
            }
            first = false;
        }));
        return *values;
    }

    // How long the reload after decisions waits for a quiet moment, in the
    // stores makeStore() makes (none unless a test sets it).
    Clock::Duration decisionSettling{};

    // How the store's model clarity scores a photo, when a test sets it
    // (read at every call); otherwise no score.
    app::ModelClarityStore::Analyze modelAnalysis;

    ShootProject shoot;
    StoreRuntime runtime;
    FakeClock clock;
    app::InMemoryUserPreferences preferences;
    std::shared_ptr<app::ProjectStore> store;

private:
    std::vector<std::shared_ptr<void>> recordings_;
    std::vector<Subscription> subscriptions_;
};

// Holds the project database's scheduler key, so every load, catalogue read
// and scan step of the project waits for admission until open() is called.
class DatabaseHold {
public:
    explicit DatabaseHold(StoreHarness& harness);
    ~DatabaseHold() { open(); }
    DatabaseHold(const DatabaseHold&) = delete;
    DatabaseHold& operator=(const DatabaseHold&) = delete;

    void open();
    // Steps the main thread until a request waits behind the hold.
    void awaitWaiter();

private:
    StoreHarness& harness_;
    OneShot<> gate_;
    SharedTask<void> running_;
};

// A photo of the store by its file name ("IMG_0001.JPG"); fails the test
// when there is none.
app::Photo photoNamed(const app::ProjectStore& store, const std::string& name);

} // namespace zorvik::test
