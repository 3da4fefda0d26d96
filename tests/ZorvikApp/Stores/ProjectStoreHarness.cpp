/*
 * Builds a project store over a test shoot, drives its asynchronous work from the test's thread
 * and takes the store down while the runtime is still there. Waiting means running the main loop
 * until a condition holds, so conditions are evaluated repeatedly and should have no side effects.
 * The scheduler holds occupy a key with a job that waits on a gate, which lets a test fix the
 * order in which competing work runs. The remaining helpers turn task results, files on disk and
 * published photos into values a test can compare.
 */
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvik::test {

namespace project_store_harness {

// This and the next two finish on their first run, without suspending or opening the requested
// file.
Task<std::optional<app::FaceClarityResult>> noFaceResult(AssetReadRequest) {
    co_return std::nullopt;
}

Task<std::optional<double>> noModelScore(AssetReadRequest) {
    co_return std::nullopt;
}

Task<void> nothingCached() {
    co_return;
}

} // namespace project_store_harness
using namespace project_store_harness;

StoreHarness::StoreHarness(int photos, const std::function<void(ShootProject&)>& prepare)
    : shoot(photos) {
    // Must come before makeStore(), which reads the project, its rules and the source's status
    // from the shoot as they are at that moment.
    if (prepare) {
        prepare(shoot);
    }
    store = makeStore();
}

StoreHarness::StoreHarness(int photos, SelectedAction selected, RejectedAction rejected)
    : shoot(photos, 0, selected, rejected) {
    store = makeStore();
}

StoreHarness::~StoreHarness() {
    subscriptions_.clear();
    if (store) {
        // Closing stops the scan and waits for the file-operation worker: a
        // copy still on its way would otherwise go on using the runtime's
        // pools after they are gone. Tasks the store started hold it (and
        // use the runtime) until they end: a watcher event may have started
        // one just now.
        // The test's own observers may capture what its body already
        // destroyed.
        store->summaryChanged = nullptr;
        store->filesChanged = nullptr;
        SharedTask<void> closing = spawn(runtime.main, store->close());
        runUntilWithin([&closing] { return closing.isDone(); });
        // A use count of 1 means only the harness still holds the store. Both waits are bounded
        // and their results ignored, so a store that does not finish cannot hang the teardown
        // here.
        runUntilWithin([this] { return store.use_count() == 1 && !store->busy.value(); });
    }
    runtime.main.runUntilIdle();
    store.reset();
    // Runs the loop once more for anything the store's destruction has posted.
    runtime.main.runUntilIdle();
}

std::shared_ptr<app::ProjectStore>
StoreHarness::makeStore(FileOperationCoordinator::BoundaryHook boundary) {
    // The hook is looked up at each call, not here, so a test may set or replace it after the
    // store is made. The same goes for analysisCompute and wholeSnapshotBuilds below.
    auto modelScore = [this](AssetReadRequest request) {
        return modelAnalysis ? modelAnalysis(std::move(request)) : noModelScore(std::move(request));
    };
    auto compute = [this](std::shared_ptr<app::NativeCatalogAnalysis> analysis,
                          std::shared_ptr<app::NativeScanRequest> request) {
        return analysisCompute
                   ? analysisCompute(std::move(analysis), std::move(request))
                   : app::BackgroundCatalogAnalyzer::defaultCompute(runtime.runtime.blocking)(
                         std::move(analysis), std::move(request));
    };
    app::ProjectStoreServices services{runtime.runtime,  clock,      preferences,
                                       noFaceResult,     modelScore, nothingCached,
                                       decisionSettling, compute};
    services.photoFilesPerFactsSecond = photoFilesPerFactsSecond;
    services.wholeSnapshotBuilds = [this] {
        if (wholeSnapshotBuilds) {
            wholeSnapshotBuilds();
        }
    };
    const Project definition = syncWait(shoot.repository->project());
    const ProjectRules rules = syncWait(shoot.repository->rules());
    const SourceStatus status = SourceLocator::check(definition.source);
    // The scheduler belongs to the runtime, which outlives every store.
    std::shared_ptr<BoundedTaskScheduler> scheduler(std::shared_ptr<void>(), &runtime.scheduler);
    return app::ProjectStore::make(services, shoot.repository, scheduler, definition, rules, status,
                                   std::move(boundary));
}

// Returns whether the condition holds at the end, not whether the time ran out: one that becomes
// true just as the limit passes still counts. With a limit of 2 seconds and a condition that stays
// false, the watchdog sets expired, the loop ends and the result is false.
bool StoreHarness::runUntilWithin(const std::function<bool()>& done, std::chrono::seconds limit) {
    std::mutex mutex;
    std::condition_variable finished;
    bool stop = false;
    std::atomic<bool> expired{false};
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // False only when the limit passed with stop still unset; an early stop ends the thread
        // without expiring.
        if (!finished.wait_for(lock, limit, [&] { return stop; })) {
            expired = true;
            // The flag alone wakes nobody: the empty job makes a sleeping main loop evaluate its
            // condition again.
            runtime.main.post([] {});
        }
    });
    runtime.runUntil([&] { return expired.load() || done(); });
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    finished.notify_one();
    // The thread uses this function's locals by reference, so it has to end before they do.
    watchdog.join();
    return done();
}

