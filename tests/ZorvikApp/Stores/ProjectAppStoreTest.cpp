// The application store's start-up, summaries and folder history over a
// private home: the real registry in $XDG_DATA_HOME/Zorvik, real project
// databases over real folders, the real legacy import (AppStoreHarness.h).

#include "tests/ZorvikApp/Stores/AppStoreHarness.h"
#include "tests/ZorvikApp/Stores/StoreTestSupport.h"
#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikCore/Foundation/Base64.h"
#include "ZorvikCore/LegacyImport/LegacySearchCache.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/FolderIdentity.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace zorvik::test {
namespace {

// How many times `part` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
    // `part` must not be empty: an empty one would be found at the same place again and the loop
    // would not end. The search goes on behind each whole match, so overlapping places count once:
    // "aa" stands in "aaa" one time.
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The legacy catalogue name of the photo folder `folder`.
std::string catalogName(const std::string& folder) {
    // The name is the Base64 of the path's bytes, so a test can tell from a folder which file the
    // import will look for.
    std::string text = base64::encode(
        std::span(reinterpret_cast<const std::uint8_t*>(folder.data()), folder.size()));
    // Base64 uses '/' as one of its characters, and a file name cannot hold it.
    std::replace(text.begin(), text.end(), '/', '_');
    return text + ".sqlite";
}

// The lines of an error text, without their line ends. No text gives no lines, while an empty text
// gives one empty line; "a\nb" gives "a" and "b", and a line end at the very end adds an empty
// last line. The tests count on this when they compare the number of lines with the number of
// failures.
std::vector<std::string> lines(const std::optional<std::string>& text) {
    std::vector<std::string> result;
    if (!text) {
        return result;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text->find('\n', start);
        // For the last line `end` is npos; the length is then far too large and substr cuts it to
        // what is left.
        result.push_back(text->substr(start, end - start));
        if (end == std::string::npos) {
            return result;
        }
        start = end + 1;
    }
}

// The projects' names in the order of `list`, so that a comparison checks the order as well as the
// content.
std::vector<std::string> names(const std::vector<ProjectSummary>& list) {
    std::vector<std::string> result;
    for (const auto& summary : list) {
        result.push_back(summary.project.name);
    }
    return result;
}

// ---- Start-up -----------------------------------------------------------------

TEST(ProjectAppStoreStartUp, EmptyHomeEndsReadyWithARegistryAndNoObsoleteKeys) {
    AppHarness app;
    // The keys are planted first, so that their absence after the start-up shows a removal and not
    // merely that they were never set.
    for (const char* key : app::ProjectAppStore::obsoletePreferenceKeys) {
        app.preferences.setValue(key, "old");
    }
    // A preference still in use, which the removal of the obsolete ones must leave alone.
    app.preferences.setValue(app::UserPreferences::language, "en");

    // Before the start-up there is nothing to refresh, and nothing fails.
    app.run(app.store->refreshSummaries());
    EXPECT_EQ(app.store->error.value(), std::nullopt);

    std::vector<bool> readyValues;
    auto recording = app.store->ready.subscribe([&](bool value) { readyValues.push_back(value); });
    // Two start-ups asked at once run the body once.
    SharedTask<void> first = spawn(app.runtime.main, app.store->bootstrap());
    // Both requests are made before the test drives the loop to their end, so neither has been
    // waited for when the other is asked.
    SharedTask<void> second = spawn(app.runtime.main, app.store->bootstrap());
    app.runtime.runUntil([&] { return first.isDone() && second.isDone(); });
    first.get();
    second.get();

    // The false is the value delivered on subscribing; a single true follows for the two requests
    // together.
    EXPECT_EQ(readyValues, (std::vector<bool>{false, true}));
    EXPECT_TRUE(fs::is_regular_file(app.storage() / "registry.sqlite"));
    ASSERT_TRUE(app.store->registry());
    ASSERT_TRUE(app.store->scheduler());
    EXPECT_EQ(app.store->error.value(), std::nullopt);
    EXPECT_TRUE(app.store->summaries->empty());
    for (const char* key : app::ProjectAppStore::obsoletePreferenceKeys) {
        EXPECT_EQ(app.preferences.value(key), std::nullopt) << key;
    }
    EXPECT_EQ(app.preferences.text(app::UserPreferences::language), "en");
    // No analysis model is prepared at start-up.
    EXPECT_EQ(app.preloads, 0);
    EXPECT_FALSE(app.preloader.isRunning());

    // Once ready, a start-up does nothing more.
    app.bootstrap();
    // Still the two values from before: the third request published nothing.
    EXPECT_EQ(readyValues.size(), 2U);

    // The next start of the program removes the keys set again meanwhile.
    app.preferences.setValue("lastLibrary", "/somewhere");
    // A new store over the same home and preferences stands for the next start of the program. The
    // old one is ready and would do nothing more, so it could not show the removal.
    app.store = app.make();
    app.bootstrap();
    EXPECT_TRUE(app.store->ready.value());
    EXPECT_EQ(app.preferences.value("lastLibrary"), std::nullopt);
}

// A registry of an unsupported schema ends the start-up with the store not ready, and that is what
// lets a later request try again: only a start-up that reached ready is not repeated.
TEST(ProjectAppStoreStartUp, NewerRegistryStopsUntilItIsReplaced) {
    AppHarness app;
    fs::create_directories(app.storage());
    const fs::path registryFile = app.storage() / "registry.sqlite";
    {
        // The connection lives in a block of its own, so that it is closed before the start-up
        // opens the same file.
        SQLiteConnection db(registryFile.string(), false);
        db.execute("PRAGMA user_version = 3");
    }

    app.bootstrap();
    EXPECT_FALSE(app.store->ready.value());
    EXPECT_EQ(app.store->error.value(), "Unsupported registry schema");
    // A failed start-up leaves neither object behind, so callers can test these pointers to see
    // whether there is something to work with.
    EXPECT_FALSE(app.store->registry());
    EXPECT_FALSE(app.store->scheduler());
    EXPECT_TRUE(fs::exists(registryFile)) << "a newer registry is never touched";

    // The retry runs everything again.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // SQLite may keep a write-ahead log and its shared-memory file beside the database. They
        // go with it, so that nothing of the old registry meets the new one; removing a file that
        // is not there is no error.
        fs::remove(registryFile.string() + suffix);
    }
    app.bootstrap();
    EXPECT_TRUE(app.store->ready.value());
    EXPECT_TRUE(app.store->registry());
    EXPECT_TRUE(app.store->scheduler());
}

