#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/BackgroundCatalogAnalyzer.h"
#include "ZorvikApp/Engine/Photo.h"

#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace folder_change_during_analysis_test {

using namespace zorvik;
using namespace zorvik::test;
namespace fs = std::filesystem;

// A photo copied over or moved out of the folder while the folder's first
// analysis ran stayed on show as it was (old capture facts, or a photo no
// longer there) until that analysis ended: many minutes in a folder of tens
// of thousands of photos. The change stops the analysis, which keeps what it
// stored: the folder is read again at once and the analysis goes on with
// the photos still undescribed, the replaced one first. Here the last
// photo's analysis is held, so the first analysis cannot end while the test
// waits.
TEST(StoreSourceWatch, AChangeDuringTheFoldersAnalysisIsShownWithoutWaitingForIt) {
    struct Case {
        const char* name;
        bool replaced;
    };
    const Case cases[] = {{"another picture copied over it", true}, {"moved out", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(4);
        app::ProjectStore& store = *harness.store;
        harness.run(store.load());
        ASSERT_EQ(store.groups->size(), 4u);
        // The analysis goes through the photos in this order.
        const fs::path changed = store.groups->front().members.front().currentPath;
        const fs::path last = store.groups->back().members.front().currentPath;
        SchedulerKeyHold hold(harness, "catalog-analysis:" +
                                           store.groups->back().members.front().id.description());
        store.startAutomaticAnalysis();
        ASSERT_TRUE(store.scanning.value());

        const std::string replacement = capturedJpeg(41, "2024:06:02 12:30:00", 4096);
        const fs::path away = harness.shoot.disk.path() / changed.filename();
        if (c.replaced) {
            std::ofstream(changed, std::ios::binary | std::ios::trunc) << replacement;
        } else {
            fs::rename(changed, away);
        }

        // The analysis's progress is published as the fake clock moves.
        const std::string name = changed.filename().string();
        const std::string before = photoNamed(store, name).captureTime;
        // Replaced: listed as the new file, without the old file's facts
        // (its own follow from the analysis).
        const auto shown = [&] {
            harness.clock.advance(std::chrono::seconds(1));
            const std::optional<app::Photo> now = findPhotoNamed(store, name);
            if (!c.replaced) {
                return !now;
            }
            return now && now->readRequest &&
                   now->readRequest->version.byteCount ==
                       static_cast<std::int64_t>(replacement.size()) &&
                   now->captureTime != before;
        };
        ASSERT_TRUE(harness.runUntilWithin(shown, std::chrono::seconds(30)))
            << "still shown as before while the analysis runs";
        if (c.replaced) {
            EXPECT_EQ(findPhotoNamed(store, name)->byteCount,
                      static_cast<std::int64_t>(replacement.size()));
        } else {
            EXPECT_EQ(store.scopedPhotoCount(), 3u);
        }
        EXPECT_TRUE(harness.runUntilWithin([&] { return store.scanning.value(); }))
            << "the analysis goes on with what is left";
        EXPECT_EQ(store.error.value(), std::nullopt);

        // What is left is analysed when the held photo's turn comes.
        hold.open();
        ASSERT_TRUE(harness.runUntilWithin([&] {
            harness.clock.advance(std::chrono::seconds(1));
            return !store.busy.value();
        }));
        harness.settle();
        const std::optional<app::Photo> analysed = findPhotoNamed(store, last.filename().string());
        ASSERT_TRUE(analysed);
        EXPECT_TRUE(analysed->byteCount);
        EXPECT_TRUE(store.status.value().starts_with("已分析 ")) << store.status.value();
    }
}

// The analysis of every photo that gave way to a change goes on with the
// photos still without a record and the one changed, not with the folder
// again: those it recorded before the change are not taken again (each
// would be inspected and its record asked for), and the count the window
// shows is of what is left.
TEST(StoreSourceWatch, TheAnalysisThatGaveWayGoesOnWithOnlyThePhotosStillWithoutARecord) {
    StoreHarness harness(4);
    app::ProjectStore& store = *harness.store;
    harness.run(store.load());
    ASSERT_EQ(store.groups->size(), 4u);
    std::vector<std::string> names;
    std::vector<fs::path> paths;
    for (const PhotoAssetGroup& group : store.groups.value()) {
        paths.push_back(group.members.front().currentPath);
        names.push_back(paths.back().filename().string());
    }
    // Every photo but the first is held; they are let go one at a time, the
    // clock moved on before each, so each photo's record is published as
    // its analysis ends (the progress is published at most once a second).
    std::vector<std::unique_ptr<SchedulerKeyHold>> holds;
    for (std::size_t at = 1; at < 4; ++at) {
        holds.push_back(std::make_unique<SchedulerKeyHold>(
            harness,
            "catalog-analysis:" + store.groups.value()[at].members.front().id.description()));
    }
    const auto recorded = [&store](const std::string& name) {
        const std::optional<app::Photo> photo = findPhotoNamed(store, name);
        return photo && photo->byteCount.has_value();
    };
    store.startAutomaticAnalysis();
    for (std::size_t at = 0; at < 3; ++at) {
        if (at > 0) {
            holds[at - 1]->open();
        }
        ASSERT_TRUE(harness.runUntilWithin([&] {
            harness.clock.advance(std::chrono::seconds(1));
            return recorded(names[at]);
        })) << names[at]
            << " analysed while the last photo is held";
    }
    ASSERT_FALSE(recorded(names[3]));

    std::vector<std::string>& statuses = harness.record(store.status);
    const std::string replacement = capturedJpeg(42, "2024:06:03 08:15:00", 4096);
    std::ofstream(paths[1], std::ios::binary | std::ios::trunc) << replacement;
    ASSERT_TRUE(harness.runUntilWithin([&] {
        harness.clock.advance(std::chrono::seconds(1));
        const std::optional<app::Photo> now = findPhotoNamed(store, names[1]);
        return now && now->readRequest &&
               now->readRequest->version.byteCount == static_cast<std::int64_t>(replacement.size());
    })) << "the change is shown";
    holds.back()->open();
    ASSERT_TRUE(harness.runUntilWithin([&] {
        harness.clock.advance(std::chrono::seconds(1));
        return !store.busy.value() && !store.scanning.value();
    }));
    harness.settle();
    EXPECT_EQ(store.error.value(), std::nullopt);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "后台分析 2 / 2"), statuses.end())
        << "the photo replaced and the one held, and no other";
    // From the analysis started again on (the first status is the one
    // shown when the change came).
    const auto restarted = std::find(statuses.begin(), statuses.end(), "正在后台分析…");
    ASSERT_NE(restarted, statuses.end());
    for (auto status = restarted; status != statuses.end(); ++status) {
        EXPECT_FALSE(status->ends_with("/ 4") || status->ends_with("/ 3")) << *status;
    }
    EXPECT_EQ(statuses.back(), "已分析 2，失败 0");
    for (const std::string& name : names) {
        EXPECT_TRUE(recorded(name)) << name;
    }
    EXPECT_EQ(findPhotoNamed(store, names[1])->byteCount,
              static_cast<std::int64_t>(replacement.size()));
}

