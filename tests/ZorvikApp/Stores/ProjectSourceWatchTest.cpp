#include "ZorvikApp/Stores/ProjectSourceWatch.h"

#include "ZorvikApp/Engine/SourceDirectoryObserver.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace project_source_watch_test {

using namespace zorvik;
using app::ProjectSourceWatch;

// A watch whose reaction to a change waits on a gate the test opens, so
// changes can arrive while a refresh runs.
struct WatchFixture {
    ManualExecutor main;
    int refreshes = 0;
    bool open = true;
    std::vector<OneShot<>> gates;
    // How many refreshes finishRefresh ended.
    std::size_t finished = 0;
    ProjectSourceWatch watch{main, [this](Task<void> body) { return spawn(main, std::move(body)); },
                             [this] { return refresh(); },
                             [this] {
                                 return open;
                             }};

    Task<void> refresh() {
        ++refreshes;
        const OneShot<> gate;
        gates.push_back(gate);
        co_await gate;
    }

    // Ends the refresh that runs. With none running (a refresh the test
    // expected did not start) that is the test's failure, not a crash.
    void finishRefresh() {
        if (finished == gates.size()) {
            ADD_FAILURE() << "no refresh is running to finish";
            return;
        }
        ++finished;
        gates.back().resume();
        main.runUntilIdle();
    }

    // Watches `folder`, each change it reports handed to the watch as the
    // store hands it.
    void watchReporting(const std::filesystem::path& folder) {
        watch.watch(folder.string(),
                    [this](const app::SourceDirectoryChange& change) { watch.reported(change); });
    }
};

// However many changes arrive while a refresh runs, one more run follows it
// (it may have walked past their files); none follows once the project may
// no longer refresh, and a change after the refresh ended starts a new one.
TEST(ProjectSourceWatch, ChangesDuringARefreshMakeOneMoreRun) {
    WatchFixture fixture;
    fixture.watch.changed();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.refreshes, 1);
    fixture.watch.changed();
    fixture.watch.changed();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.refreshes, 1) << "one refresh at a time";
    fixture.finishRefresh();
    EXPECT_EQ(fixture.refreshes, 2);
    fixture.finishRefresh();
    EXPECT_EQ(fixture.refreshes, 2);
    EXPECT_FALSE(fixture.watch.refreshing());

    fixture.watch.changed();
    fixture.main.runUntilIdle();
    fixture.watch.changed();
    fixture.open = false;
    fixture.finishRefresh();
    EXPECT_EQ(fixture.refreshes, 3) << "closing: the change is not replayed";
    EXPECT_FALSE(fixture.watch.refreshing());
}

// Overlapping checks publish newest-first only: a check that ends after a
// later one has published is dropped.
TEST(ProjectSourceWatch, AnOlderCheckNeverPublishesAfterANewerOne) {
    WatchFixture fixture;
    const std::uint64_t load = fixture.watch.checkStarted();
    const std::uint64_t event = fixture.watch.checkStarted();
    EXPECT_TRUE(fixture.watch.mayPublish(event));
    EXPECT_FALSE(fixture.watch.mayPublish(load));
    EXPECT_TRUE(fixture.watch.mayPublish(event)) << "the same check may publish again";
    const std::uint64_t later = fixture.watch.checkStarted();
    EXPECT_TRUE(fixture.watch.mayPublish(later));
}

app::SourceDirectoryChange named(std::vector<std::string> names) {
    return app::SourceDirectoryChange{.names = std::move(names), .folder = false};
}