// Unlike an unsupported registry, a legacy catalogue that cannot be read does not stop the
// start-up: the store becomes ready and its error holds the failures, one to a line.
TEST(ProjectAppStoreStartUp, FailedLegacyCataloguesAreLinesOfTheErrorAndStartUpCompletes) {
    AppHarness app;
    fs::create_directories(app.storage());
    std::vector<std::string> catalogues;
    for (const char* folder : {"/photos/Beach", "/photos/Alps"}) {
        catalogues.push_back(catalogName(folder));
        // The bytes are no SQLite header, so SQLite refuses the file as "not a database" when it
        // reads it.
        std::ofstream(app.storage() / catalogues.back()) << std::string(8192, 'x');
    }
    // The files were made Beach first, but the lines come in the order of the encoded names. The
    // two names first differ where 'A' and 'B' of the folder names are encoded: their low six bits
    // are 1 and 2, which Base64 writes as 'B' and 'C', so the catalogue of Alps comes first.
    std::sort(catalogues.begin(), catalogues.end());

    app.bootstrap();
    EXPECT_TRUE(app.store->ready.value());
    const auto text = lines(app.store->error.value());
    ASSERT_EQ(text.size(), 2U) << *app.store->error.value();
    for (std::size_t index = 0; index < text.size(); ++index) {
        // One line a catalogue, in name order, naming its file once: SQLite's
        // message names the catalogue by its path, so nothing goes before it.
        EXPECT_EQ(occurrences(text[index], catalogues[index]), 1U) << text[index];
        EXPECT_NE(text[index].find(": file is not a database"), std::string::npos)
            << "the failure's message follows: " << text[index];
    }
}

