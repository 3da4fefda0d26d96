// Culling in a real project window, offscreen, faster than the disk: the
// window root with the browser as the program assembles it, the menu bar's
// keys, and a real project of sixteen photos whose rejections go to the real
// Trash under a private home. The first move to the Trash is held at a
// boundary of its file work until the test lets it go, so the pick pressed
// on that photo meanwhile waits for it, and every key after that waits
// behind the pick in the project's chain. Each key must act on the photo on
// show when it was pressed, none may be lost, and the pick's refusal, which
// comes once the move is let go, must leave the keys after it to the photos
// they were pressed on.

#include "tests/ZorvikApp/WindowShell/CullingWindowFixture.h"

#include <QAbstractButton>
#include <QApplication>

#include <map>

namespace zorvik::app {
namespace keys_while_decisions_wait_test {

using CullingOverWindow = culling_window::CullingWindow;
using culling_window::kPhotos;
using culling_window::Pressed;

TEST_F(CullingOverWindow, EveryKeyActsOnThePhotoOnShowWhenPressedWhileADecisionWaits) {
    // X on IMG_0006: its move to the Trash starts and is held.
    press("X");
    ASSERT_TRUE(step([this] { return gate.reached(); }));

    // Back to it and P: the pick waits for the move. Then on, at a person's
    // pace (the window drawn between keys): the decisions on the other photos
    // are stored while the move is still held, and only the pick waits.
    press("LPRPXRPXR");
    ASSERT_TRUE(step([this] { return onShow() == "IMG_0014.JPG"; })) << onShow();
    ASSERT_TRUE(step([this] {
        return harness.shoot.decision(8) == "selected" && harness.shoot.decision(9) == "rejected" &&
               harness.shoot.decision(11) == "selected" && harness.shoot.decision(12) == "rejected";
    })) << "the keys on other photos wait behind the pick";
    EXPECT_TRUE(store->activeTab().savingDecision.value());
    EXPECT_EQ(harness.shoot.decision(6), "rejected");
    EXPECT_EQ(alert(), nullptr);

    // The move ends; the pick is refused (IMG_0006 is in the Trash) and
    // said in a notice naming the photo, while the user goes on.
    gate.open();
    ASSERT_TRUE(step([this] { return alert() != nullptr && alert()->isVisible(); }));
    EXPECT_NE(alert()->informativeText().indexOf(QStringLiteral("IMG_0006.JPG")), -1)
        << alert()->informativeText().toStdString();
    press("PXLX");
    ASSERT_TRUE(step([this] {
        return !store->activeTab().savingDecision.value() &&
               harness.store->pendingDecisions.value() == 0;
    }));

    // Nothing lost: each step went where the keys before it had moved.
    const std::vector<std::string> expectedOnShow = {
        "IMG_0006.JPG", "IMG_0007.JPG", "IMG_0006.JPG", "IMG_0007.JPG", "IMG_0008.JPG",
        "IMG_0009.JPG", "IMG_0010.JPG", "IMG_0011.JPG", "IMG_0012.JPG", "IMG_0013.JPG",
        "IMG_0014.JPG", "IMG_0015.JPG", "IMG_0016.JPG", "IMG_0015.JPG"};
    std::vector<std::string> seen;
    for (const Pressed& each : pressed) {
        seen.push_back(each.onShow);
    }
    EXPECT_EQ(seen, expectedOnShow);

    // Each decision, read back from the project, is that of the last key
    // pressed on the photo (the refused pick on IMG_0006 changed nothing).
    std::map<std::string, std::string> expected;
    for (const Pressed& each : pressed) {
        if (each.key == 'P' && each.onShow != "IMG_0006.JPG") {
            expected[each.onShow] = "selected";
        } else if (each.key == 'X') {
            expected[each.onShow] = "rejected";
        }
    }
    for (int photo = 1; photo <= kPhotos; ++photo) {
        const std::string name = test::ShootProject::key(photo) + ".JPG";
        const auto found = expected.find(name);
        EXPECT_EQ(harness.shoot.decision(photo),
                  found == expected.end() ? "undecided" : found->second)
            << name;
    }
    EXPECT_EQ(expected.size(), 7U);

    // The notice took none of the keys pressed while it showed: the window
    // kept them, and the notice is still up until its OK is clicked.
    EXPECT_EQ(QApplication::activeWindow(), window.get());
    ASSERT_NE(alert(), nullptr);
    EXPECT_TRUE(alert()->isVisible());
    EXPECT_FALSE(alert()->isAncestorOf(QApplication::focusWidget()));
    auto* ok = alert()->findChild<QAbstractButton*>(QStringLiteral("alert.ok"));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(step([this] { return alert() == nullptr && !harness.store->error.value(); }));
    EXPECT_EQ(QApplication::activeWindow(), window.get());

    // The rejections' moves end before the project goes.
    ASSERT_TRUE(step([this] {
        const auto& operations = harness.store->fileOperations.value();
        return operations.pending() == 0 && !operations.activeID;
    }));
}

} // namespace keys_while_decisions_wait_test
} // namespace zorvik::app
