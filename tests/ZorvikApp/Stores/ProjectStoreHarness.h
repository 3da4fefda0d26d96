#pragma once

// An open project store over a real registered project: the program's
// executors with the main thread stepped by the test, a fake clock for the
// analysis progress, in-memory preferences, and clarity analyses and a cache
// clearing that only count their calls.

#include "tests/ZorvikApp/Stores/StoreTestSupport.h"

#include "ZorvikApp/Engine/BackgroundCatalogAnalyzer.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

class StoreHarness {
public:
    // `shoot` is the project on disk; `prepare` may add files to its source
    // folder before the store is made.
    explicit StoreHarness(int photos, const std::function<void(ShootProject&)>& prepare = {});
    // A shoot whose rules carry selected photos out with `selected` and
    // rejected ones with `rejected`.
    StoreHarness(int photos, SelectedAction selected, RejectedAction rejected);
    ~StoreHarness();

    // A store made as the application store makes one: the definition and
    // rules read from the repository, the source checked just now; its file
    // operations pass `boundary` (tests that hold a copy at one point).
    std::shared_ptr<app::ProjectStore>
    makeStore(FileOperationCoordinator::BoundaryHook boundary = {});
    // A store made so (a test's file operations held at a gate, say), kept
    // as `store` and loaded.
    app::ProjectStore& loadStore(FileOperationCoordinator::BoundaryHook boundary = {});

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
    // Steps until the store's file queue runs no task and has none pending.
    void runUntilQueueRan();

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
    // How many photo files make a second between two publications of the
    // photo list while the analysis runs, in the stores makeStore() makes
    // (the program's 10,000 unless a test sets it).
    std::size_t photoFilesPerFactsSecond = 10'000;

    // How the store's model clarity scores a photo, when a test sets it
    // (read at every call); otherwise no score.
    app::ModelClarityStore::Analyze modelAnalysis;
    // How the store's background analysis computes a photo, when a test sets
    // it (read at every call); otherwise the real compute.
    app::BackgroundCatalogAnalyzer::Compute analysisCompute;
    // Called as a whole photo list of the store begins to be built (on the
    // building thread), when a test sets it (read at every call).
    std::function<void()> wholeSnapshotBuilds;

    ShootProject shoot;
    StoreRuntime runtime;
    FakeClock clock;
    app::InMemoryUserPreferences preferences;
    std::shared_ptr<app::ProjectStore> store;

private:
    std::vector<std::shared_ptr<void>> recordings_;
    std::vector<Subscription> subscriptions_;
};

// Holds one scheduler key of the project until open() is called (or the
// hold ends), as a photo whose analysis takes long holds it.
class SchedulerKeyHold {
public:
    SchedulerKeyHold(StoreHarness& harness, std::string key);
    ~SchedulerKeyHold() { open(); }
    SchedulerKeyHold(const SchedulerKeyHold&) = delete;
    SchedulerKeyHold& operator=(const SchedulerKeyHold&) = delete;

    void open();
    // Steps the main thread until a request waits behind the hold.
    void awaitWaiter();

private:
    StoreHarness& harness_;
    OneShot<> gate_;
    SharedTask<void> running_;
};

// Holds the project database's scheduler key, so every load, catalogue read
// and scan step of the project waits for admission until open() is called.
class DatabaseHold : public SchedulerKeyHold {
public:
    explicit DatabaseHold(StoreHarness& harness);
};

// "ok", or the message of the ProjectError a finished task threw.
std::string outcome(const SharedTask<void>& task);
// The kind of the refusal a finished task threw; none when it threw another
// error or nothing.
app::RefusalKind refusalKind(const SharedTask<void>& task);

// Where the bytes of the shoot's photo `name` are: "source", "output",
// "trash" (a file of that name anywhere in the Trash), joined by "+" in that
// order, or "nowhere"; a file of its name whose bytes are not `digest` is
// named with "!".
std::string whereThePhotoIs(const StoreHarness& harness, const std::string& name,
                            const std::string& digest);

// The names of the private Trash packets ("Zorvik Trash …" folders) anywhere
// in `folder`, in the order met: a move to the Trash left halfway leaves one
// beside the photos.
std::vector<std::string> trashPacketsIn(const std::filesystem::path& folder);

// A photo of the store by its file name ("IMG_0001.JPG"), if shown.
std::optional<app::Photo> findPhotoNamed(const app::ProjectStore& store, const std::string& name);
// The same; fails the test when there is none.
app::Photo photoNamed(const app::ProjectStore& store, const std::string& name);

} // namespace zorvik::test
