/*
 * Checks how a project store analyses its photos in the background, with a harness whose clock and
 * main thread the tests step by hand. A test loads the store, starts a scan, pumps until the store
 * is idle, then reads the published status, error and source state. The generation number tells
 * how many jobs have begun: 1 after the load, 2 with a scan, 3 once a remembered change is loaded.
 * Where an event must fall inside a running scan, a hold on the database keeps that scan waiting.
 */
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>

namespace project_store_scan_test {

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;
using app::ProjectStore;
namespace fs = std::filesystem;

// Twelve photos, IMG_0012 cut short after its header, IMG_0001 with an XMP
// sidecar (never analysed).
void twelvePhotosOneTruncated(ShootProject& shoot) {
    const std::string whole = capturedJpeg(12, "2024:05:01 10:00:12");
    shoot.disk.write("Shoot/IMG_0012.JPG", whole.substr(0, whole.size() / 3));
    shoot.disk.write("Shoot/IMG_0001.xmp", "<x:xmpmeta/>");
}

struct StatusAt {
    std::string status;
    Clock::TimePoint at;
};

TEST(StoreScan, AnalysesThePresentPhotosWithThrottledProgress) {
    StoreHarness harness(12, twelvePhotosOneTruncated);
    ProjectStore& store = *harness.store;

    // The load is spawned rather than awaited, so the calls below arrive while it is still
    // running. A generation of 1 afterwards shows that none of them, the second load included,
    // began a job of its own.
    SharedTask<void> loading = spawn(harness.runtime.main, store.load());
    harness.runUntil([&] { return store.busy.value(); });
    store.startAutomaticAnalysis();
    store.scan(false);
    store.cluster();
    harness.run(store.load());
    EXPECT_EQ(store.generation(), 1) << "no job starts while the load runs";
    EXPECT_EQ(store.status.value(), "");
    harness.runUntil([&] { return loading.isDone(); });

    std::vector<StatusAt> statuses;
    Subscription watching = store.status.subscribe([&](const std::string& text) {
        statuses.push_back({text, harness.clock.now()});
    });
    statuses.clear();
    store.startAutomaticAnalysis();
    store.startAutomaticAnalysis();
    EXPECT_EQ(store.generation(), 2) << "one automatic scan per store";
    EXPECT_TRUE(store.scanning.value());
    // Time moves a little with every main-thread step, so progress falls due
    // now and then while members finish.
    harness.runUntil([&] {
        // Seven steps of 150 ms make 1050 ms, the first total past the one-second spacing checked
        // below; six make just 900 ms.
        harness.clock.advance(150ms);
        return !store.busy.value();
    });
    EXPECT_FALSE(store.scanning.value());
    EXPECT_FALSE(store.error.value());

    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front().status, "正在后台分析…");
    // Progress counts finished members whether they succeeded or not, so 11 and 1 add up to 12 of
    // 12.
    EXPECT_EQ(statuses.at(statuses.size() - 2).status, "后台分析 12 / 12");
    EXPECT_EQ(statuses.back().status, "已分析 11，失败 1");
    Clock::TimePoint previous = statuses.front().at;
    // The last two entries are exempt from the spacing, since the full count and the closing
    // status may follow at once. With five statuses, indexes 1 and 2 are checked and 3 and 4 are
    // not.
    for (std::size_t i = 1; i + 2 < statuses.size(); ++i) {
        EXPECT_TRUE(statuses[i].status.starts_with("后台分析 ")) << statuses[i].status;
        EXPECT_GE(statuses[i].at - previous, 1s) << statuses[i].status;
        previous = statuses[i].at;
    }
    std::size_t described = 0;
    for (const app::Photo& photo : store.photos.value()) {
        described += photo.cameraModel == "ILCE-7M4" ? 1 : 0;
    }
    EXPECT_EQ(described, 11u) << "the catalogue's records reach the photos";