// Two steps fail over the same catalogue, first the removal of its search cache and then its
// import. Each must leave its own line, which shows that the first failure did not end the work.
TEST(ProjectAppStoreStartUp, SearchCacheThatCannotBeRemovedIsReportedAndImportStillRuns) {
    AppHarness app;
    fs::create_directories(app.storage());
    // A catalogue whose name is legal but whose search cache's name is
    // too long for the file system: looking at the cache fails.
    const std::string longFolder = "/" + std::string(170, 'a');
    const std::string catalogue = catalogName(longFolder);
    // These two checks guard the set-up: if the suffix or the naming changed so that both names
    // fit or neither did, the test would fail here instead of testing something else.
    ASSERT_LE(catalogue.size(), 255U);
    ASSERT_GT(catalogue.size() + std::string(LegacySearchCache::cacheSuffix).size(), 255U);
    std::ofstream(app.storage() / catalogue) << std::string(8192, 'x');

    app.bootstrap();
    EXPECT_TRUE(app.store->ready.value());
    const auto text = lines(app.store->error.value());
    ASSERT_EQ(text.size(), 2U) << *app.store->error.value();
    // The cache's failure comes first because its line names the catalogue with the cache's
    // suffix, which the import's line must not have.
    EXPECT_NE(text[0].find(catalogue + LegacySearchCache::cacheSuffix), std::string::npos)
        << text[0];
    // The second line is the import's own failure: the catalogue named once,
    // with SQLite's message, not the search cache again.
    EXPECT_EQ(occurrences(text[1], catalogue), 1U) << "the import ran: " << text[1];
    EXPECT_EQ(text[1].find(LegacySearchCache::cacheSuffix), std::string::npos) << text[1];
    EXPECT_NE(text[1].find(": file is not a database"), std::string::npos)
        << "the import's failure: " << text[1];
}

// ---- Summaries and folder history -----------------------------------------------

