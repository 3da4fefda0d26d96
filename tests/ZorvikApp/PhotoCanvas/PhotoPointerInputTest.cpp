// Pointer input and wheel zoom from synthetic Qt events with chosen
// timestamps; the face action's delay on a fake clock.

#include "ZorvikApp/PhotoCanvas/PhotoPointerInput.h"
#include "ZorvikApp/PhotoCanvas/PhotoWheelZoom.h"

#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QStyleHints>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace photo_pointer_input_test {

using namespace zorvik;
using app::PhotoPointerInput;
using Kind = PhotoPointerInput::Drag::Kind;

// One synthetic mouse event, in widget coordinates. Steps are played in list order, and the gap
// lives in each step so a case can place two presses inside or outside the double-click interval.
struct Step {
    enum Type { press, doublePress, move, release } type;
    QPointF at;
    // Milliseconds after the previous step.
    int after = 10;
};

// Sends hand-made events straight to the view and records its callbacks as text, so a test can
// compare order as well as content. Event timestamps and the fake clock are separate: play() moves
// only the former, wait() only the latter.
class Pointer : public ::testing::Test {
protected:
    Pointer() : input(main, clock) {
        input.resize(800, 600);
        PhotoPointerInput::Callbacks callbacks;
        callbacks.onDrag = [this](const PhotoPointerInput::Drag& drag) {
            switch (drag.kind) {
            case Kind::began:
                log.push_back("began");
                break;
            case Kind::ended:
                log.push_back("ended");
                break;
            case Kind::changed:
                // The casts drop fractions, which loses nothing here because the steps use whole
                // coordinates.
                log.push_back("changed " + std::to_string(int(drag.translation.width)) + "," +
                              std::to_string(int(drag.translation.height)));
                break;
            }
        };
        callbacks.doubleClick = [this](QPointF) {
            log.push_back("doubleClick");
        };
        callbacks.pinch = [this](double factor) {
            pinches.push_back(factor);
        };
        // The x coordinate picks the case: a click at x = 50 gets an empty function, meaning no
        // face there, while one at x = 200 gets an action that logs "face" when it is run.
        callbacks.faceClick = [this](QPointF p) -> std::function<void()> {
            if (p.x() < 100) {
                return {};
            }
            return [this] {
                log.push_back("face");
            };
        };
        input.configure("A", callbacks);
        // Counts the calls; the cases expect one for each press that begins a drag and none for
        // the second press of a double click.
        input.beginHold = [this](QMouseEvent&) {
            ++holds;
        };
    }

    void play(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            // The time carries over between calls to play(), so timestamps never go backwards
            // within a test.
            time += static_cast<quint64>(s.after);
            const QEvent::Type type = s.type == Step::press         ? QEvent::MouseButtonPress
                                      : s.type == Step::doublePress ? QEvent::MouseButtonDblClick
                                      : s.type == Step::move        ? QEvent::MouseMove
                                                                    : QEvent::MouseButtonRelease;
            // Qt names no button as the cause of a move, while the held buttons still include the
            // left one. On a release the held set is the state afterwards, hence empty.
            const Qt::MouseButton button = s.type == Step::move ? Qt::NoButton : Qt::LeftButton;
            const Qt::MouseButtons buttons =
                s.type == Step::release ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
            QMouseEvent event(type, s.at, input.mapToGlobal(s.at), button, buttons, Qt::NoModifier);
            event.setTimestamp(time);
            // Delivery is synchronous, so the log is up to date when play() returns.
            QCoreApplication::sendEvent(&input, &event);
        }
    }
    std::chrono::milliseconds interval() const {
        return std::chrono::milliseconds(QApplication::styleHints()->mouseDoubleClickInterval());
    }
    // The clock moves first, then the executor drains, so work that the advance made due has run
    // before the caller checks the log.
    void wait(std::chrono::milliseconds span) {
        clock.advance(span);
        main.runUntilIdle();
    }

    // The executor and clock are declared before the input built from them, so they also outlive
    // it on destruction.
    ManualExecutor main;
    FakeClock clock;
    PhotoPointerInput input;
    std::vector<std::string> log;
    std::vector<double> pinches;
    int holds = 0;
    quint64 time = 1000;
};