    // The language changes between two jobs of the same store, so the English text below shows
    // that the preference is read again for the new status.
    harness.preferences.setValue(app::UserPreferences::language, "en");
    store.cluster();
    harness.runUntil([&] { return !store.busy.value(); });
    EXPECT_TRUE(std::regex_match(store.status.value(), std::regex("[0-9]+ groups")))
        << store.status.value();
    EXPECT_EQ(store.generation(), 2) << "clustering runs under the current generation";
}

TEST(StoreScan, CancellingEndsQuietlyAndReplaysAChangeOnce) {
    StoreHarness harness(3);
    ProjectStore& store = *harness.store;
    harness.preferences.setValue(app::UserPreferences::language, "en");
    harness.run(store.load());
    {
        // With the database held the scan cannot finish, so the new file and the cancel both reach
        // it at generation 2.
        DatabaseHold hold(harness);
        store.scan(true);
        hold.awaitWaiter();
        // A change while the scan runs is remembered, not loaded.
        const std::uint64_t epoch = store.faceClarity().epoch.value();
        harness.shoot.disk.write("Shoot/IMG_0004.JPG", capturedJpeg(4, "2024:05:01 10:00:04"));
        // The epoch moves once the store has noticed the new file. Cancelling before that could
        // end the scan with no change remembered, and the wait for generation 3 would prove
        // nothing.
        harness.runUntil([&] { return store.faceClarity().epoch.value() != epoch; });
        EXPECT_EQ(store.generation(), 2);
        store.cancelScan();
        hold.open();
    }
    // Both conditions are needed: the generation alone could reach 3 while the reload is still
    // running, and busy alone could be false between the scan's end and the reload.
    ASSERT_TRUE(
        harness.runUntilWithin([&] { return store.generation() == 3 && !store.busy.value(); }));
    harness.settle();
    EXPECT_EQ(store.status.value(), "Scan canceled");
    EXPECT_FALSE(store.scanning.value());
    EXPECT_FALSE(store.error.value()) << *store.error.value();
    EXPECT_EQ(store.photos->size(), 4u) << "the change was loaded after the scan ended";
    EXPECT_EQ(store.generation(), 3) << "exactly once";
}

TEST(StoreScan, AScanOfAnUnreachableFolderReportsTheCheck) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    fs::rename(harness.shoot.source, harness.shoot.disk.makeDirectory("Away/Deeper") / "Gone");
    store.scan(true);
    harness.runUntil([&] { return !store.busy.value(); });
    ASSERT_TRUE(store.error.value());
    EXPECT_FALSE(store.error.value()->empty());
    EXPECT_FALSE(store.sourceStatus->available()) << "the scan re-checked the source";
    EXPECT_TRUE(store.fileQueue().stopped());
    EXPECT_EQ(store.status.value(), "正在后台分析…") << "no finishing status";
}

// The folder's own analysis, not the user's scan, finding the folder gone
// (removed as a whole while the watch read its files' removals): the
// folder's state says it, and no notice says an operation failed.
TEST(StoreScan, TheAutomaticAnalysisOfAFolderGoneSaysItByTheFoldersState) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    fs::remove_all(harness.shoot.source);
    store.startAutomaticAnalysis();
    harness.runUntil([&] { return !store.busy.value() && !store.scanning.value(); });
    // The user's scan of a missing folder sets an error; the automatic one leaves it null, though
    // the file queue stops in both cases.
    EXPECT_EQ(store.error.value(), std::nullopt);
    EXPECT_EQ(store.sourceStatus->state, SourceState::directoryMissing);
    EXPECT_TRUE(store.fileQueue().stopped());
}

TEST(StoreScan, NothingToAnalyseEndsWithZeroCounts) {
    StoreHarness harness(
        0, [](ShootProject& shoot) { shoot.disk.write("Shoot/Lonely.xmp", "<x:xmpmeta/>"); });
    ProjectStore& store = *harness.store;
    harness.preferences.setValue(app::UserPreferences::language, "en");
    harness.run(store.load());
    const std::vector<std::string>& statuses = harness.record(store.status);
    store.scan(false);
    harness.runUntil([&] { return !store.busy.value(); });
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Analyzing in background…", "Analyzed 0, failed 0"}))
        << "no progress without members";
}

