#pragma once

// An application store over a private home: the real registry in
// $XDG_DATA_HOME/Zorvik, real project databases over real folders, the main
// thread stepped by the test, a preloader and cache clearings that only count
// their calls, lifecycle and volume events the test sends (no mount elsewhere
// on the machine reaches it), and a shell whose folder chooser, focus and
// activity the test sets.

#include "tests/ZorvikApp/Stores/StoreTestSupport.h"
#include "tests/ZorvikApp/Stores/TestVolumeEvents.h"
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zorvik::test {

inline Task<std::optional<app::FaceClarityResult>> noFaceResult(AssetReadRequest) {
    co_return std::nullopt;
}

inline Task<std::optional<double>> noModelScore(AssetReadRequest) {
    co_return std::nullopt;
}

inline Task<void> countCall(int* calls) {
    ++*calls;
    co_return;
}

// Counts the clearing and waits, when `gate` is given, until it opens.
inline Task<void> clearThrough(int* calls, std::optional<OneShot<>> gate) {
    ++*calls;
    if (gate) {
        co_await *gate;
    }
}

class AppHarness {
public:
    AppHarness() { store = make(); }
    ~AppHarness() {
        // Open projects are written and closed as at a quit (a pending
        // session write waits for the fake clock otherwise).
        if (store && !store->windows->empty()) {
            try {
                run(store->flushAll());
            } catch (const std::exception&) {
                // A test that broke a save has nothing pending.
            }
            run(store->closeAllProjects());
        }
        // Tasks of the store hold it while they wait for the registry or the
        // pools: let them end before the executors go.
        do {
            runtime.runUntil([this] { return store.use_count() <= 1; });
        } while (runtime.main.runUntilIdle() > 0);
        store.reset();
        runtime.main.runUntilIdle();
    }

    std::shared_ptr<app::ProjectAppStore> make() {
        app::ProjectStoreServices services{
            runtime.runtime, clock, preferences, noFaceResult, noModelScore, [this] {
                return countCall(&imageCacheClears);
            }};
        app::ProjectAppStore::Shell shell;
        shell.chooseFolder = [this] {
            ++folderPanels;
            return chosenFolder;
        };
        shell.focusedWindowID = [this] {
            return focusedWindow;
        };
        shell.applicationActive = [this] {
            return applicationActive;
        };
        if (!machineVolumes) {
            shell.watchVolumes = volumes.watch();
        }
        return app::ProjectAppStore::make(
            services, preloader, std::nullopt, (disk / "Pictures").string(),
            [this] { return clearThrough(&historyClears, clearGate); },
            gate ? gate->hook() : FileOperationCoordinator::BoundaryHook{}, &events,
            std::move(shell));
    }

    template <class T>
    T run(Task<T> task) {
        return runtime.run(std::move(task));
    }
    void bootstrap() { run(store->bootstrap()); }
    // Steps the main thread until `done` holds, giving up after `limit` of
    // real time (a watchdog for waits a fault would make endless); whether
    // `done` came to hold.
    bool runUntilWithin(const std::function<bool()>& done,
                        std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::mutex mutex;
        std::condition_variable finished;
        bool stop = false;
        std::atomic<bool> expired{false};
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!finished.wait_for(lock, limit, [&] { return stop; })) {
                expired = true;
                runtime.main.post([] {});
            }
        });
        runtime.runUntil([&] { return expired.load() || done(); });
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        finished.notify_one();
        watchdog.join();
        return done();
    }
    std::filesystem::path storage() const { return home.dataHome() / "Zorvik"; }

    // A registered project of a new folder "<disk>/<name>", created at
    // `created` (later is listed first), its repository closed again unless
    // `keep` wants it.
    ProjectSummary addProject(const std::string& name, double created,
                              const std::function<void(ProjectRepository&)>& keep = {}) {
        const SampleProject sample = newProject(disk, name, Date{created});
        return addProject(sample, keep);
    }
    ProjectSummary addProject(const SampleProject& sample,
                              const std::function<void(ProjectRepository&)>& keep = {}) {
        auto repository = syncWait(store->registry()->create(sample.project, sample.rules));
        if (keep) {
            keep(*repository);
        }
        return syncWait(repository->summary());
    }
    // The same, with `photos` real JPEGs "IMG_0001.JPG", ... in its folder.
    ProjectSummary addShoot(const std::string& name, double created, int photos) {
        const std::filesystem::path folder = disk.makeDirectory(name);
        writePhotos(folder, photos);
        SampleProject sample = newProject(disk, name, Date{created});
        return addProject(sample);
    }
    static void writePhotos(const std::filesystem::path& folder, int photos, int first = 1) {
        for (int photo = first; photo < first + photos; ++photo) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", photo);
            std::ofstream(folder / name, std::ios::binary)
                << capturedJpeg(static_cast<std::uint32_t>(photo), "2024:05:01 10:00:01");
        }
    }
    bool projectFolderExists(const ProjectID& id) const {
        return std::filesystem::exists(store->registry()->projectDirectory(id));
    }

    // Opens the project (in place of `replacing`'s when given) to the end.
    app::ProjectAppStore::WindowResult open(const ProjectID& id,
                                            std::shared_ptr<app::WindowStore> replacing = {}) {
        return run(store->openProject(id, std::move(replacing)));
    }
    std::shared_ptr<app::WindowStore> window(const WindowID& id) const {
        const auto found = store->windows->find(id);
        return found == store->windows->end() ? nullptr : found->second;
    }
    // The project a window shows.
    ProjectID shown(const WindowID& id) const {
        return window(id)->project.value()->definition->id;
    }

    TemporaryHome home;
    TempDirectory disk;
    StoreRuntime runtime;
    FakeClock clock;
    app::InMemoryUserPreferences preferences;
    int preloads = 0;
    app::FocusModelPreloader preloader{runtime.main, [this] { return countCall(&preloads); }, {}};
    int imageCacheClears = 0;
    int historyClears = 0;
    std::optional<OneShot<>> clearGate;
    app::LifecycleEventHub events;
    TestVolumeEvents volumes;
    // When set before make(), the store watches this process's mount table
    // as the program's does, and hears of every mount on the machine.
    bool machineVolumes = false;
    // Holds the first file operation of every project at one point, when set
    // before make().
    std::optional<BoundaryGate> gate;
    std::optional<std::string> chosenFolder;
    int folderPanels = 0;
    std::optional<std::string> focusedWindow;
    bool applicationActive = true;
    std::shared_ptr<app::ProjectAppStore> store;
};

} // namespace zorvik::test