TEST_F(Pointer, SequencesOfPressesMovesAndReleases) {
    // Just past the platform's own interval, read at run time so the case holds whatever the
    // setting is.
    const int later = QApplication::styleHints()->mouseDoubleClickInterval() + 50;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
        int holds;
    };
    // Translations count from the press, not from the previous move: after a press at (50, 50),
    // moves to (60, 55) and (80, 60) give 10,5 and 30,10. A double-click event 4 points away is
    // expected to act as a fresh press, so Qt's event type alone does not decide.
    const Case cases[] = {
        {"click", {{Step::press, {50, 50}}, {Step::release, {50, 50}}}, {"began", "ended"}, 1},
        {"drag",
         {{Step::press, {50, 50}},
          {Step::move, {60, 55}},
          {Step::move, {80, 60}},
          {Step::release, {80, 60}}},
         {"began", "changed 10,5", "changed 30,10", "ended"},
         1},
        {"double click",
         {{Step::press, {50, 50}},
          {Step::release, {50, 50}},
          {Step::doublePress, {52, 51}},
          {Step::release, {52, 51}}},
         {"began", "ended", "doubleClick"},
         1},
        {"second press 4 points away",
         {{Step::press, {50, 50}},
          {Step::release, {50, 50}},
          {Step::doublePress, {54, 50}},
          {Step::release, {54, 50}}},
         {"began", "ended", "began", "ended"},
         2},
        {"third press drags",
         {{Step::press, {50, 50}},
          {Step::release, {50, 50}},
          {Step::doublePress, {50, 50}},
          {Step::release, {50, 50}},
          {Step::press, {50, 50}},
          {Step::move, {53, 50}},
          {Step::release, {53, 50}}},
         {"began", "ended", "doubleClick", "began", "changed 3,0", "ended"},
         2},
        {"presses far apart in time are two clicks",
         {{Step::press, {50, 50}},
          {Step::release, {50, 50}},
          {Step::press, {50, 50}, later},
          {Step::release, {50, 50}}},
         {"began", "ended", "began", "ended"},
         2},
        {"a lost release ends the old drag first",
         {{Step::press, {50, 50}},
          {Step::move, {70, 50}},
          {Step::press, {90, 50}, 1000},
          {Step::release, {90, 50}}},
         {"began", "changed 20,0", "ended", "began", "ended"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cancelling comes before the clearing, so anything it logs is not counted in the next
        // case.
        input.cancelDrag(true);
        log.clear();
        holds = 0;
        // Keeps the first press of a case from pairing with the last click of the one before.
        time += 10'000;
        play(c.steps);
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(holds, c.holds);
    }
}

TEST_F(Pointer, AFaceClickWaitsForTheDoubleClickIntervalAndIsCancellable) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool runs;
    };
    // Both short moves add up to 2 over the two axes, but (1, 1) is about 1.41 points away and
    // still clicks, while (2, 0) is 2 and does not. Returning to the start does not undo the move,
    // and a release elsewhere counts even without a move event.
    const Case cases[] = {
        {"still", {{Step::press, {200, 50}}, {Step::release, {200, 50}}}, true},
        {"moved (1, 1)",
         {{Step::press, {200, 50}}, {Step::move, {201, 51}}, {Step::release, {201, 51}}},
         true},
        {"moved (2, 0) and back",
         {{Step::press, {200, 50}}, {Step::move, {202, 50}}, {Step::release, {200, 50}}},
         false},
        {"released 4 points away", {{Step::press, {200, 50}}, {Step::release, {204, 50}}}, false},
        {"not on a face", {{Step::press, {50, 50}}, {Step::release, {50, 50}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        time += 10'000;
        log.clear();
        play(c.steps);
        // Stops 1 ms short of the interval; the next wait ends 1 ms past it, so the two checks
        // bracket the deadline.
        wait(interval() - std::chrono::milliseconds(1));
        EXPECT_EQ(std::count(log.begin(), log.end(), "face"), 0) << "not before the interval";
        wait(std::chrono::milliseconds(2));
        EXPECT_EQ(std::count(log.begin(), log.end(), "face"), c.runs ? 1 : 0);
    }

    // Cancelled by a second press, a photo change or the view going.
    time += 10'000;
    log.clear();
    // Ends with the button still down; the next sequence opens with the matching release.
    play({{Step::press, {200, 50}}, {Step::release, {200, 50}}, {Step::doublePress, {200, 50}}});
    wait(interval() * 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "face"), 0);

    time += 10'000;
    play(
        {{Step::release, {200, 50}}, {Step::press, {200, 50}, 10'000}, {Step::release, {200, 50}}});
    // Shows that an action is waiting, without which the checks after the photo change would prove
    // nothing.
    EXPECT_TRUE(input.facePending());
    input.configure("B", {});
    EXPECT_FALSE(input.facePending());
    wait(interval() * 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "face"), 0);
}

TEST_F(Pointer, PinchStepsAreFactorsNeverBelowOnePercent) {
    // The event's value is a change in scale, added to 1: 0.1 gives 1.1, while -1.5 would give
    // -0.5 and is raised to 0.01.
    for (const double value : {0.1, -1.5}) {
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(),
                                  1, QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), value,
                                  QPointF());
        QCoreApplication::sendEvent(&input, &event);
    }
    // Asserted because the next lines index the vector.
    ASSERT_EQ(pinches.size(), 2u);
    EXPECT_DOUBLE_EQ(pinches[0], 1.1);
    EXPECT_DOUBLE_EQ(pinches[1], 0.01);
}

TEST(PhotoWheelZoom, StepsFromPixelsLinesAndMomentum) {
    struct Case {
        const char* name;
        QPoint pixels;
        QPoint angle;
        Qt::ScrollPhase phase;
        // Empty when the event gives no zoom step at all, which is distinct from a step of zero.
        std::optional<double> step;
    };
    // Twenty pixels or 120 angle units make one step, limited to 3 either way: 10 pixels give 0.5,
    // 120 pixels would give 6 and are cut to 3, and an angle of -600 would give -5 and becomes -3.
    const Case cases[] = {
        {"precise 10", {0, 10}, {0, 0}, Qt::ScrollUpdate, 0.5},
        {"precise 120", {0, 120}, {0, 0}, Qt::ScrollUpdate, 3},
        {"precise -80", {0, -80}, {0, 0}, Qt::ScrollUpdate, -3},
        {"a line down", {}, {0, -120}, Qt::NoScrollPhase, -1},
        {"five lines down", {}, {0, -600}, Qt::NoScrollPhase, -3},
        {"two lines up", {}, {0, 240}, Qt::NoScrollPhase, 2},
        {"horizontal only", {15, 0}, {0, 0}, Qt::ScrollUpdate, std::nullopt},
        {"momentum", {0, 40}, {0, 0}, Qt::ScrollMomentum, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QWheelEvent event(QPointF(5, 5), QPointF(5, 5), c.pixels, c.angle, Qt::NoButton,
                                Qt::NoModifier, c.phase, false);
        // Compares optionals, so an expected empty result matches only an empty one.
        EXPECT_EQ(app::PhotoWheelZoom::steps(event), c.step);
    }
}

} // namespace photo_pointer_input_test
