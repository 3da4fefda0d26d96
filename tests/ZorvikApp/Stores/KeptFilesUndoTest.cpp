// Ctrl+Z of a pick whose files changed under the program: the copy edited,
// deleted or moved out of the output folder by hand, or the original
// deleted from its folder (the card formatted). The undo never removes the
// last copy of a photo nor a file the user changed; it ends, the window is
// told in the user's words what was kept and why (a notice the user
// dismisses), the photo reads what its files show, and a later decision on
// it is carried out. With the real engine on real files under a temporary
// home.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/SettledQueue.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace kept_files_undo_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
namespace fs = std::filesystem;

const std::string photo = "IMG_0001.JPG";

struct Case {
    const char* name;
    // What the user does to the files after the pick was carried out.
    std::function<void(const ShootProject&)> change;
    // What the window says once the undo ended, in English.
    const char* told;
    // Where the photo's bytes are once the undo ended.
    const char* files;
    // A second pick makes its copy again.
    bool pickAgain;
};

TEST(KeptFilesUndo, AnUndoThatMeetsChangedFilesEndsKeepsThemAndThePhotoIsDecidedAgain) {
    const Case cases[] = {
        {"copy edited",
         [](const ShootProject& shoot) {
             std::ofstream(shoot.output / photo, std::ios::binary | std::ios::app) << "retouched";
         },
         "by hand since, and whatever is there now was left as it is", "source+output!", false},
        {"copy deleted", [](const ShootProject& shoot) { fs::remove(shoot.output / photo); },
         "by hand since, and whatever is there now was left as it is", "source", true},
        {"copy moved out",
         [](const ShootProject& shoot) {
             fs::rename(shoot.output / photo, shoot.disk.path() / photo);
         },
         "by hand since, and whatever is there now was left as it is", "source", true},
        {"original deleted", [](const ShootProject& shoot) { fs::remove(shoot.source / photo); },
         "its copy in the output folder was kept: the original is no longer in its folder",
         "output", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(2, SelectedAction::copy, RejectedAction::markOnly);
        harness.preferences.setValue("language", "en");
        harness.loadStore();
        const GroupID group = harness.shoot.group(1);
        const std::string digest = fileDigest(harness.shoot.source / photo);

        harness.run(harness.store->decide(PhotoDecision::selected, group));
        settleQueue(harness);
        ASSERT_EQ(whereThePhotoIs(harness, photo, digest), "source+output");
        c.change(harness.shoot);

        harness.run(harness.store->undoLastDecision());
        settleQueue(harness);
        // Ended, not stopped: nothing for Retry, and the photo is free.
        expectNoTaskStopped(harness);
        EXPECT_EQ(harness.shoot.decision(1), "undecided");
        EXPECT_EQ(whereThePhotoIs(harness, photo, digest), c.files);
        // Told in a notice the user dismisses, titled as a kept file: the
        // status line shows only while a job runs.
        const auto& notices = harness.store->error.pending();
        EXPECT_EQ(notices.size(), 1u);
        const std::string told = notices.empty() ? "<none>" : notices.front().message;
        EXPECT_TRUE(contains(told, c.told)) << told;
        EXPECT_TRUE(contains(told, photo)) << told;
        EXPECT_TRUE(!notices.empty() && notices.front().kind == app::RefusalKind::kept);
        harness.store->error = std::nullopt;

        // A later decision on it is carried out.
        harness.run(harness.store->decide(PhotoDecision::skipped, group));
        settleQueue(harness);
        expectNoTaskStopped(harness);
        EXPECT_EQ(harness.shoot.decision(1), "rejected");
        if (c.pickAgain) {
            harness.run(harness.store->decide(PhotoDecision::selected, group));
            settleQueue(harness);
            expectNoTaskStopped(harness);
            EXPECT_EQ(harness.shoot.decision(1), "selected");
            EXPECT_EQ(whereThePhotoIs(harness, photo, digest), "source+output");
        }
    }
}

} // namespace kept_files_undo_test
