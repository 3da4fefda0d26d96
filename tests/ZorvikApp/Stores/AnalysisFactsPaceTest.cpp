#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/Photo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace analysis_facts_pace_test {

using namespace zorvik;
using namespace zorvik::test;
namespace fs = std::filesystem;

// While a large folder's analysis runs, its count moves once a second and
// the photo list follows once every second per so many photo files: the
// catalogue the list is read from holds a row for each file, so a folder of
// RAW+JPEG pairs counts two files a photo. Counted by photos (pairs), the
// list followed twice as often as its cost allows. Here two pairs, four
// files, over a bound of two files a second: the list follows every two
// seconds while the count moves every second.
TEST(StoreAnalysisFactsPace, ThePhotoListOfAFolderOverTheBoundFollowsByItsFiles) {
    StoreHarness harness(2, [](ShootProject& shoot) {
        // A RAW file beside each JPEG (not a readable one: its analysis
        // fails, which is recorded all the same).
        for (const char* name : {"IMG_0001.ARW", "IMG_0002.ARW"}) {
            shoot.disk.write("Shoot/" + std::string(name), "not a RAW file");
        }
    });
    harness.photoFilesPerFactsSecond = 2;
    app::ProjectStore& store = harness.loadStore();
    ASSERT_EQ(store.groups->size(), 2u);
    ASSERT_EQ(store.photos->size(), 2u);

    // Each photo's file that the list shows is let go first, its other file
    // second, one file a second.
    std::vector<std::string> shown;
    std::vector<std::unique_ptr<SchedulerKeyHold>> holds;
    for (const PhotoAssetGroup& group : store.groups.value()) {
        ASSERT_EQ(group.members.size(), 2u);
        const std::string first = group.members[0].id.description();
        const std::string second = group.members[1].id.description();
        const auto photo =
            std::find_if(store.photos->begin(), store.photos->end(), [&](const app::Photo& photo) {
                return photo.assetMemberID == first || photo.assetMemberID == second;
            });
        ASSERT_NE(photo, store.photos->end());
        shown.push_back(fs::path(photo->path).filename().string());
        const bool firstShown = photo->assetMemberID == first;
        for (const std::size_t at : {firstShown ? 0u : 1u, firstShown ? 1u : 0u}) {
            holds.push_back(std::make_unique<SchedulerKeyHold>(
                harness, "catalog-analysis:" + group.members[at].id.description()));
        }
    }
    const auto recorded = [&store](const std::string& name) {
        const std::optional<app::Photo> photo = findPhotoNamed(store, name);
        return photo && photo->byteCount.has_value();
    };
    store.startAutomaticAnalysis();
    // The last file ends the analysis, which then publishes everything.
    for (std::size_t file = 0; file < 3; ++file) {
        SCOPED_TRACE("file " + std::to_string(file + 1));
        harness.clock.advance(std::chrono::seconds(1));
        holds[file]->open();
        const std::string counted = "后台分析 " + std::to_string(file + 1) + " / 4";
        if (!harness.runUntilWithin([&] { return store.status.value() == counted; })) {
            ADD_FAILURE() << "the count shows " << store.status.value();
            break;
        }
        // The file the list shows of the photo let go is analysed; the list
        // follows only every other second.
        EXPECT_EQ(recorded(shown[file / 2]), file % 2 == 1);
    }
    for (const auto& hold : holds) {
        hold->open();
    }
    EXPECT_TRUE(harness.runUntilWithin([&] {
        harness.clock.advance(std::chrono::seconds(1));
        return !store.busy.value() && !store.scanning.value();
    }));
    harness.settle();
    for (const std::string& name : shown) {
        EXPECT_TRUE(recorded(name)) << name;
    }
}

} // namespace analysis_facts_pace_test
