#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/Photo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace moved_out_photo_test {

using namespace zorvik;
using namespace zorvik::test;
namespace fs = std::filesystem;

// A photo moved out of the open folder (`mv` elsewhere) or deleted there
// stayed in the grid as a grey tile, counted in "全部", that could not be
// opened, and a pick on it blocked the file queue. It leaves the photos as
// it leaves the folder, on the watch's report alone, while its group keeps
// its decision: put back, it shows again, still picked.
TEST(StoreSourceWatch, APhotoGoneFromItsFolderLeavesThePhotosAndComesBackWithItsDecision) {
    struct Case {
        const char* name;
        bool elsewhere;
    };
    const Case cases[] = {{"moved out of the folder", true}, {"deleted", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(3);
        app::ProjectStore& store = *harness.store;
        harness.run(store.load());
        harness.run(store.decide(app::PhotoDecision::selected, harness.shoot.group(2)));
        harness.runUntilQueueRan();
        ASSERT_TRUE(findPhotoNamed(store, "IMG_0002.JPG"));
        ASSERT_EQ(store.scopedPhotoCount(), 3u);

        const fs::path photo = harness.shoot.source / "IMG_0002.JPG";
        const fs::path away = harness.shoot.disk.path() / "IMG_0002.JPG";
        if (c.elsewhere) {
            fs::rename(photo, away);
        } else {
            fs::copy_file(photo, away);
            fs::remove(photo);
        }
        ASSERT_TRUE(harness.runUntilWithin([&] { return !findPhotoNamed(store, "IMG_0002.JPG"); },
                                           std::chrono::seconds(30)));
        harness.settle();
        EXPECT_EQ(store.scopedPhotoCount(), 2u);
        EXPECT_EQ(store.counts->missing, 1) << "the project still knows the photo";
        EXPECT_EQ(harness.shoot.decision(2), "selected");

        fs::rename(away, photo);
        ASSERT_TRUE(harness.runUntilWithin(
            [&] { return findPhotoNamed(store, "IMG_0002.JPG").has_value(); },
            std::chrono::seconds(30)));
        harness.settle();
        const app::Photo back = photoNamed(store, "IMG_0002.JPG");
        EXPECT_EQ(back.assetGroupID, harness.shoot.group(2).description());
        EXPECT_TRUE(store.canRead(back));
        EXPECT_EQ(store.decisions->at(back.id()), app::PhotoDecision::selected);
        EXPECT_EQ(store.scopedPhotoCount(), 3u);
    }
}

} // namespace moved_out_photo_test