TEST(ProjectAppStoreHistory, FoldersFromTheSummaries) {
    AppHarness app;
    app.bootstrap();
    // The number is also the creation date, so F11 is the newest. Eleven folders are one more than
    // recentFolders gives, and F1 falls off its end.
    for (int folder = 1; folder <= 11; ++folder) {
        app.addProject("F" + std::to_string(folder), folder);
    }
    // A second project of F11's folder, made earlier than F11's first one.
    SampleProject older = newProject(app.disk, "F11b", Date{0.5});
    // The summaries come newest first, so the front is F11.
    const ProjectSummary first11 = app.run(app.store->registry()->list()).front();
    ASSERT_EQ(first11.project.name, "F11");
    // Sharing the source is what makes two projects belong to one folder; the folder the sample
    // was made with no longer matters.
    older.project.source = first11.project.source;
    const ProjectSummary second11 = app.addProject(older);
    app.run(app.store->refreshSummaries());

    // Twelve projects lie in eleven folders. F11b, dated 0.5, is the last of the list, yet its
    // folder stands first through F11.
    ASSERT_EQ(app.store->summaries->size(), 12U);
    const std::vector<std::string> recent = {"F11", "F10", "F9", "F8", "F7",
                                             "F6",  "F5",  "F4", "F3", "F2"};
    EXPECT_EQ(names(app.store->recentFolders()), recent);
    EXPECT_EQ(app.store->historyFolders(*app.store->summaries).size(), 11U);
    EXPECT_EQ(names(app.store->historyFolders({})), std::vector<std::string>{});

    // Which project stands for F11's folder, by what the preference holds.
    const std::string key = FolderIdentity::key(first11.project.source);
    // The second summary is F10, a registered project but one of another folder, so it may not
    // stand for F11's.
    const std::string otherFolder = app.store->summaries->at(1).id().description();
    struct Case {
        const char* what;
        // Without a value the preference is removed for the case, not set to an empty one.
        std::optional<Json> stored;
        const char* entry;
    };
    // The remembered project stands for the folder only if it is one of the folder's own;
    // otherwise the newest does. A single value that is not a text makes the whole map count for
    // nothing, even though the entry for this folder would be good by itself.
    const Case cases[] = {
        {"nothing remembered", std::nullopt, "F11"},
        {"the other project", Json{{key, second11.id().description()}}, "F11b"},
        {"as a text of the map", Json(Json{{key, second11.id().description()}}.dump()), "F11b"},
        {"a project of another folder", Json{{key, otherFolder}}, "F11"},
        {"no project", Json{{key, ProjectID::random().description()}}, "F11"},
        {"one value is no text", Json{{key, second11.id().description()}, {"other", 1}}, "F11"},
        {"not a map", Json::array({key}), "F11"},
        {"a text that is no map", Json("{"), "F11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored) {
            app.preferences.setValue(app::UserPreferences::folderProgressSelection, *c.stored);
        } else {
            // The cases share one store of preferences, so the value of an earlier case must not
            // be left for this one.
            app.preferences.removeValue(app::UserPreferences::folderProgressSelection);
        }
        const auto history = app.store->historyFolders(*app.store->summaries);
        // The choice changes which project stands for a folder, not the number of folders.
        ASSERT_EQ(history.size(), 11U);
        EXPECT_EQ(history.front().project.name, c.entry);
    }

    // Opening a folder puts it first.
    const ProjectID f3 = app.store->summaries->at(8).id();
    ASSERT_EQ(app.store->summaries->at(8).project.name, "F3");
    app.run(app.store->recordFolderAccess(f3));
    // The new order shows without a refresh asked for by the test.
    EXPECT_EQ(app.store->recentFolders().front().project.name, "F3");
    const ProjectID unknown = ProjectID::random();
    app.run(app.store->recordFolderAccess(unknown));
    // An unknown project is told through the store's error; the call itself does not throw.
    EXPECT_EQ(app.store->error.value(), "Project is not registered");
}

// A refresh drops the history of a folder beyond the twentieth only if there is nothing in it to
// lose. A decision or a file operation, finished or not, keeps it.
TEST(ProjectAppStoreHistory, RefreshKeepsTwentyFoldersAndNeverDropsDecisionsOrOperations) {
    AppHarness app;
    app.bootstrap();
    for (int folder = 1; folder <= 20; ++folder) {
        // Dates 101 to 120, all later than those of the cases below, fill the twenty places.
        app.addProject("Recent" + std::to_string(folder), 100 + folder);
    }
    // The folders beyond the twentieth, each holding something else.
    struct Case {
        const char* what;
        std::function<void(ProjectRepository&)> content;
        // Whether the refresh is expected to take the project away, both from the list and from
        // the disk.
        bool removed;
    };
    const Case cases[] = {
        {"nothing", {}, true},
        {"one mark-only rejection",
         [&](ProjectRepository& repository) {
             const auto source = fs::path(syncWait(repository.project()).source.lastKnownPath);
             std::ofstream(source / "IMG_0001.JPG") << capturedJpeg(1, "2024:05:01 10:00:01");
             const Project project = syncWait(repository.project());
             // The photo must be discovered and stored first: the group that is decided next comes
             // from this reconciliation.
             syncWait(repository.reconcile(discoverSource(project), true));
             const GroupID group = groupWithKey(repository, "IMG_0001").id;
             (void)syncWait(repository.decideAndEnqueue(group, GroupDecision::rejected));
         },
         false},
        {"one completed copy",
         [](ProjectRepository& repository) {
             addJournalRow(repository.databasePath(), "completed");
         },
         false},
        {"one queued copy",
         [](ProjectRepository& repository) { addJournalRow(repository.databasePath(), "queued"); },
         false},
    };
    std::vector<ProjectID> old;
    int created = 50;
    for (const auto& c : cases) {
        // The dates run 50, 49, 48 and 47, so the cases take places 21 to 24, behind the recent
        // folders.
        old.push_back(app.addProject(c.what, created--, c.content).id());
    }

    app.run(app.store->refreshSummaries());
    EXPECT_EQ(app.store->error.value(), std::nullopt);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].what);
        const bool listed =
            std::any_of(app.store->summaries->begin(), app.store->summaries->end(),
                        [&](const ProjectSummary& summary) { return summary.id() == old[index]; });
        EXPECT_EQ(listed, !cases[index].removed);
        // The list and the project's folder on disk have to agree: a project left out of the list
        // but still stored would be wrong, and so would the reverse.
        EXPECT_EQ(app.projectFolderExists(old[index]), !cases[index].removed);
    }
    EXPECT_EQ(app.historyClears, 1);
    // Twenty recent projects and the three of the four cases that hold something.
    EXPECT_EQ(app.store->summaries->size(), 23U);
}

