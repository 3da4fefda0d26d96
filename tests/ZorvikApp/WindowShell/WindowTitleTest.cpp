// The window's title hands the window manager a move only for a drag: a
// click asked for one at the press, and under a window manager the move then
// followed the pointer with no button held and took Return from the photos.

#include "ZorvikApp/WindowShell/WindowTitle.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace zorvik::app {
namespace {

struct Gesture {
    const char* name;
    // Where the pointer moves with the left button held, in pixels to the
    // right of the press, as a share of the drag distance (none: a click).
    std::vector<double> held;
    int movesStarted;
};

TEST(WindowTitle, OnlyADragHandsTheWindowManagerAMove) {
    const Gesture gestures[] = {
        {"AClick", {}, 0},
        {"APressThatWobblesWithinTheDragDistance", {0.3, 0.6}, 0},
        {"ADrag", {0.5, 1.5}, 1},
        {"ALongDragAsksOnce", {1.5, 3, 6, 12}, 1},
    };
    for (const Gesture& gesture : gestures) {
        QWidget window;
        window.resize(400, 100);
        int moves = 0;
        auto* title = new WindowTitle(&window, [&moves](QWindow&) { ++moves; });
        title->setGeometry(0, 0, 300, 40);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            ADD_FAILURE() << gesture.name << ": the window did not show";
            continue;
        }
        const QPoint pressed(40, 20);
        const int distance = QApplication::startDragDistance();
        QTest::mousePress(title, Qt::LeftButton, {}, pressed);
        QPoint at = pressed;
        for (const double share : gesture.held) {
            at = pressed + QPoint(static_cast<int>(share * distance), 0);
            QTest::mouseMove(title, at);
        }
        QTest::mouseRelease(title, Qt::LeftButton, {}, at);
        // The pointer goes on without the button: no move starts.
        QTest::mouseMove(title, at + QPoint(3 * distance, 0));
        EXPECT_EQ(moves, gesture.movesStarted) << gesture.name;
    }
}

} // namespace
} // namespace zorvik::app
