// The application store's quit (flush, then close), volume events reaching
// the open projects, file changes of one project reaching another, and
// relocating a moved source: real projects over folders of real JPEGs in
// windows of the real window store, a real tmpfs mount.

#include "tests/ZorvikApp/Stores/AppStoreHarness.h"

#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Scheduling/RequestContext.h"
#include "ZorvikCore/Scheduling/WorkPriority.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace zorvik::test {
namespace project_app_store_closing_test {

using app::PhotoDecision;
using app::ProjectStore;
using app::WindowStore;

std::shared_ptr<ProjectStore> projectOf(AppHarness& app, const WindowID& id) {
    return app.window(id)->project.value();
}

void decideFirst(AppHarness& app, ProjectStore& store, PhotoDecision decision) {
    const app::Photo photo = store.photos->front();
    app.run(store.decide(decision, *store.group(photo)));
}

void showDetail(WindowStore& window) {
    TabSnapshot snapshot = window.activeTab().snapshot();
    snapshot.mode = BrowserMode::detail;
    window.activeTab().setSnapshot(std::move(snapshot));
}

// ---- Quit ---------------------------------------------------------------------------------

TEST(ProjectAppStoreQuit, FlushWritesEverySessionAndAFailedSaveClosesNothing) {
    AppHarness app;
    app.bootstrap();
    const auto first = app.open(app.addShoot("First", 1, 1).id());
    const auto second = app.open(app.addShoot("Second", 2, 1).id());
    ASSERT_TRUE(first && second);
    for (const auto& id : {*first, *second}) {
        showDetail(*app.window(id));
    }
    app.run(app.store->flushAll());
    for (const auto& id : {*first, *second}) {
        const SessionLoadResult saved = app.run(projectOf(app, id)->repository()->loadSession());
        ASSERT_TRUE(saved.snapshot);
        EXPECT_EQ(saved.snapshot->windowID, id);
        ASSERT_EQ(saved.snapshot->tabs.size(), 1U);
        EXPECT_EQ(saved.snapshot->tabs[0].mode, BrowserMode::detail);
    }

    // The first window (in the store's order) cannot save any more: the
    // flush fails there, the later window keeps what it had, nothing closes.
    const WindowID failing = app.store->windows->begin()->first;
    const WindowID later = std::next(app.store->windows->begin())->first;
    const auto revisionBefore =
        app.run(projectOf(app, later)->repository()->loadSession()).revision;
    {
        SQLiteConnection db(projectOf(app, failing)->repository()->databasePath(), false);
        db.execute("DROP TABLE session_snapshots");
    }
    for (const auto& id : {failing, later}) {
        TabSnapshot snapshot = app.window(id)->activeTab().snapshot();
        snapshot.mode = BrowserMode::grid;
        app.window(id)->activeTab().setSnapshot(std::move(snapshot));
    }
    EXPECT_ANY_THROW(app.run(app.store->flushAll()));
    EXPECT_EQ(app.run(projectOf(app, later)->repository()->loadSession()).revision, revisionBefore);
    for (const auto& id : {failing, later}) {
        EXPECT_FALSE(app.window(id)->isClosing());
        EXPECT_TRUE(projectOf(app, id)->valid());
    }
}

TEST(ProjectAppStoreQuit, ClosingDuringACopyLeavesItPausedAndTheNextOpeningFinishesIt) {
    AppHarness app;
    app.gate.emplace(app.runtime.main, FileOperationBoundary::beforeCommit(0));
    app.store = app.make();
    app.bootstrap();
    const ProjectSummary shoot = app.addShoot("Shoot", 1, 2);
    const auto id = app.open(shoot.id());
    ASSERT_TRUE(id);
    const std::shared_ptr<ProjectStore> store = projectOf(app, *id);
    decideFirst(app, *store, PhotoDecision::selected);
    app.runtime.runUntil([&] { return app.gate->reached(); });

    app.run(app.store->flushAll());
    app.run(app.store->closeAllProjects());
    EXPECT_FALSE(app.store->tabLifecycle().started());
    EXPECT_TRUE(app.window(*id)->isClosing());
    EXPECT_EQ(app.store->windows->size(), 1U) << "the windows stay until the process ends";
    EXPECT_FALSE(store->valid());
    ASSERT_EQ(store->fileOperations->records.size(), 1U);
    EXPECT_EQ(store->fileOperations->records[0].state, FileOperationState::paused);

    // The next start of the program: the opening resumes the copy.
    app.store = app.make();
    app.bootstrap();
    const auto reopened = app.open(shoot.id());
    ASSERT_TRUE(reopened);
    const std::shared_ptr<ProjectStore> again = projectOf(app, *reopened);
    app.runtime.runUntil([&] {
        return again->fileOperations->completed() == 1 && again->fileOperations->pending() == 0;
    });
}

// ---- Volumes --------------------------------------------------------------------------------

// A tmpfs kept mounted at a hidden place and bound where the project's
// source lies: unbinding takes the source away, binding it again brings the
// same volume back.
struct BoundVolume {
    fs::path hidden;
    fs::path point;
    bool mounted = false;
    bool bound = false;
    ~BoundVolume() {
        if (bound) {
            ::umount2(point.c_str(), MNT_DETACH);
        }
        if (mounted) {
            ::umount2(hidden.c_str(), MNT_DETACH);
        }
    }
    bool bind() {
        bound = ::mount(hidden.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0;
        return bound;
    }
    // Detached: the open project's folder watcher still holds the folder,
    // as it would when a card is pulled.
    bool unbind() {
        bound = ::umount2(point.c_str(), MNT_DETACH) != 0;
        return !bound;
    }
};

TEST(ProjectAppStoreVolumes, AnOpenProjectPausesWhenItsVolumeGoesAndReloadsWhenItComesBack) {
    AppHarness app;
    BoundVolume volume{app.disk.makeDirectory("Hidden"), app.disk.makeDirectory("Volume")};
    if (::mount("zorvik-volume", volume.hidden.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    volume.mounted = true;
    fs::create_directories(volume.hidden / "Card");
    AppHarness::writePhotos(volume.hidden / "Card", 2);
    ASSERT_TRUE(volume.bind()) << std::strerror(errno);
    app.bootstrap();
    SampleProject card = newProject(app.disk, "Card", Date{1});
    card.project.source = SourceLocator::capture((volume.point / "Card").string());
    const ProjectSummary summary = app.addProject(card);
    const auto id = app.open(summary.id());
    ASSERT_TRUE(id);
    const std::shared_ptr<ProjectStore> store = projectOf(app, *id);
    ASSERT_EQ(store->photos->size(), 2U);
    // A copy to the disk starts the project's file queue.
    decideFirst(app, *store, PhotoDecision::selected);
    app.runtime.runUntil([&] {
        return store->fileOperations->completed() == 1 && store->fileOperations->pending() == 0;
    });

    auto listedAvailable = [&] {
        const auto found = app.store->sourceStates->find(summary.id());
        return found != app.store->sourceStates->end() && found->second.available();
    };
    ASSERT_TRUE(volume.unbind()) << std::strerror(errno);
    app.volumes.send();
    EXPECT_TRUE(app.runUntilWithin(
        [&] { return !listedAvailable() && !store->sourceStatus->available(); }));
    EXPECT_TRUE(app.runUntilWithin([&] { return store->fileQueue().stopped(); }));
    EXPECT_FALSE(store->fileOperations->paused) << "nobody paused";
    EXPECT_EQ(store->photos->size(), 2U) << "not reloaded while away";

    // A photo added meanwhile is there when the volume comes back.
    AppHarness::writePhotos(volume.hidden / "Card", 1, 3);
    ASSERT_TRUE(volume.bind()) << std::strerror(errno);
    app.volumes.send();
    EXPECT_TRUE(app.runUntilWithin([&] {
        return listedAvailable() && store->sourceStatus->available() &&
               store->photos->size() == 3 && !store->fileOperations->paused;
    }));
}

TEST(ProjectAppStoreVolumes, AnEventDuringAScanReloadsTheProjectOnlyWhenTheScanEnds) {
    AppHarness app;
    app.bootstrap();
    const ProjectSummary shoot = app.addShoot("Shoot", 1, 2);
    // Made before the project opens: what is written into it later does not
    // reach the folder watcher, which looks at the top level only.
    const fs::path subfolder = app.disk.makeDirectory("Shoot/Day2");
    const auto id = app.open(shoot.id());
    ASSERT_TRUE(id);
    const std::shared_ptr<ProjectStore> store = projectOf(app, *id);

    // The scan waits behind a hold of the project database.
    OneShot<> gate;
    const RequestContext context{shoot.id(), std::nullopt, TaskID::random(), RequestID::random(),
                                 0,          std::nullopt};
    auto held = [gate]() -> Task<void> {
        co_await gate;
    };
    BoundedTaskScheduler& scheduler = *app.store->scheduler();
    const SharedTask<void> holding =
        spawn(app.runtime.main, scheduler.run(context, store->repository()->databasePath(),
                                              WorkPriority::foreground, std::move(held)));
    app.runtime.runUntil([&] { return syncWait(scheduler.snapshot()).active.size() == 1; });
    store->scan(false);
    ASSERT_TRUE(store->busy.value());

    // A photo in the subfolder, then a wake: the project checks its source
    // while the scan still runs.
    AppHarness::writePhotos(subfolder, 1, 3);
    int checks = 0;
    const Subscription counting =
        store->sourceStatus.subscribe([&](const SourceStatus&) { ++checks; });
    const int before = checks;
    app.events.send(app::LifecycleEvent::systemDidWake);
    EXPECT_TRUE(app.runUntilWithin([&] { return checks > before; }));
    app.runtime.main.runUntilIdle();
    EXPECT_TRUE(store->busy.value());
    EXPECT_EQ(store->photos->size(), 2U) << "not reloaded during the scan";

    gate.resume();
    EXPECT_TRUE(app.runUntilWithin([&] {
        return !store->busy.value() && store->photos->size() == 3;
    })) << "reloaded when the scan ended";
    app.runtime.runUntil([&] { return holding.isDone(); });
}

TEST(ProjectAppStoreVolumes, FilesWrittenIntoAnotherProjectsFolderReachOnlyThatProject) {
    AppHarness app;
    app.bootstrap();
    // B's photos lie in subfolders, where its folder watcher does not look:
    // only the notification of A's copy can tell it.
    const fs::path bFolder = app.disk.makeDirectory("B");
    AppHarness::writePhotos(app.disk.makeDirectory("B/Day1"), 1);
    fs::create_directories(bFolder / "Selected");
    const ProjectSummary b = app.addProject(newProject(app.disk, "B", Date{2}));
    const fs::path cFolder = app.disk.makeDirectory("C");
    AppHarness::writePhotos(app.disk.makeDirectory("C/Day1"), 1);
    const ProjectSummary c = app.addProject(newProject(app.disk, "C", Date{3}));
    const fs::path aFolder = app.disk.makeDirectory("A");
    AppHarness::writePhotos(aFolder, 1, 7);
    app.disk.makeDirectory("A/Day1");
    SampleProject a = newProject(app.disk, "A", Date{1});
    a.rules = ProjectRules::make(1, SelectedAction::copy, (bFolder / "Selected").string(),
                                 RejectedAction::markOnly, std::nullopt);
    const ProjectSummary aSummary = app.addProject(a);

    std::map<std::string, std::shared_ptr<ProjectStore>> stores;
    for (const auto& [name, summary] : {std::pair{"A", aSummary}, {"B", b}, {"C", c}}) {
        const auto id = app.open(summary.id());
        ASSERT_TRUE(id) << name;
        stores[name] = projectOf(app, *id);
    }
    ASSERT_EQ(stores["B"]->photos->size(), 1U);
    // A photo C would show if it were told to look again, and one A would
    // show: A, the writer, is never told of its own copy.
    AppHarness::writePhotos(cFolder / "Day1", 1, 2);
    AppHarness::writePhotos(aFolder / "Day1", 1, 8);

    decideFirst(app, *stores["A"], PhotoDecision::selected);
    EXPECT_TRUE(app.runUntilWithin([&] { return stores["B"]->photos->size() == 2; }))
        << "B is told of A's copy";
    // The telling has ended (it holds the store) and any reload it started.
    EXPECT_TRUE(app.runUntilWithin([&] {
        return app.store.use_count() <= 1 && !stores["A"]->busy.value() &&
               !stores["C"]->busy.value();
    }));
    EXPECT_EQ(stores["C"]->photos->size(), 1U) << "C is not told of A's copy";
    EXPECT_EQ(stores["A"]->photos->size(), 1U) << "A is not told of its own copy";

    // A volume event makes every project look again: the photos were there
    // to be seen.
    app.volumes.send();
    EXPECT_TRUE(app.runUntilWithin(
        [&] { return stores["C"]->photos->size() == 2 && stores["A"]->photos->size() == 2; }));
}

// ---- Relocation -----------------------------------------------------------------------------

TEST(ProjectAppStoreRelocation, AMovedSourceIsFollowedUnlessTheProjectIsBusy) {
    AppHarness app;
    app.bootstrap();
    const ProjectSummary closed = app.addShoot("Closed", 1, 1);
    const ProjectSummary open = app.addShoot("Open", 2, 2);
    const auto id = app.open(open.id());
    ASSERT_TRUE(id);
    const std::shared_ptr<ProjectStore> store = projectOf(app, *id);

    auto listedPath = [&](const ProjectID& project) {
        for (const auto& summary : *app.store->summaries) {
            if (summary.id() == project) {
                return summary.project.source.lastKnownPath;
            }
        }
        return std::string();
    };

    // While the open project scans: refused, nothing stored.
    store->scan(false);
    ASSERT_TRUE(store->busy.value());
    EXPECT_FALSE(app.run(app.store->relocateSource(open.id(), (app.disk / "Open").string())));
    EXPECT_EQ(app.store->error.value(), "Wait for the project job to finish");
    app.runtime.runUntil([&] { return !store->busy.value(); });

    // Both folders renamed; the open project's watcher sees its folder go.
    fs::rename(app.disk / "Closed", app.disk / "Closed moved");
    fs::rename(app.disk / "Open", app.disk / "Open moved");
    app.runtime.runUntil([&] {
        return !store->busy.value() &&
               store->definition->source.lastKnownPath == (app.disk / "Open moved").string();
    });

    struct Case {
        const char* what;
        ProjectSummary project;
        fs::path moved;
    };
    const Case cases[] = {
        {"no window shows it", closed, app.disk / "Closed moved"},
        {"its window is idle", open, app.disk / "Open moved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(app.run(app.store->relocateSource(c.project.id(), c.moved.string())));
        EXPECT_EQ(app.store->error.value(), std::nullopt);
        EXPECT_EQ(listedPath(c.project.id()), c.moved.string());
        const auto repository = syncWait(app.store->registry()->open(c.project.id(), false));
        EXPECT_EQ(syncWait(repository->project()).source.lastKnownPath, c.moved.string());
    }
    app.runtime.runUntil([&] { return !store->busy.value(); });
    EXPECT_EQ(store->definition->source.lastKnownPath, (app.disk / "Open moved").string());
    EXPECT_TRUE(store->sourceStatus->available());
    EXPECT_EQ(store->photos->size(), 2U);
}

} // namespace project_app_store_closing_test
} // namespace zorvik::test