// The file queue's own moves (the Trash, a move, their undos) are recorded
// by the queue itself: a report naming only the entries of the running
// operation starts no refresh, which in a large shoot walked the folder and
// read every photo again after each move. A report that also names another
// entry, or the folder itself, still does; so does the operation's entry
// once the operation has ended and the watcher has reported all that came
// before (a late report of the operation's own move is still its own).
TEST(ProjectSourceWatch, ReportsOfTheProgramsOwnOperationStartNoRefresh) {
    test::TempDirectory dir;
    const std::filesystem::path folder = dir / "photos";
    std::filesystem::create_directories(folder);
    WatchFixture fixture;
    fixture.watchReporting(folder);
    const auto refreshed = [&fixture](int count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fixture.refreshes < count && std::chrono::steady_clock::now() < end) {
            if (fixture.main.runUntilIdle() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return fixture.refreshes >= count;
    };

    fixture.watch.ownOperationBegins("op-1", {(folder / "IMG_0002.JPG").string(),
                                              (folder / ".held-op-1" / "held").string(),
                                              (dir / "selected" / "IMG_0002.JPG").string()});
    const struct {
        const char* what;
        app::SourceDirectoryChange change;
        int refreshes;
    } kReports[] = {
        {"the operation's own entries", named({".held-op-1", "IMG_0002.JPG"}), 0},
        {"another photo too", named({"IMG_0002.JPG", "IMG_0003.JPG"}), 1},
        {"the folder itself", app::SourceDirectoryChange{.names = {}, .folder = true}, 2},
        {"a place outside the folder is no entry of it", named({"selected"}), 3},
    };
    for (const auto& report : kReports) {
        fixture.watch.reported(report.change);
        fixture.main.runUntilIdle();
        EXPECT_EQ(fixture.refreshes, report.refreshes) << report.what;
        if (fixture.watch.refreshing()) {
            fixture.finishRefresh();
        }
    }

    // Ended: still its own until everything before the end was reported.
    fixture.watch.ownOperationEnds();
    fixture.watch.reported(named({"IMG_0002.JPG"}));
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.refreshes, 3) << "a late report of the ended operation's move";
    // A change made after the end is reported after the fence is reached.
    std::ofstream(folder / "IMG_0009.JPG") << "copied in";
    ASSERT_TRUE(refreshed(4));
    fixture.finishRefresh();
    fixture.watch.reported(named({"IMG_0002.JPG"}));
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.refreshes, 5) << "the photo put back by hand later";
    fixture.finishRefresh();

    // A watch of another folder knows no entries of the running operation.
    fixture.watch.ownOperationBegins("op-2", {(folder / "IMG_0004.JPG").string()});
    fixture.watch.stopWatching();
    fixture.watch.watch(folder.string(), [](const app::SourceDirectoryChange&) {});
    fixture.watch.reported(named({"IMG_0004.JPG"}));
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.refreshes, 6);
    fixture.finishRefresh();
}

// An operation that stopped for its file gone left that file to the user:
// put back at once, its report came inside the fence of the operation's end
// and was taken for the operation's own, so nothing read the photo again and
// the stop waiting for it stayed. Its entries are read at once, and every
// report of them from then on.
TEST(ProjectSourceWatch, AStoppedOperationsEntriesAreReadAtOnceAndReportedAgain) {
    test::TempDirectory dir;
    const std::filesystem::path folder = dir / "photos";
    std::filesystem::create_directories(folder);
    WatchFixture fixture;
    fixture.watchReporting(folder);
    fixture.watch.ownOperationBegins("op-1", {(folder / "IMG_0002.JPG").string()});
    fixture.watch.reported(named({"IMG_0002.JPG"}));
    fixture.main.runUntilIdle();
    ASSERT_EQ(fixture.refreshes, 0) << "its own move out";

    fixture.watch.ownOperationEnds(/*stopped=*/true);
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.refreshes, 1) << "read at once";
    const std::optional<ProjectSourceWatch::Change> change = fixture.watch.takeChange();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->names, std::vector<std::string>{"IMG_0002.JPG"});
    fixture.finishRefresh();

    // Put back before the watcher reached the end's fence: still read.
    fixture.watch.reported(named({"IMG_0002.JPG"}));
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.refreshes, 2) << "the photo put back";
    fixture.finishRefresh();
}

// What the reaction reads: the entries reports named since it last read,
// with those the program's own operations changed unreported (their photo
// files may have come or gone); the whole folder once a report named none,
// or once the watch stopped (nobody reported what changed meanwhile).
TEST(ProjectSourceWatch, TheChangeTakenNamesWhatChangedOrAsksForTheWholeFolder) {
    test::TempDirectory dir;
    const std::filesystem::path folder = dir / "photos";
    std::filesystem::create_directories(folder);
    WatchFixture fixture;
    fixture.watch.watch(folder.string(), [](const app::SourceDirectoryChange&) {});
    using Change = ProjectSourceWatch::Change;
    const auto taken = [&fixture] {
        return fixture.watch.takeChange();
    };

    fixture.watch.reported(named({"IMG_0001.JPG"}));
    fixture.watch.reported(named({"IMG_0003.JPG", "IMG_0001.JPG"}));
    fixture.watch.ownOperationBegins("op-1", {(folder / "IMG_0002.JPG").string()});
    fixture.watch.reported(named({"IMG_0002.JPG"}));
    std::optional<Change> change = taken();
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->names, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0003.JPG"}));
    EXPECT_EQ(change->ownEntries, (std::vector<std::string>{"IMG_0002.JPG"}))
        << "the running operation's entries";
    fixture.watch.ownOperationEnds();
    change = taken();
    ASSERT_TRUE(change.has_value());
    EXPECT_TRUE(change->names.empty());
    EXPECT_EQ(change->ownEntries, (std::vector<std::string>{"IMG_0002.JPG"}))
        << "again once it ended";
    EXPECT_TRUE(taken()->ownEntries.empty());

    fixture.watch.reported(named({"IMG_0004.JPG"}));
    fixture.watch.reported(app::SourceDirectoryChange{.names = {}, .folder = true});
    EXPECT_FALSE(taken().has_value());
    EXPECT_TRUE(taken().has_value()) << "read once";

    fixture.watch.stopWatching();
    fixture.watch.watch(folder.string(), [](const app::SourceDirectoryChange&) {});
    fixture.watch.reported(named({"IMG_0005.JPG"}));
    EXPECT_FALSE(taken().has_value()) << "a watch that stopped missed what changed meanwhile";
    fixture.main.runUntilIdle();
    for (int run = 0; run < 4 && fixture.watch.refreshing(); ++run) {
        fixture.finishRefresh();
    }
    EXPECT_FALSE(fixture.watch.refreshing());
}