// A folder opened again once its analysis has finished: a photo analysed
// and unchanged since is not analysed again, nor walked through with the
// window counting it; a photo written anew while the project was closed is.
TEST(StoreScan, OpeningAnAnalysedFolderAgainAnalysesOnlyThePhotosChangedSince) {
    StoreHarness harness(4);
    // Photos are analysed on several threads at once.
    auto computed = std::make_shared<std::atomic<int>>(0);
    // Wraps the default computation to count photos. The counter is shared, so copies of this
    // callback add to the same number. It has to be set before the store that uses it is made.
    harness.analysisCompute = [computed, compute = app::BackgroundCatalogAnalyzer::defaultCompute(
                                             harness.runtime.runtime.blocking)](auto analysis,
                                                                                auto request) {
        ++*computed;
        return compute(std::move(analysis), std::move(request));
    };
    // Closes the project (then runs `whileClosed`), opens it again as the
    // program does (a new store, its folder read, its automatic analysis
    // started) and waits for the analysis to end: each status it showed.
    const auto open = [&harness](const std::function<void()>& whileClosed = {}) {
        // The old store is closed before whileClosed runs, so a file written there is found by the
        // new store's own reading and not noticed by the old one.
        if (harness.store) {
            harness.run(harness.store->close());
        }
        if (whileClosed) {
            whileClosed();
        }
        harness.loadStore();
        std::vector<std::string>& statuses = harness.record(harness.store->status);
        harness.store->startAutomaticAnalysis();
        harness.runUntil([&harness] {
            harness.clock.advance(1s);
            return !harness.store->busy.value();
        });
        EXPECT_FALSE(harness.store->error.value()) << *harness.store->error.value();
        return statuses;
    };

    ASSERT_EQ(open().back(), "已分析 4，失败 0");
    EXPECT_EQ(computed->load(), 4);

    *computed = 0;
    EXPECT_EQ(open(), (std::vector<std::string>{"正在后台分析…", "已分析 0，失败 0"}))
        << "nothing walked";
    EXPECT_EQ(computed->load(), 0) << "no photo analysed again";

    // Same name but new bytes and capture time, so the earlier result no longer fits. The total in
    // the progress text is 1, not 4: unchanged photos are left out before counting.
    const std::vector<std::string> statuses = open([&harness] {
        harness.shoot.disk.write("Shoot/IMG_0003.JPG",
                                 capturedJpeg(43, "2024:06:01 09:00:00", 4096));
    });
    EXPECT_EQ(computed->load(), 1) << "the photo written since, alone";
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "后台分析 1 / 1"), statuses.end());
    EXPECT_EQ(statuses.back(), "已分析 1，失败 0");
}

TEST(StoreScan, ARescanOfAFolderMovedBeforeAdmissionStopsThere) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const std::string before = databaseDump(*harness.shoot.repository);
    std::optional<std::string> dumpAtFailure;
    // The dump is taken inside the callback, at the moment of failure, so nothing the store writes
    // later can blur the comparison.
    Subscription failing = store.error.subscribe([&](const std::optional<std::string>& text) {
        if (text) {
            dumpAtFailure = databaseDump(*harness.shoot.repository);
        }
    });
    {
        // The hold opens the window under test: the folder is renamed after the scan was asked for
        // and before it is admitted.
        DatabaseHold hold(harness);
        store.scan(true);
        hold.awaitWaiter();
        fs::rename(harness.shoot.source, harness.shoot.disk / "Shoot renamed");
        hold.open();
        harness.runUntil([&] { return !store.scanning.value(); });
    }
    EXPECT_EQ(store.error.value(), "Source moved while discovery waited for admission");
    ASSERT_TRUE(dumpAtFailure);
    EXPECT_EQ(*dumpAtFailure, before);
    EXPECT_EQ(store.status.value(), "正在后台分析…") << "a failure is not a finishing status";
}

} // namespace project_store_scan_test