// A folder is removed as a whole: naming one of its projects takes the others of the same source
// too. The removal is held half way to see what the store shows meanwhile, and is then let go.
TEST(ProjectAppStoreHistory, RemovingAFolderTakesAllItsProjectsAndItsRememberedChoice) {
    AppHarness app;
    app.bootstrap();
    const ProjectSummary kept = app.addProject("Kept", 3);
    const ProjectSummary first = app.addProject("Shoot", 2);
    SampleProject again = newProject(app.disk, "Again", Date{1});
    again.project.source = first.project.source;
    const ProjectSummary second = app.addProject(again);
    // A running operation counts as unfinished, which makes the registry refuse the removal at the
    // end of the test.
    const ProjectSummary busy = app.addProject("Busy", 0.5, [](ProjectRepository& repository) {
        addJournalRow(repository.databasePath(), "running");
    });
    const std::string key = FolderIdentity::key(first.project.source);
    const std::string keptKey = FolderIdentity::key(kept.project.source);
    // The folder of Shoot is remembered with its older project, so that "Again" stands for it in
    // the history although Shoot is newer. The entry for Kept is there to show that only the
    // removed folder's choice goes.
    app.store->setFolderProgressSelection(
        {{key, second.id().description()}, {keptKey, kept.id().description()}});
    app.run(app.store->refreshSummaries());
    ASSERT_EQ(names(app.store->recentFolders()),
              (std::vector<std::string>{"Kept", "Again", "Busy"}));

    // While the removal waits for the caches, the folder is out of the list
    // (its source state stays) and cannot be removed twice.
    app.clearGate = OneShot<>();
    SharedTask<void> removal =
        spawn(app.runtime.main, app.store->removeRecentFolder(app.store->recentFolders()[1]));
    // The counter tells that the removal has reached the clearing, where the gate holds it.
    app.runtime.runUntil([&] { return app.historyClears == 1; });
    // The removal was given the entry "Again", but both projects of that folder are marked.
    EXPECT_EQ(app.store->removingHistory.value(),
              (std::unordered_set<ProjectID>{first.id(), second.id()}));
    app.run(app.store->refreshSummaries());
    EXPECT_EQ(names(*app.store->summaries), (std::vector<std::string>{"Kept", "Busy"}));
    EXPECT_TRUE(app.store->sourceStates->contains(first.id()));
    // The list is written out, since the store's own summaries no longer hold the two projects.
    // The refusal thus comes from the removal under way and not from their absence.
    EXPECT_FALSE(app.store->canRemoveRecentFolder(first, {kept, first, second, busy}));
    app.clearGate->resume();
    app.runtime.runUntil([&] { return removal.isDone(); });
    removal.get();

    EXPECT_EQ(app.store->error.value(), std::nullopt);
    EXPECT_TRUE(app.store->removingHistory->empty());
    EXPECT_EQ(names(app.store->recentFolders()), (std::vector<std::string>{"Kept", "Busy"}));
    EXPECT_FALSE(app.store->sourceStates->contains(second.id()));
    EXPECT_FALSE(app.projectFolderExists(first.id()));
    EXPECT_FALSE(app.projectFolderExists(second.id()));
    // The choice of the removed folder is gone from the preference, and that of Kept is as it was.
    EXPECT_EQ(app.store->folderProgressSelection(),
              (std::map<std::string, std::string>{{keptKey, kept.id().description()}}));

    // A folder with an unfinished operation stays, with the registry's reason.
    app.clearGate.reset();
    app.run(app.store->removeRecentFolder(busy));
    EXPECT_EQ(app.store->error.value(),
              "Complete unfinished file operations before deleting this folder's history");
    // A refused removal must take its marks back too; otherwise the folder would stay hidden from
    // the list.
    EXPECT_TRUE(app.store->removingHistory->empty());
    EXPECT_EQ(names(app.store->recentFolders()), (std::vector<std::string>{"Kept", "Busy"}));
    EXPECT_TRUE(app.projectFolderExists(busy.id()));
}

