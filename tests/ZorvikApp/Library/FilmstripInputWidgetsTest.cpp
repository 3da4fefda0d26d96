// The filmstrip's wheel input and resize handle as widgets, offscreen.

#include "ZorvikApp/Library/FilmstripResizeHandle.h"
#include "ZorvikApp/Library/FilmstripWheelInput.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace zorvik::app {
namespace filmstrip_input_widgets_test {

// The axis with the larger magnitude wins and its sign is flipped. A coarse step is worth 40
// points, so -2 gives 80, while a precise delta counts point for point, so 12 gives -12. On a tie
// the vertical axis wins: (3, -3) gives 3, where the horizontal one would give -3.
TEST(FilmstripWheelInput, TheDominantAxisBecomesOneOffsetChange) {
    struct Case {
        double dx;
        double dy;
        bool precise;
        double change;
    };
    for (const Case& c : {Case{0, -1, false, 40}, Case{0, 1, false, -40}, Case{12, 3, true, -12},
                          Case{3, -3, true, 3}, Case{-2, 0, false, 80}, Case{0, 0, true, 0}}) {
        EXPECT_EQ(FilmstripWheelInput::offsetChange(c.dx, c.dy, c.precise), c.change)
            << c.dx << ", " << c.dy;
    }
}

// Qt gives the angle in eighths of a degree, 120 for a usual wheel notch. Empty pixels stand for a
// plain wheel, filled ones for a device that reports exact distances.
QWheelEvent wheel(QPoint pixels, QPoint angle) {
    return QWheelEvent(QPointF(20, 20), QPointF(20, 20), pixels, angle, Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
}

TEST(FilmstripWheelInput, EveryWheelEventOverTheStripIsTakenAndTheStripNeverScrollsItself) {
    QAbstractScrollArea strip;
    strip.resize(300, 100);
    // A real range to move in, so that the value of 0 checked at the end shows the strip did not
    // scroll itself.
    strip.horizontalScrollBar()->setRange(0, 1000);
    auto* thumbnail = new QWidget(strip.viewport());
    thumbnail->setGeometry(0, 0, 80, 80);
    std::vector<double> changes;
    auto* input =
        new FilmstripWheelInput(strip, [&changes](double change) { changes.push_back(change); });
    // Thumbnails get their wheel events directly, so each one has to be watched besides the
    // viewport.
    input->watch(*thumbnail);
    strip.show();
    EXPECT_EQ(strip.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(strip.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QWheelEvent line = wheel({}, {0, -120});
    QApplication::sendEvent(strip.viewport(), &line);
    // Both deltas are present and the pixels win: -12 comes from the 12 pixels, whereas the angle
    // of 96 would give 0.8 of a notch, or -32.
    QWheelEvent precise = wheel({12, 3}, {96, 24});
    QApplication::sendEvent(thumbnail, &precise);
    QWheelEvent still = wheel({}, {});
    EXPECT_TRUE(QApplication::sendEvent(strip.viewport(), &still)) << "consumed";
    EXPECT_EQ(changes, (std::vector<double>{40, -12})) << "a zero change calls nothing";
    EXPECT_EQ(strip.horizontalScrollBar()->value(), 0);

    std::vector<double> replaced;
    input->setOnScroll([&replaced](double change) { replaced.push_back(change); });
    QWheelEvent again = wheel({}, {0, 120});
    QApplication::sendEvent(strip.viewport(), &again);
    EXPECT_EQ(replaced, (std::vector<double>{-40}));
}

// A handle over a size held by the test, inside a parent the size of a strip.
struct HandleOver {
    double pixels = 256;
    QWidget parent;
    // The parent must be declared before the handle, which takes its address and is deleted with
    // it as a Qt child. Both callbacks capture this object and work on pixels, so the handle keeps
    // no size of its own that the test would have to read.
    FilmstripResizeHandle* handle = new FilmstripResizeHandle(
        [this] { return pixels; }, [this](double value) { pixels = value; }, &parent);

    HandleOver() {
        auto* layout = new QVBoxLayout(&parent);
        layout->addWidget(handle);
        parent.resize(400, 40);
        parent.show();
    }

    // The local point is the same in every event, so a drag can be measured only from the global
    // y. That matters for a handle that moves with the strip it resizes.
    void send(QEvent::Type type, double globalY, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF local(100, 4);
        QMouseEvent event(type, local, QPointF(300, globalY), button, held, Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    }
    // A drag from y 500 through the given points (screen points, y down).
    void drag(const std::vector<double>& through) {
        // Follows Qt's convention for mouse events: a move names no button but lists the held one,
        // and a release names the button but no longer holds it. The list of points must not be
        // empty, because the release uses its last one.
        send(QEvent::MouseButtonPress, 500, Qt::LeftButton, Qt::LeftButton);
        for (double y : through) {
            send(QEvent::MouseMove, y, Qt::NoButton, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, through.back(), Qt::LeftButton, Qt::NoButton);
    }
};

TEST(FilmstripResizeHandle, DragsRestartFromTheirClampedOriginWithTheTotalTranslation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double start;
        std::optional<double> scale;
        std::vector<double> through;
        double expected;
    };
    // The size is the clamped start plus the whole distance from the press times the scale,
    // clamped to 128 to 512 again. In the first row y 497 gives 515, cut to 512, and y 500 is a
    // distance of 0, so 512 again; adding up single steps would end at 509. In the fourth row 256
    // - 100 * 2 = 56 is raised to 128.
    const std::vector<Case> cases{
        {nan, 1.0, {497, 500}, 512}, // NaN starts from 512
        {100, 1.0, {490, 500}, 128}, // raised to 128, and back there
        {256, 2.0, {490}, 276},      // up 10 at scale 2
        {256, 2.0, {600}, 128},      // down 100, clamped
        {256, 0.0, {490}, 266},      // scale 0: a pixel per point
        {256, nan, {510}, 246},      // scale NaN likewise
    };
    for (const Case& c : cases) {
        HandleOver over;
        over.pixels = c.start;
        over.handle->setDisplayScale(c.scale);
        over.drag(c.through);
        EXPECT_EQ(over.pixels, c.expected) << c.start << " through " << c.through.back();
        EXPECT_FALSE(over.handle->origin()) << "the drag ended";
    }
    // A second drag starts from where the first left the size.
    HandleOver twice;
    twice.handle->setDisplayScale(1.0);
    twice.drag({490});
    twice.drag({480});
    // Both drags press at 500: 256 + 10 = 266, then 266 + 20 = 286.
    EXPECT_EQ(twice.pixels, 286);
}

TEST(FilmstripResizeHandle, StepsByThirtyTwoAndReadsItsValueInPixels) {
    HandleOver over;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(over.handle);
    ASSERT_NE(element, nullptr);
    QAccessibleActionInterface* actions = element->actionInterface();
    ASSERT_NE(actions, nullptr);
    struct Case {
        double start;
        bool increase;
        double expected;
        const char* text;
    };
    // The size is clamped before the step as well as after it: 600 first becomes 512 and then 480,
    // while stepping first would give 568 and end at 512. 500 + 32 = 532 is cut to 512, and 140 -
    // 32 = 108 is raised to 128.
    for (const Case& c : {Case{500, true, 512, "512 px"}, Case{140, false, 128, "128 px"},
                          Case{300.5, true, 332.5, "332 px"}, Case{600, false, 480, "480 px"}}) {
        over.pixels = c.start;
        actions->doAction(c.increase ? QAccessibleActionInterface::increaseAction()
                                     : QAccessibleActionInterface::decreaseAction());
        EXPECT_EQ(over.pixels, c.expected) << c.start;
        EXPECT_EQ(element->text(QAccessible::Value), QString::fromLatin1(c.text));
    }
    // Reading clamps too: a held size of 600 is spoken as 512 px without any step being made.
    over.pixels = 600;
    EXPECT_EQ(over.handle->valueText(), QStringLiteral("512 px"));
    EXPECT_EQ(over.handle->objectName(), QStringLiteral("filmstrip.resize"));
    over.handle->setLanguage("en");
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Resize filmstrip"));
    EXPECT_EQ(over.handle->toolTip(), QStringLiteral("Drag to resize thumbnails (128–512 px)"));
}

TEST(FilmstripResizeHandle, ItsCursorShowsOverItOnly) {
    HandleOver over;
    EXPECT_EQ(over.handle->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(over.parent.cursor().shape(), Qt::ArrowCursor);
    // An override cursor applies to the whole program until it is popped, so the handle has to set
    // its cursor on itself alone.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "nothing pushed for the whole program";
}

} // namespace filmstrip_input_widgets_test
} // namespace zorvik::app
