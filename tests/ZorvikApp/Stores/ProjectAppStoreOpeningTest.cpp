// The application store opening projects into windows, switching a window to
// another project, and opening chosen and remembered folders: real registered
// projects over folders of real JPEGs, real project and window stores.

#include "tests/ZorvikApp/Stores/AppStoreHarness.h"

#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Sources/FolderIdentity.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace zorvik::test {
namespace project_app_store_opening_test {

using app::WindowStore;

// A started store with the given shoots registered and listed.
class Opening : public ::testing::Test {
protected:
    void SetUp() override {
        app.bootstrap();
        app.store->focusWindow = [this](const WindowID& id) {
            focused.push_back(id);
        };
        app.store->showPicker = [this] {
            ++pickers;
        };
    }

    ProjectSummary shoot(const std::string& name, double created, int photos = 2) {
        const ProjectSummary summary = app.addShoot(name, created, photos);
        app.run(app.store->refreshSummaries());
        return summary;
    }

    SharedTask<app::ProjectAppStore::WindowResult>
    startOpening(const ProjectID& id, std::shared_ptr<WindowStore> replacing = {}) {
        return spawn(app.runtime.main, app.store->openProject(id, std::move(replacing)));
    }

    AppHarness app;
    std::vector<WindowID> focused;
    int pickers = 0;
};

TEST_F(Opening, OneWindowPerProjectAndAShownProjectIsFocused) {
    const ProjectSummary first = shoot("First", 1);
    const ProjectSummary second = shoot("Second", 2);
    EXPECT_TRUE(app.store->tabLifecycle().started()) << "the start-up starts it";

    // Two requests at once: the second joins the first.
    auto one = startOpening(first.id());
    auto two = startOpening(first.id());
    app.runtime.runUntil([&] { return one.isDone() && two.isDone(); });
    ASSERT_TRUE(one.get());
    EXPECT_EQ(two.get(), one.get());
    ASSERT_EQ(app.store->windows->size(), 1U);
    const WindowID window = *one.get();
    EXPECT_EQ(app.shown(window), first.id());
    EXPECT_EQ(app.window(window)->project.value()->photos->size(), 2U) << "loaded";
    EXPECT_EQ(app.store->summaries->front().id(), first.id()) << "recorded as opened";
    EXPECT_EQ(app.store->error.value(), std::nullopt);
    // Its folder is in use: the history keeps it.
    EXPECT_FALSE(app.store->canRemoveRecentFolder(first, *app.store->summaries));

    // Asked again, from the picker or for the window itself: focused, not
    // opened; the window's own request puts its tab back on the grid.
    app.window(window)->activeTab().setSnapshot([&] {
        TabSnapshot detail = app.window(window)->activeTab().snapshot();
        detail.mode = BrowserMode::detail;
        return detail;
    }());
    EXPECT_EQ(app.open(first.id()), window);
    EXPECT_EQ(app.open(first.id(), app.window(window)), window);
    EXPECT_EQ(app.window(window)->activeTab().snapshot().mode, BrowserMode::grid);
    EXPECT_EQ(focused, (std::vector<WindowID>{window, window}));
    EXPECT_EQ(app.store->windows->size(), 1U);

    // Window B asking for A's project keeps its own and focuses A.
    const auto other = app.open(second.id());
    ASSERT_TRUE(other);
    EXPECT_NE(*other, window);
    EXPECT_EQ(app.open(first.id(), app.window(*other)), window);
    EXPECT_EQ(app.shown(*other), second.id());
    EXPECT_EQ(app.store->windows->size(), 2U);
}

// The opening benchmark splits an opening by these intervals: each stage is
// recorded, in the order the stages run, one ending before the next begins.
TEST_F(Opening, AnOpeningRecordsItsStagesAsNamedIntervalsInOrder) {
    const ProjectSummary summary = shoot("Traced", 1);
    const auto traced = std::make_shared<tracing::MemoryTraceSink>();
    const std::shared_ptr<tracing::TraceSink> previous = tracing::install(traced);
    const auto opened = app.open(summary.id());
    tracing::install(previous);
    ASSERT_TRUE(opened);

    const std::vector<std::string> stages = {"Project.Open", "Source.Check",   "Project.Discovery",
                                             "Catalog.Read", "Photo.Snapshot", "Session.Load",
                                             "Window.Create"};
    // The first interval of each stage.
    std::map<std::string, tracing::TraceEvent> first;
    for (const tracing::TraceEvent& event : traced->events()) {
        if (event.kind == tracing::TraceEvent::Kind::interval &&
            std::find(stages.begin(), stages.end(), event.name) != stages.end()) {
            first.try_emplace(event.name, event);
        }
    }
    for (std::size_t i = 0; i < stages.size(); ++i) {
        ASSERT_TRUE(first.contains(stages[i])) << stages[i] << " was not recorded";
        if (i > 0) {
            const tracing::TraceEvent& before = first.at(stages[i - 1]);
            EXPECT_LE(before.startNanoseconds + before.durationNanoseconds,
                      first.at(stages[i]).startNanoseconds)
                << stages[i - 1] << " ends before " << stages[i] << " begins";
        }
    }
}

TEST_F(Opening, RefusedBeforeStartUpAndWhileItsOnlyWindowCloses) {
    const ProjectSummary project = shoot("Shoot", 1);
    {
        // A store that has not started: nothing opens, nothing is shown.
        AppHarness fresh;
        EXPECT_EQ(fresh.open(project.id()), std::nullopt);
        EXPECT_EQ(fresh.store->error.value(), std::nullopt);
    }
    const auto window = app.open(project.id());
    ASSERT_TRUE(window);
    app.window(*window)->setIsClosing(true);
    EXPECT_EQ(app.open(project.id()), std::nullopt);
    EXPECT_EQ(app.store->windows->size(), 1U);
    app.window(*window)->setIsClosing(false);

    // A project the registry does not know: its text, no window.
    EXPECT_EQ(app.open(ProjectID::random()), std::nullopt);
    EXPECT_EQ(app.store->error.value(), "Project is not registered");
    EXPECT_EQ(app.store->windows->size(), 1U);
}

TEST_F(Opening, ASwitchOvertakenByAnotherGivesUpAndTheWindowShowsTheLast) {
    const ProjectSummary start = shoot("Start", 1);
    const ProjectSummary p1 = shoot("P1", 2);
    const ProjectSummary p2 = shoot("P2", 3);
    const auto id = app.open(start.id());
    ASSERT_TRUE(id);
    const std::shared_ptr<WindowStore> window = app.window(*id);
    const std::shared_ptr<app::ProjectStore> previous = window->project.value();

    // The switch to P1 has suspended the window's project when the user asks
    // the window for P2.
    auto toP1 = startOpening(p1.id(), window);
    app.runtime.runUntil([&] { return !previous->acceptingDecisions(); });
    auto toP2 = startOpening(p2.id(), window);
    app.runtime.runUntil([&] { return toP1.isDone() && toP2.isDone(); });

    EXPECT_EQ(toP1.get(), std::nullopt);
    EXPECT_EQ(toP2.get(), *id);
    EXPECT_EQ(app.shown(*id), p2.id());
    EXPECT_EQ(app.store->windows->size(), 1U);
    EXPECT_FALSE(previous->valid()) << "the replaced project is closed";
    EXPECT_EQ(app.store->error.value(), std::nullopt) << "a superseded switch says nothing";
    // No opening is left in flight: every folder of the three may go again
    // except the one shown.
    for (const auto& summary : {start, p1}) {
        EXPECT_TRUE(app.store->canRemoveRecentFolder(summary, *app.store->summaries))
            << summary.project.name;
    }
}

TEST_F(Opening, AWindowClosedDuringASwitchIntoItEndsTheSwitchAndBothProjects) {
    const ProjectSummary start = shoot("Start", 1);
    const ProjectSummary next = shoot("Next", 2);
    const auto id = app.open(start.id());
    ASSERT_TRUE(id);
    const std::shared_ptr<WindowStore> window = app.window(*id);
    const std::shared_ptr<app::ProjectStore> previous = window->project.value();

    auto switching = startOpening(next.id(), window);
    app.runtime.runUntil([&] { return !previous->acceptingDecisions(); });
    // Meanwhile the relocation of the project being opened is refused.
    EXPECT_FALSE(app.run(app.store->relocateSource(next.id(), (app.disk / "Next").string())));
    app.run(app.store->closed(*id));
    app.runtime.runUntil([&] { return switching.isDone(); });

    EXPECT_EQ(switching.get(), std::nullopt);
    EXPECT_TRUE(app.store->windows->empty());
    EXPECT_EQ(pickers, 1);
    EXPECT_FALSE(previous->valid());
    EXPECT_EQ(app.store->error.value(), std::nullopt);
    // Nothing of the switch is left: the project opens again normally.
    const auto reopened = app.open(next.id());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(app.shown(*reopened), next.id());
}

TEST_F(Opening, AFailedLoadShowsItsTextAndTheWindowGetsItsProjectBack) {
    const ProjectSummary start = shoot("Start", 1);
    const ProjectSummary broken = shoot("Broken", 2);
    const auto id = app.open(start.id());
    ASSERT_TRUE(id);
    const std::shared_ptr<WindowStore> window = app.window(*id);
    const std::shared_ptr<app::ProjectStore> previous = window->project.value();
    {
        // The project opens, but its photos cannot be stored.
        SQLiteConnection db(
            (fs::path(app.store->registry()->projectDirectory(broken.id())) / "project.sqlite")
                .string(),
            false);
        db.execute("DROP TABLE asset_members");
    }

    EXPECT_EQ(app.open(broken.id(), window), std::nullopt);
    ASSERT_TRUE(app.store->error.value());
    EXPECT_NE(app.store->error.value()->find("asset_members"), std::string::npos)
        << *app.store->error.value();
    EXPECT_EQ(app.window(*id), window);
    EXPECT_EQ(window->project.value(), previous);
    EXPECT_TRUE(previous->valid());
    EXPECT_TRUE(previous->acceptingDecisions());
    EXPECT_FALSE(previous->fileOperations->paused);
    // It decides again as before.
    const app::Photo photo = previous->photos->front();
    app.run(previous->decide(app::PhotoDecision::skipped, *previous->group(photo)));
    EXPECT_TRUE(previous->decisions->contains(photo.id()));

    // In a new window: nothing is made.
    app.store->error = std::nullopt;
    EXPECT_EQ(app.open(broken.id()), std::nullopt);
    EXPECT_TRUE(app.store->error.value());
    EXPECT_EQ(app.store->windows->size(), 1U);
}

TEST_F(Opening, SavedSessionsChooseTheWindowUnlessItsIdentifierIsTaken) {
    const ProjectSummary first = shoot("First", 1);
    const ProjectSummary second = shoot("Second", 2);
    const ProjectSummary third = shoot("Third", 3);
    const auto taken = app.open(first.id());
    ASSERT_TRUE(taken);

    // A saved session for each: the second's names the window already open,
    // the third's a free identifier, with a newer stored snapshot that
    // cannot be read.
    const WindowID free = WindowID::random();
    auto save = [&](const ProjectSummary& project, const WindowID& window) {
        const auto repository = syncWait(app.store->registry()->open(project.id(), false));
        (void)syncWait(repository->saveSession(WindowSessionSnapshot(
            project.id(), window,
            std::vector<TabSnapshot>{TabSnapshot(TabID::random(), project.id())})));
        return repository->databasePath();
    };
    save(second, *taken);
    {
        SQLiteConnection db(save(third, free), false);
        db.execute("INSERT INTO session_snapshots VALUES(99,1,x'7b',0)");
    }

    const auto secondWindow = app.open(second.id());
    ASSERT_TRUE(secondWindow);
    EXPECT_NE(*secondWindow, *taken);
    EXPECT_EQ(app.shown(*taken), first.id());
    EXPECT_EQ(app.store->windows->size(), 2U);

    const auto thirdWindow = app.open(third.id());
    EXPECT_EQ(thirdWindow, free);
    const auto& status = app.window(free)->project.value()->status.value();
    EXPECT_FALSE(status.empty()) << "the unreadable snapshot is told";
    EXPECT_EQ(status.find('\n'), std::string::npos) << "one line per warning: " << status;
}

// ---- Folders --------------------------------------------------------------------------

TEST_F(Opening, AFolderOfTwoProjectsAsksOnceAndThenOpensTheRememberedOne) {
    const ProjectSummary older = shoot("Shoot", 1);
    SampleProject again = newProject(app.disk, "Again", Date{2});
    again.project.source = older.project.source;
    const ProjectSummary newer = app.addProject(again);
    app.run(app.store->refreshSummaries());
    std::vector<WindowID> completed;
    auto completion = [&](const WindowID& id) {
        completed.push_back(id);
    };

    // Cancelling the chooser changes nothing.
    app.store->chooseFolder(nullptr, completion);
    app.runtime.main.runUntilIdle();
    EXPECT_EQ(app.folderPanels, 1);
    EXPECT_TRUE(app.store->folderChoices->empty());

    // A folder no project is of: its history entry opens nothing.
    SampleProject elsewhere = newProject(app.disk, "Elsewhere", Date{0});
    ProjectSummary unknown = older;
    unknown.project = elsewhere.project;
    EXPECT_FALSE(app.store->openFolderSummary(unknown, nullptr, completion));
    app.runtime.main.runUntilIdle();
    EXPECT_TRUE(app.store->folderChoices->empty());

    // A presentation waiting for the user is taken over by the next one (the
    // chooser's below); the first opening ends without its completion.
    std::vector<WindowID> dropped;
    app.store->presentFolder({older, newer}, nullptr,
                             [&](const WindowID& id) { dropped.push_back(id); });
    EXPECT_EQ(*app.store->folderChoices, (std::vector<ProjectSummary>{older, newer}));

    // A remembered identifier that is none of the folder's projects is no
    // choice: the user is asked.
    const std::string key = FolderIdentity::key(older.project.source);
    app.store->setFolderProgressSelection({{key, ProjectID::random().description()}});
    app.chosenFolder = (app.disk / "Shoot").string();
    app.store->chooseFolder(nullptr, completion);
    app.runtime.runUntil([&] {
        return *app.store->folderChoices == std::vector<ProjectSummary>{newer, older};
    });
    EXPECT_TRUE(completed.empty());
    EXPECT_TRUE(app.store->windows->empty());

    // A project that is not offered changes nothing.
    const ProjectSummary stranger = shoot("Stranger", 0.5);
    app.store->selectFolderProgress(stranger);
    EXPECT_EQ(app.store->folderChoices->size(), 2U);

    app.store->selectFolderProgress(older);
    EXPECT_TRUE(app.store->folderChoices->empty());
    EXPECT_EQ(app.store->folderProgressSelection().at(key), older.id().description());
    app.runtime.runUntil([&] { return !completed.empty(); });
    const WindowID window = completed.front();
    EXPECT_EQ(app.shown(window), older.id());
    EXPECT_TRUE(app.window(window)->creatingProject.value()) << "reached through the chooser";

    // The folder shown in a window is focused, whichever project is asked.
    app.store->openFolderSummary(newer, nullptr, completion);
    app.runtime.runUntil([&] { return completed.size() == 2; });
    EXPECT_EQ(completed.back(), window);
    EXPECT_EQ(focused, std::vector<WindowID>{window});
    EXPECT_EQ(app.store->windows->size(), 1U);

    // Closing the last window shows the picker.
    app.run(app.store->closed(window));
    EXPECT_TRUE(app.store->windows->empty());
    EXPECT_EQ(pickers, 1);

    // From the history the remembered project opens without asking.
    app.store->openFolderSummary(newer, nullptr, completion);
    app.runtime.runUntil([&] { return completed.size() == 3; });
    EXPECT_TRUE(app.store->folderChoices->empty());
    EXPECT_EQ(app.shown(completed.back()), older.id());
    EXPECT_FALSE(app.window(completed.back())->creatingProject.value()) << "from the history";
    EXPECT_TRUE(dropped.empty());
}

// The legacy import keeps only the path of a folder it found missing. Such a
// project cannot be opened while the folder is away (the caller is told), is
// opened once the folder is back, and from then on carries the folder's
// identity like any other project.
TEST_F(Opening, AProjectStoredByPathAloneOpensOnceItsFolderIsBackAndGainsItsIdentity) {
    SampleProject sample = newProject(app.disk, "Returned", Date{1});
    const fs::path folder = app.disk / "Returned";
    sample.project.source = SourceReference{folder.string(), {}, {}, {}, true, {}};
    const ProjectSummary legacy = app.addProject(sample);
    fs::remove(folder);
    app.run(app.store->refreshSummaries());
    std::vector<WindowID> completed;
    auto completion = [&](const WindowID& id) {
        completed.push_back(id);
    };

    EXPECT_FALSE(app.store->openFolderSummary(legacy, nullptr, completion));
    app.runtime.main.runUntilIdle();
    EXPECT_TRUE(app.store->windows->empty());
    EXPECT_TRUE(app.store->folderChoices->empty());

    fs::create_directory(folder);
    AppHarness::writePhotos(folder, 2);
    app.run(app.store->refreshSummaries());
    ASSERT_TRUE(app.store->openFolderSummary(legacy, nullptr, completion));
    app.runtime.runUntil([&] { return !completed.empty(); });
    const WindowID window = completed.front();
    EXPECT_EQ(app.shown(window), legacy.id());
    EXPECT_EQ(app.window(window)->project.value()->photos->size(), 2U);

    const SourceReference captured = SourceLocator::capture(folder.string());
    const SourceReference shown = app.window(window)->project.value()->definition->source;
    EXPECT_TRUE(shown.sameDirectoryAcrossRemount(captured)) << shown.lastKnownPath;
    const auto registered = syncWait(app.store->registry()->summary(legacy.id()));
    ASSERT_TRUE(registered);
    EXPECT_TRUE(registered->project.source.sameDirectoryAcrossRemount(captured));
    EXPECT_EQ(app.store->error.value(), std::nullopt);
}

} // namespace project_app_store_opening_test
} // namespace zorvik::test