// Each caller of a refresh gets a run that began after its request, so requests are not merged.
// Volume events are treated otherwise: those that come during a check share one further check.
TEST(ProjectAppStoreHistory, RefreshesAskedDuringARefreshEachRunAfterIt) {
    AppHarness app;
    app.bootstrap();
    app.addProject("Shoot", 1);
    int published = 0;
    auto recording = app.store->summaries.subscribe([&](const auto&) { ++published; });
    std::vector<SharedTask<void>> calls;
    // The four are asked before the loop is driven to their end, so the later ones meet a refresh
    // that is not finished.
    for (int call = 0; call < 4; ++call) {
        calls.push_back(spawn(app.runtime.main, app.store->refreshSummaries()));
    }
    app.runtime.runUntil([&] {
        return std::all_of(calls.begin(), calls.end(),
                           [](const auto& call) { return call.isDone(); });
    });
    // The subscription's first delivery, then one publication per call.
    EXPECT_EQ(published, 1 + 4);
    EXPECT_EQ(app.store->summaries->size(), 1U);
}

} // namespace
} // namespace zorvik::test

// ---- Resolving a chosen folder ------------------------------------------------

namespace zorvik::test {
namespace {

// The rules as the project's own database holds them, read through the registry and not from what
// the store has in memory.
ProjectRules storedRules(AppHarness& app, const ProjectID& id) {
    const auto repository = syncWait(app.store->registry()->open(id, false));
    return syncWait(repository->rules());
}

// The rule for subfolders is set when the project is made: they are left out if a photo lies
// directly in the folder, and included if none does.
TEST(ProjectAppStoreFolders, ANewFolderGetsOneProjectWhoseSubfolderRuleFollowsItsTopLevel) {
    AppHarness app;
    app.bootstrap();
    const std::string jpeg = capturedJpeg(1, "2024:05:01 10:00:01");
    struct Case {
        const char* what;
        // Writes the case's files into the new, empty folder before it is resolved.
        std::function<void(const fs::path&)> fill;
        bool includeSubfolders;
    };
    const Case cases[] = {
        {"a photo directly in the folder",
         [&](const fs::path& folder) { std::ofstream(folder / "IMG_0001.JPG") << jpeg; }, false},
        {"photos only in a subfolder",
         [&](const fs::path& folder) {
             fs::create_directories(folder / "Day1");
             std::ofstream(folder / "Day1/IMG_0001.JPG") << jpeg;
         },
         true},
        {"a link to a photo and a sidecar directly in it",
         [&](const fs::path& folder) {
             fs::create_directories(folder / "Day1");
             std::ofstream(folder / "Day1/IMG_0001.JPG") << jpeg;
             // Were the link followed, it would pass for a photo at the top level and subfolders
             // would be left out. The expected rule shows that neither it, the sidecar nor the
             // text file counts.
             fs::create_symlink(folder / "Day1/IMG_0001.JPG", folder / "IMG_0001.JPG");
             std::ofstream(folder / "IMG_0002.XMP") << "<x/>";
             std::ofstream(folder / "notes.txt") << "x";
         },
         true},
    };
    int folderNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, as a folder resolved before would only give its earlier project
        // back.
        const fs::path folder = app.disk.makeDirectory("New" + std::to_string(++folderNumber));
        c.fill(folder);
        const std::size_t before = app.store->summaries->size();

        // Two requests at once make one project; both get it.
        SharedTask<std::vector<ProjectSummary>> first =
            spawn(app.runtime.main, app.store->resolveFolder(folder.string()));
        SharedTask<std::vector<ProjectSummary>> second =
            spawn(app.runtime.main, app.store->resolveFolder(folder.string()));
        app.runtime.runUntil([&] { return first.isDone() && second.isDone(); });
        const auto projects = first.get();
        ASSERT_EQ(projects.size(), 1U);
        // The second request joins the creation under way; the list growing by one confirms that
        // no twin was made.
        EXPECT_EQ(second.get(), projects);
        EXPECT_EQ(app.store->summaries->size(), before + 1);
        EXPECT_EQ(projects.front().project.name, folder.filename().string());
        EXPECT_EQ(storedRules(app, projects.front().id()).includeSubfolders, c.includeSubfolders);

        // The folder's project is found again, not made twice.
        EXPECT_EQ(app.run(app.store->resolveFolder(folder.string())), projects);
        // A creation still counted as under way would hold the folder, so being free to remove it
        // shows that the resolving left nothing behind.
        EXPECT_TRUE(app.store->canRemoveRecentFolder(projects.front(), *app.store->summaries));
    }
    app.runtime.main.runUntilIdle();
    // Three cases with three requests each make nine, but the models are prepared once.
    EXPECT_EQ(app.preloads, 1) << "choosing a folder prepares the models";
}

// A folder that already has projects gets no new one. Again (date 2) comes before Shoot (date 1),
// as in the summaries, and Other, the newest of the three, is left out because its folder is
// another.
TEST(ProjectAppStoreFolders, AFolderWithProjectsGivesThemAllInTheOrderOfTheSummaries) {
    AppHarness app;
    app.bootstrap();
    const ProjectSummary older = app.addProject("Shoot", 1);
    SampleProject again = newProject(app.disk, "Again", Date{2});
    again.project.source = older.project.source;
    const ProjectSummary newer = app.addProject(again);
    app.addProject("Other", 3);
    app.run(app.store->refreshSummaries());

    const auto projects = app.run(app.store->resolveFolder((app.disk / "Shoot").string()));
    EXPECT_EQ(projects, (std::vector<ProjectSummary>{newer, older}));
    EXPECT_EQ(app.store->summaries->size(), 3U);
}

TEST(ProjectAppStoreFolders, FailuresAreThrownAndLeaveNoCreationBehind) {
    AppHarness app;
    const fs::path folder = app.disk.makeDirectory("Shoot");
    // Before the start-up there is no registry to register in; the second
    // request fails the same way instead of waiting for the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // EXPECT_THROW checks the type alone, so the inner handler compares the text and throws
        // the same error on for the outer check.
        EXPECT_THROW(
            {
                try {
                    app.run(app.store->resolveFolder(folder.string()));
                } catch (const ProjectError& error) {
                    EXPECT_STREQ(error.what(), "Project registry is unavailable");
                    throw;
                }
            },
            ProjectError);
    }
    app.bootstrap();
    EXPECT_THROW(app.run(app.store->resolveFolder((app.disk / "Missing").string())), ProjectError);
    EXPECT_TRUE(app.store->summaries->empty());
    // The folder that failed twice before the start-up now gets its project: a leftover of those
    // attempts would have made this request wait or fail.
    EXPECT_EQ(app.run(app.store->resolveFolder(folder.string())).size(), 1U);
}

} // namespace
} // namespace zorvik::test