app::ProjectStore& StoreHarness::loadStore(FileOperationCoordinator::BoundaryHook boundary) {
    store = makeStore(std::move(boundary));
    run(store->load());
    return *store;
}

void StoreHarness::runUntilQueueRan() {
    runUntil([this] {
        const auto& status = store->fileOperations.value();
        return !status.activeID && status.pending() == 0;
    });
}

// Work on another thread that has posted nothing yet and does not count as busy is not waited for;
// a test expecting its effect waits for that first.
void StoreHarness::settle() {
    runUntil([this] { return !store->busy.value() && runtime.main.queuedCount() == 0; });
    runtime.main.runUntilIdle();
}

SchedulerKeyHold::SchedulerKeyHold(StoreHarness& harness, std::string key) : harness_(harness) {
    const RequestContext context{harness.shoot.project.id,
                                 std::nullopt,
                                 TaskID::random(),
                                 RequestID::random(),
                                 0,
                                 std::nullopt};
    // The job keeps its own copy of the gate, which shares its state with gate_, so it needs
    // nothing from this object.
    OneShot<> gate = gate_;
    auto held = [gate]() -> Task<void> {
        co_await gate;
    };
    running_ = spawn(harness.runtime.main,
                     harness.runtime.scheduler.run(context, std::move(key),
                                                   WorkPriority::foreground, std::move(held)));
    // Ends as soon as exactly one task is active in the whole scheduler, whichever it is. On an
    // idle scheduler that is this hold. A second hold made on the same key while the first is
    // closed returns with its job still queued, and takes the key when its turn comes.
    harness.runUntil(
        [&harness] { return syncWait(harness.runtime.scheduler.snapshot()).active.size() == 1; });
}

void SchedulerKeyHold::open() {
    if (gate_.resume()) {
        harness_.runUntil([this] { return running_.isDone(); });
    }
}

void SchedulerKeyHold::awaitWaiter() {
    // A task waiting for any key ends this, so only the work meant to queue should be under way.
    harness_.runUntil(
        [this] { return !syncWait(harness_.runtime.scheduler.snapshot()).waiting.empty(); });
}

DatabaseHold::DatabaseHold(StoreHarness& harness)
    : SchedulerKeyHold(harness, harness.shoot.repository->databasePath()) {}

std::string outcome(const SharedTask<void>& task) {
    try {
        task.get();
        return "ok";
    } catch (const ProjectError& error) {
        // Other exception types pass through to the caller.
        return error.message();
    }
}

app::RefusalKind refusalKind(const SharedTask<void>& task) {
    try {
        task.get();
    } catch (const app::Refusal& refusal) {
        return refusal.refusalKind();
    } catch (...) {
    }
    // Success and any exception other than a Refusal both end here, so none does not prove that
    // the task succeeded.
    return app::RefusalKind::none;
}

// Places are joined in the order source, output, trash, and "!" marks a file whose bytes differ
// from the digest. A photo left in the source with a damaged copy in the output gives
// "source+output!".
std::string whereThePhotoIs(const StoreHarness& harness, const std::string& name,
                            const std::string& digest) {
    std::vector<std::string> places;
    const auto look = [&](const std::filesystem::path& file, const std::string& place) {
        if (std::filesystem::exists(file)) {
            places.push_back(fileDigest(file) == digest ? place : place + "!");
        }
    };
    look(harness.shoot.source / name, "source");
    look(harness.shoot.output / name, "output");
    // Each photo goes into a folder of its own in the Trash.
    const std::filesystem::path trash = harness.shoot.home.dataHome() / "Trash/files";
    // The iterator throws on a folder that does not exist, as when nothing has been trashed yet.
    if (std::filesystem::exists(trash)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(trash)) {
            if (entry.is_regular_file() && entry.path().filename() == name) {
                look(entry.path(), "trash");
            }
        }
    }
    std::string joined;
    for (const std::string& place : places) {
        joined += (joined.empty() ? "" : "+") + place;
    }
    return joined.empty() ? "nowhere" : joined;
}

std::vector<std::string> trashPacketsIn(const std::filesystem::path& folder) {
    std::vector<std::string> packets;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (std::string name = entry.path().filename().string();
            name.starts_with("Zorvik Trash ")) {
            packets.push_back(std::move(name));
        }
    }
    return packets;
}

std::optional<app::Photo> findPhotoNamed(const app::ProjectStore& store, const std::string& name) {
    for (const app::Photo& photo : store.photos.value()) {
        // Compares file names only, so of two photos with the same name in different folders the
        // first published one is returned.
        if (std::filesystem::path(photo.path).filename() == name) {
            return photo;
        }
    }
    return std::nullopt;
}

app::Photo photoNamed(const app::ProjectStore& store, const std::string& name) {
    if (std::optional<app::Photo> found = findPhotoNamed(store, name)) {
        return *found;
    }
    // Marks the test as failed without stopping it; the placeholder lets the caller carry on.
    ADD_FAILURE() << "no photo named " << name;
    return app::Photo::placeholder(name);
}

} // namespace zorvik::test
