#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/Photo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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
        const auto shown = [&] {
            harness.clock.advance(std::chrono::seconds(1));
            const std::optional<app::Photo> now = findPhotoNamed(store, name);
            return c.replaced ? now && now->captureTime == "2024:06:02 12:30:00" : !now;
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

} // namespace folder_change_during_analysis_test