// The first photo's analysis to begin waits inside its step, where
// cancelling it does not reach, until the gate opens: as a photo whose
// decoding takes seconds holds the analysis that is told to stop. Its
// arrival posts an empty job to `main`, so a test stepping `main` notices.
struct ComputeHold {
    Executor& main;
    OneShot<> gate;
    std::atomic<int> entered{0};
};

Task<void> heldCompute(std::shared_ptr<ComputeHold> hold,
                       app::BackgroundCatalogAnalyzer::Compute compute,
                       std::shared_ptr<app::NativeCatalogAnalysis> analysis,
                       std::shared_ptr<app::NativeScanRequest> request) {
    if (hold->entered++ == 0) {
        hold->main.post([] {});
        co_await hold->gate;
    }
    co_await compute(std::move(analysis), std::move(request));
}

// A change that arrived while a photo was being analysed waited for that
// photo's analysis to end (seconds for each photo under way, at any size of
// folder) before the folder was read again. Here a photo copied over is
// being analysed, and its analysis is held, when it changes again: the
// second change is shown while the first one's analysis is still held,
// without the facts of either older file; once it is let go, the photo ends
// with the facts of its newest bytes and every other photo keeps its own.
TEST(StoreSourceWatch, AChangeIsShownWhileAPhotosAnalysisIsStillUnderWay) {
    struct Case {
        const char* name;
        bool replaced;
    };
    const Case cases[] = {{"another picture copied over it again", true}, {"moved out", false}};
    const auto analysed = [](StoreHarness& harness) {
        return harness.runUntilWithin([&] {
            harness.clock.advance(std::chrono::seconds(1));
            return !harness.store->busy.value() && !harness.store->scanning.value();
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(4);
        app::ProjectStore& store = *harness.store;
        harness.run(store.load());
        ASSERT_EQ(store.groups->size(), 4u);
        store.startAutomaticAnalysis();
        ASSERT_TRUE(analysed(harness));
        harness.settle();
        const fs::path changed = store.groups->front().members.front().currentPath;
        const std::string name = changed.filename().string();
        const std::string original = photoNamed(store, name).captureTime;
        ASSERT_FALSE(original.empty());

        auto hold = std::make_shared<ComputeHold>(harness.runtime.main);
        harness.analysisCompute = [hold, compute = app::BackgroundCatalogAnalyzer::defaultCompute(
                                             harness.runtime.runtime.blocking)](auto analysis,
                                                                                auto request) {
            return heldCompute(hold, compute, std::move(analysis), std::move(request));
        };
        std::ofstream(changed, std::ios::binary | std::ios::trunc)
            << capturedJpeg(40, "2024:06:01 09:00:00", 2048);
        ASSERT_TRUE(harness.runUntilWithin([&] {
            harness.clock.advance(std::chrono::seconds(1));
            return hold->entered.load() > 0;
        })) << "the copied photo's analysis never began";

        const std::string replacement = capturedJpeg(41, "2024:06:02 12:30:00", 4096);
        if (c.replaced) {
            std::ofstream(changed, std::ios::binary | std::ios::trunc) << replacement;
        } else {
            fs::rename(changed, harness.shoot.disk.path() / changed.filename());
        }
        // Replaced: listed as the newest file, with none of the older files'
        // facts (its own follow from the analysis).
        const auto shown = [&] {
            harness.clock.advance(std::chrono::seconds(1));
            const std::optional<app::Photo> now = findPhotoNamed(store, name);
            if (!c.replaced) {
                return !now;
            }
            return now && now->readRequest &&
                   now->readRequest->version.byteCount ==
                       static_cast<std::int64_t>(replacement.size()) &&
                   now->captureTime != original && now->captureTime != "2024:06:01 09:00:00";
        };
        const bool shownWhileHeld = harness.runUntilWithin(shown);
        if (!shownWhileHeld) {
            hold->gate.resume();
        }
        ASSERT_TRUE(shownWhileHeld) << "the change waits for the photo under analysis";
        EXPECT_FALSE(hold->gate.isDone());
        EXPECT_EQ(store.scopedPhotoCount(), c.replaced ? 4u : 3u);

        hold->gate.resume();
        ASSERT_TRUE(analysed(harness));
        harness.settle();
        EXPECT_EQ(store.error.value(), std::nullopt);
        ASSERT_EQ(store.scopedPhotoCount(), c.replaced ? 4u : 3u);
        for (const PhotoAssetGroup& group : store.groups.value()) {
            const std::string file =
                fs::path(group.members.front().currentPath).filename().string();
            if (file == name && !c.replaced) {
                continue;
            }
            const std::optional<app::Photo> photo = findPhotoNamed(store, file);
            ASSERT_TRUE(photo) << file;
            EXPECT_TRUE(photo->byteCount) << "left without its analysis: " << file;
        }
        if (c.replaced) {
            EXPECT_TRUE(store.status.value().starts_with("已分析 ")) << store.status.value();
            const app::Photo photo = photoNamed(store, name);
            EXPECT_EQ(photo.byteCount, static_cast<std::int64_t>(replacement.size()));
            EXPECT_EQ(photo.captureTime, "2024:06:02 12:30:00");
        }
    }
}

// While the analysis runs it publishes the photo list it describes anew,
// built for over a second in a folder of 25,000 photos on a busy machine;
// a change of the folder that came meanwhile waited for that build before
// its own photos were built and shown. Here that build is held where it
// runs: the change is shown while it is held, and once it is let go the
// analysis, which gave way, describes every photo, the changed one as it
// now is.
TEST(StoreSourceWatch, AChangeIsShownWhileTheAnalysisBuildsItsWholePhotoList) {
    struct Case {
        const char* name;
        bool replaced;
    };
    const Case cases[] = {{"another picture copied over it", true}, {"moved out", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(4);
        app::ProjectStore& store = *harness.store;
        harness.run(store.load());
        ASSERT_EQ(store.groups->size(), 4u);
        std::vector<std::string> names;
        std::vector<fs::path> paths;
        for (const PhotoAssetGroup& group : store.groups.value()) {
            paths.push_back(group.members.front().currentPath);
            names.push_back(paths.back().filename().string());
        }
        // The first whole photo list built once armed waits for the gate,
        // where it is built.
        struct BuildHold {
            Executor& main;
            std::atomic<bool> armed{false};
            std::atomic<bool> entered{false};
            std::atomic<bool> opened{false};
            std::latch gate{1};
            void open() {
                armed = false;
                if (!opened.exchange(true)) {
                    gate.count_down();
                }
            }
        };
        auto build = std::make_shared<BuildHold>(harness.runtime.main);
        // Whatever fails, nothing is left waiting at the gate.
        const std::unique_ptr<BuildHold, void (*)(BuildHold*)> opens(
            build.get(), [](BuildHold* hold) { hold->open(); });
        harness.wholeSnapshotBuilds = [build] {
            if (build->armed.exchange(false)) {
                build->entered = true;
                build->main.post([] {});
                build->gate.wait();
            }
        };
        // The analysis takes the photos in list order; the second, third
        // and fourth wait for their turn.
        std::vector<std::unique_ptr<SchedulerKeyHold>> holds;
        for (std::size_t at = 1; at < 4; ++at) {
            holds.push_back(std::make_unique<SchedulerKeyHold>(
                harness,
                "catalog-analysis:" + store.groups.value()[at].members.front().id.description()));
        }
        const auto recorded = [&store](const std::string& name) {
            const std::optional<app::Photo> photo = findPhotoNamed(store, name);
            return photo && photo->byteCount.has_value();
        };
        store.startAutomaticAnalysis();
        ASSERT_TRUE(harness.runUntilWithin([&] {
            harness.clock.advance(std::chrono::seconds(1));
            return recorded(names[0]);
        })) << "the first photo's analysis is never shown";

        // The second photo's analysis ends, and the list it describes is
        // built anew: held there.
        build->armed = true;
        holds[0]->open();
        ASSERT_TRUE(harness.runUntilWithin([&] {
            harness.clock.advance(std::chrono::seconds(1));
            return build->entered.load();
        })) << "the analysis never built its photo list";

        const std::string replacement = capturedJpeg(43, "2024:06:04 10:45:00", 4096);
        if (c.replaced) {
            std::ofstream(paths[2], std::ios::binary | std::ios::trunc) << replacement;
        } else {
            fs::rename(paths[2], harness.shoot.disk.path() / names[2]);
        }
        const auto shown = [&] {
            const std::optional<app::Photo> now = findPhotoNamed(store, names[2]);
            if (!c.replaced) {
                return !now;
            }
            return now && now->readRequest &&
                   now->readRequest->version.byteCount ==
                       static_cast<std::int64_t>(replacement.size());
        };
        const bool shownWhileHeld = harness.runUntilWithin(shown);
        build->open();
        ASSERT_TRUE(shownWhileHeld) << "the change waits for the analysis's photo list";
        EXPECT_EQ(store.scopedPhotoCount(), c.replaced ? 4u : 3u);

        for (const auto& hold : holds) {
            hold->open();
        }
        ASSERT_TRUE(harness.runUntilWithin([&] {
            harness.clock.advance(std::chrono::seconds(1));
            return !store.busy.value() && !store.scanning.value();
        }));
        harness.settle();
        EXPECT_EQ(store.error.value(), std::nullopt);
        EXPECT_EQ(store.scopedPhotoCount(), c.replaced ? 4u : 3u);
        for (std::size_t at = 0; at < names.size(); ++at) {
            if (at == 2 && !c.replaced) {
                EXPECT_FALSE(findPhotoNamed(store, names[at])) << "moved out, still listed";
                continue;
            }
            EXPECT_TRUE(recorded(names[at])) << "left without its analysis: " << names[at];
        }
        if (c.replaced) {
            const app::Photo photo = photoNamed(store, names[2]);
            EXPECT_EQ(photo.byteCount, static_cast<std::int64_t>(replacement.size()));
            EXPECT_EQ(photo.captureTime, "2024:06:04 10:45:00");
        }
    }
}

// The folder's analysis holds the project database's scheduler key for each
// batch of photos it prepares or stores, and while it reads the whole
// catalogue back, which keeps a read of the database open on a connection
// of its own: at 25,000 photos on a busy machine that is seconds, and a
// change of the folder waited for it before it even looked at its files.
// Here both are held through the change (the key by a step that waits at a
// gate, the read on a connection of the test's own): the change is shown
// while they are held, and once they are let go the project holds what the
// folder holds and the analysis describes the changed photo.
TEST(StoreSourceWatch, AChangeIsShownWhileTheAnalysisHoldsTheDatabase) {
    struct Case {
        const char* name;
        // The photo changed, and where it goes when moved out.
        const char* photo;
        // Before the database is held.
        std::function<void(StoreHarness&)> before;
        std::function<void(StoreHarness&)> change;
        // Whether the store shows the change; `was`: the photo's version as
        // shown before it.
        std::function<bool(const app::ProjectStore&, const std::optional<std::int64_t>& was)> shown;
        // Photos listed after it, less those before.
        int added;
    };
    const auto away = [](StoreHarness& harness, const char* name) {
        return harness.shoot.disk.path() / name;
    };
    const auto bytesShown = [](const app::ProjectStore& store,
                               const char* name) -> std::optional<std::int64_t> {
        const std::optional<app::Photo> photo = findPhotoNamed(store, name);
        if (!photo || !photo->readRequest) {
            return std::nullopt;
        }
        return photo->readRequest->version.byteCount;
    };
    const std::string replacement = capturedJpeg(44, "2024:06:05 16:20:00", 4096);
    const Case cases[] = {
        {"another picture copied over it",
         "IMG_0002.JPG",
         {},
         [&](StoreHarness& harness) {
             std::ofstream(harness.shoot.source / "IMG_0002.JPG",
                           std::ios::binary | std::ios::trunc)
                 << replacement;
         },
         [&](const app::ProjectStore& store, const std::optional<std::int64_t>&) {
             return bytesShown(store, "IMG_0002.JPG") ==
                    static_cast<std::int64_t>(replacement.size());
         },
         0},
        {"moved out",
         "IMG_0003.JPG",
         {},
         [&](StoreHarness& harness) {
             fs::rename(harness.shoot.source / "IMG_0003.JPG", away(harness, "IMG_0003.JPG"));
         },
         [](const app::ProjectStore& store, const std::optional<std::int64_t>&) {
             return !findPhotoNamed(store, "IMG_0003.JPG").has_value();
         },
         -1},
        {"moved back in", "IMG_0003.JPG",
         [&](StoreHarness& harness) {
             fs::rename(harness.shoot.source / "IMG_0003.JPG", away(harness, "IMG_0003.JPG"));
         },
         [&](StoreHarness& harness) {
             fs::rename(away(harness, "IMG_0003.JPG"), harness.shoot.source / "IMG_0003.JPG");
         },
         [&](const app::ProjectStore& store, const std::optional<std::int64_t>& was) {
             return !was && bytesShown(store, "IMG_0003.JPG").has_value();
         },
         1},
        {"a new photo copied in",
         "IMG_0005.JPG",
         {},
         [&](StoreHarness& harness) {
             std::ofstream(harness.shoot.source / "IMG_0005.JPG", std::ios::binary) << replacement;
         },
         [&](const app::ProjectStore& store, const std::optional<std::int64_t>&) {
             return bytesShown(store, "IMG_0005.JPG").has_value();
         },
         1},
    };
    const auto idle = [](StoreHarness& harness) {
        return harness.runUntilWithin([&] {
            harness.clock.advance(std::chrono::seconds(1));
            return !harness.store->busy.value() && !harness.store->scanning.value() &&
                   !harness.store->readingFacts();
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(4);
        app::ProjectStore& store = *harness.store;
        harness.run(store.load());
        store.startAutomaticAnalysis();
        if (!idle(harness)) {
            ADD_FAILURE() << "the first analysis never ended";
            continue;
        }
        if (c.before) {
            c.before(harness);
            if (!harness.runUntilWithin([&] {
                    harness.clock.advance(std::chrono::seconds(1));
                    return !findPhotoNamed(store, c.photo).has_value();
                }) ||
                !idle(harness)) {
                ADD_FAILURE() << "the photo moved out first is still shown";
                continue;
            }
        }
        harness.settle();
        const std::optional<std::int64_t> was = bytesShown(store, c.photo);
        const std::size_t listed = store.scopedPhotoCount();

        bool shown = false;
        {
            DatabaseHold hold(harness);
            SQLiteConnection catalogueRead(harness.shoot.repository->databasePath(),
                                           /*readOnly=*/true);
            catalogueRead.script("BEGIN");
            (void)catalogueRead.rows("SELECT COUNT(*) FROM sqlite_master");
            c.change(harness);
            shown = harness.runUntilWithin([&] {
                harness.clock.advance(std::chrono::seconds(1));
                return c.shown(store, was);
            });
            EXPECT_TRUE(shown) << "the change waits for the database";
            EXPECT_EQ(syncWait(harness.runtime.scheduler.snapshot()).active.size(), 1u)
                << "the database's key is still held, and by the hold alone";
            catalogueRead.script("COMMIT");
        }
        if (!idle(harness)) {
            ADD_FAILURE() << "the analysis never ended once the database was let go";
            continue;
        }
        harness.settle();
        EXPECT_EQ(store.error.value(), std::nullopt);
        EXPECT_TRUE(c.shown(store, was)) << "the change is not kept";
        EXPECT_EQ(static_cast<std::ptrdiff_t>(store.scopedPhotoCount()),
                  static_cast<std::ptrdiff_t>(listed) + c.added);
        if (const std::optional<app::Photo> photo = findPhotoNamed(store, c.photo)) {
            EXPECT_EQ(photo->byteCount, bytesShown(store, c.photo))
                << "the changed photo is described as it now is";
        }
    }
}

} // namespace folder_change_during_analysis_test