// ---- Volume events --------------------------------------------------------------

namespace zorvik::test {
namespace {

// Without an entry for the project the answer is false as well, so waiting for false does not tell
// a missing folder from a project that has no state. Where that matters, the test also looks at
// the list or at the state itself.
bool sourceAvailable(const AppHarness& app, const ProjectID& id) {
    const auto& states = app.store->sourceStates.value();
    const auto found = states.find(id);
    return found != states.end() && found->second.available();
}

// Events are merged to keep a busy machine from queueing checks, but one check must still follow
// those that came during a check, since that one may have looked before the change.
TEST(ProjectAppStoreVolumes, EventsDuringACheckMakeOneMoreCheckNotOneEach) {
    AppHarness app;
    app.bootstrap();
    app.addProject("Shoot", 1);
    int published = 0;
    auto recording = app.store->summaries.subscribe([&](const auto&) { ++published; });
    // A burst of mounts, as from a machine that mounts many times a second.
    for (int event = 0; event < 10; ++event) {
        app.volumes.send();
    }
    // The subscription's first delivery, the first event's check and one
    // more for the nine that came during it; then nothing runs any more
    // (the checks hold the store).
    EXPECT_TRUE(app.runUntilWithin([&] { return published >= 1 + 2; }));
    // Only the harness holds the store when no check is left, so the count below cannot still
    // grow.
    EXPECT_TRUE(app.runUntilWithin([&] { return app.store.use_count() <= 1; }));
    app.runtime.main.runUntilIdle();
    EXPECT_EQ(published, 1 + 2);

    // The merging must not outlast the burst: a check asked for after it brings the total to four.
    app.volumes.send();
    EXPECT_TRUE(app.runUntilWithin([&] { return published == 1 + 3; }))
        << "a later event checks again";
}

// The one test over the program's own watch of the mount table: every
// other store of the tests hears only the volume events its test sends.
TEST(ProjectAppStoreVolumes, UnmountingAndWakingUpCheckTheSourcesAgain) {
    AppHarness app;
    // The harness has already made a store with the test's own events, so the setting needs a new
    // store; the zero watches below confirm that this one does not listen to them.
    app.machineVolumes = true;
    app.store = app.make();
    EXPECT_EQ(app.volumes.watches(), 0);
    const fs::path point = app.disk.makeDirectory("Volume");
    // Mounting needs privileges that a test run may lack; the test is then skipped, not failed.
    if (::mount("zorvik-app-store", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path point;
        // Takes the mount away when the test ends early. It is declared after the harness and so
        // runs before the harness is destroyed. MNT_DETACH works even while something still uses
        // the mount, and after the unmount in the test the call merely fails, which is ignored.
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{point};
    fs::create_directories(point / "Card");
    app.bootstrap();
    SampleProject card = newProject(app.disk, "Card", Date{2});
    // The source is captured while the tmpfs is mounted, so it describes the folder on that volume
    // and not the empty mount point beneath.
    card.project.source = SourceLocator::capture((point / "Card").string());
    const ProjectSummary onCard = app.addProject(card);
    const ProjectSummary onDisk = app.addProject("Shoot", 1);
    app.run(app.store->refreshSummaries());
    // Had the card been unavailable already, the wait after the unmount would end at once and
    // prove nothing.
    ASSERT_TRUE(sourceAvailable(app, onCard.id()));

    // Nobody asks for a refresh: the unmount itself is the reason.
    ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
    app.runtime.runUntil([&] { return !sourceAvailable(app, onCard.id()); });
    EXPECT_EQ(app.store->summaries->size(), 2U) << "an offline project stays listed";
    EXPECT_TRUE(sourceAvailable(app, onDisk.id()));

    // A wake re-checks every source as well.
    fs::remove_all(app.disk / "Shoot");
    app.events.send(app::LifecycleEvent::systemDidWake);
    app.runtime.runUntil([&] { return !sourceAvailable(app, onDisk.id()); });
    // Looks at the state itself, as an entry that had vanished would also have ended the wait.
    EXPECT_EQ(app.store->sourceStates->at(onDisk.id()).state, SourceState::directoryMissing);
}

} // namespace
} // namespace zorvik::test