// While the folder is away, its place is the nearest folder up its path
// that exists, watched for the entry the path goes on with: anything else
// there (another file, another folder) calls nothing; that entry made or
// moved in, or the place itself going away, calls `returned`.
TEST(ProjectSourceWatch, TheReturnIsWatchedAtTheNearestFolderUpThePath) {
    namespace fs = std::filesystem;
    test::TempDirectory dir;
    const fs::path root = dir.makeDirectory("Disk");
    const fs::path source = root / "Card" / "DCIM" / "Shoot";
    ManualExecutor main;
    int returns = 0;
    const auto watchReturn = [&] {
        return ProjectSourceWatch::watchReturn(source.string(), main, [&returns] { ++returns; });
    };
    // Steps the main executor until the watch's reports of what was done
    // before have run: a fence of its observer is reached after them.
    const auto settled = [&main](const ProjectSourceWatch::ReturnWatch& watch) {
        bool reached = false;
        watch.observer->fence([&reached] { reached = true; });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!reached && std::chrono::steady_clock::now() < end) {
            if (main.runUntilIdle() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        ASSERT_TRUE(reached);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        ProjectSourceWatch::ReturnPlace before;
        int returns;
    };
    const Step kSteps[] = {
        {"another entry beside the path's",
         [&] { fs::create_directory(root / "Other"); },
         {root.string(), "Card"},
         0},
        {"the path's entry, a file",
         [&] { std::ofstream(root / "Card") << "x"; },
         {root.string(), "Card"},
         1},
        {"the path's entry, a folder moved in",
         [&] {
             fs::remove(root / "Card");
             fs::create_directories(dir / "Away" / "Card");
             fs::rename(dir / "Away" / "Card", root / "Card");
         },
         {root.string(), "Card"},
         1},
        {"the next entry made",
         [&] { fs::create_directory(root / "Card" / "DCIM"); },
         {(root / "Card").string(), "DCIM"},
         1},
        {"the place itself moved away",
         [&] { fs::rename(root / "Card" / "DCIM", dir / "DCIM"); },
         {(root / "Card" / "DCIM").string(), "Shoot"},
         1},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        returns = 0;
        const std::optional<ProjectSourceWatch::ReturnWatch> watch = watchReturn();
        ASSERT_TRUE(watch.has_value());
        EXPECT_EQ(watch->place, step.before);
        ASSERT_NE(watch->observer, nullptr);
        step.change();
        settled(*watch);
        // Changes close together may come as one report or as several.
        if (step.returns == 0) {
            EXPECT_EQ(returns, 0);
        } else {
            EXPECT_GE(returns, 1);
        }
    }

    // The folder itself there, but not the project's (its identity did not
    // match): the place is the folder itself, and a change of it calls.
    fs::create_directories(source);
    const std::optional<ProjectSourceWatch::ReturnWatch> watch = watchReturn();
    ASSERT_TRUE(watch.has_value());
    EXPECT_EQ(watch->place, (ProjectSourceWatch::ReturnPlace{source.string(), ""}));
}

// Kept while the folder is away: the place already watched keeps its first
// observer; another place, or none, replaces it; the folder watched again
// drops it.
TEST(ProjectSourceWatch, AReturnPlaceIsWatchedOnceUntilTheFolderIsWatchedAgain) {
    namespace fs = std::filesystem;
    test::TempDirectory dir;
    const fs::path folder = dir.makeDirectory("Disk");
    WatchFixture fixture;
    const auto watchReturn = [&](const fs::path& path) {
        return ProjectSourceWatch::watchReturn(path.string(), fixture.main, [] {});
    };
    std::optional<ProjectSourceWatch::ReturnWatch> first = watchReturn(folder / "Shoot");
    ASSERT_TRUE(first && first->observer);
    fixture.watch.watchForReturn(std::move(first));
    fixture.watch.watchForReturn(watchReturn(folder / "Shoot"));
    ASSERT_TRUE(fixture.watch.watchedReturnPlace().has_value());
    EXPECT_EQ(fixture.watch.watchedReturnPlace()->entry, "Shoot");
    fixture.watch.watchForReturn(watchReturn(folder / "Other"));
    EXPECT_EQ(fixture.watch.watchedReturnPlace()->entry, "Other");
    fixture.watch.watch(folder.string(), [](const app::SourceDirectoryChange&) {});
    EXPECT_FALSE(fixture.watch.watchedReturnPlace().has_value());
}

} // namespace project_source_watch_test
