// The press-and-hold full-screen preview over a real pointer input in a shown
// window: input goes through the window as the platform delivers it, the
// hold's deadline is on a fake clock (the 20 ms timer is real; the tests wait
// for its steps, not for a delay), the button state and the application's
// deactivation are the test's.

#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"

#include "ZorvikApp/PhotoCanvas/PhotoAnalysisOverlay.h"
#include "ZorvikApp/PhotoCanvas/PhotoHoldFullScreen.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/PhotoCanvas/PhotoPointerInput.h"
#include "ZorvikApp/Stores/PhotoPanState.h"

#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace photo_hold_full_screen_test {

using namespace zorvik;
using namespace std::chrono_literals;
using app::CGSize;
using app::DisplayResourceRole;
using app::PhotoHoldFullScreen;
using app::PhotoPointerInput;
using Kind = PhotoPointerInput::Drag::Kind;

// The detail window: counts the wheel events that reach it.
class DetailWindow final : public QWidget {
public:
    int wheels = 0;

protected:
    void wheelEvent(QWheelEvent* event) override {
        ++wheels;
        event->accept();
    }
};

std::shared_ptr<const app::FocusAnalysis> analysis() {
    auto made = std::make_shared<app::FocusAnalysis>();
    QImage mask(120, 80, QImage::Format_ARGB32_Premultiplied);
    mask.fill(QColor(255, 0, 0, 120));
    made->bitmap = app::ThumbnailBitmap::make(mask);
    QImage faces(120, 80, QImage::Format_ARGB32_Premultiplied);
    faces.fill(Qt::transparent);
    made->faceBitmap = app::ThumbnailBitmap::make(faces);
    made->metadata.pointX = 0.5;
    made->metadata.pointY = 0.5;
    return made;
}

class Hold : public ::testing::Test {
public:
    Hold() {
        window.resize(800, 600);
        input = new PhotoPointerInput(main, clock, &window);
        // A strip at the bottom outside the photo, where wheels reach the
        // window itself.
        input->setGeometry(0, 0, 800, 560);
        PhotoHoldFullScreen::Environment environment;
        environment.clock = &clock;
        environment.ledger = ledger;
        environment.mouseButtons = [this] {
            return leftDown ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons();
        };
        environment.observeResignActive = [this](std::function<void()> resigned) {
            resign = std::move(resigned);
            return Subscription([this] { resign = nullptr; });
        };
        hold().setEnvironment(std::move(environment));
        configure("A", configuration());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~Hold() override {
        if (leftDown) {
            release(last);
        }
    }

    PhotoHoldFullScreen::Coordinator& hold() { return input->holdPreview(); }

    // A 1200 × 800 bitmap in the 800 × 600 window at zoom 4, panned (50, 40).
    PhotoHoldFullScreen configuration(bool keep = true) {
        PhotoHoldFullScreen c;
        QImage image(1200, 800, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        c.bitmap = bitmap ? bitmap : (bitmap = app::ThumbnailBitmap::make(image));
        c.geometry = {{800, 600}, {1200, 800}, 4, pan->value.value()};
        c.sourcePixels = {6000, 4000};
        c.preserveMagnification = keep;
        c.owner = owner;
        c.photoPan = pan;
        c.languageCode = "en";
        c.onActivate = [this](CGSize offset) {
            activations.push_back(offset);
            pan->update(offset);
        };
        c.onPan = [this](CGSize offset) {
            synchronized.push_back(offset);
            pan->update(offset);
        };
        return c;
    }
    void configure(const std::string& identity, std::optional<PhotoHoldFullScreen> fullscreen) {
        PhotoPointerInput::Callbacks callbacks;
        // As the detail canvas does: a drag moves the tab's pan.
        callbacks.onDrag = [this](const PhotoPointerInput::Drag& drag) {
            switch (drag.kind) {
            case Kind::began:
                dragStart = pan->value.value();
                log.push_back("began");
                break;
            case Kind::changed:
                pan->update({dragStart.width + drag.translation.width,
                             dragStart.height + drag.translation.height});
                log.push_back("changed");
                break;
            case Kind::ended:
                log.push_back("ended");
                break;
            }
        };
        callbacks.doubleClick = [this](QPointF) {
            log.push_back("doubleClick");
        };
        input->configure(identity, callbacks, std::move(fullscreen));
    }

    QWindow* handle() { return window.windowHandle(); }
    void press(QPoint at) {
        leftDown = true;
        last = at;
        QTest::mousePress(handle(), Qt::LeftButton, {}, at);
    }
    void moveTo(QPoint at) {
        last = at;
        QTest::mouseMove(handle(), at);
    }
    void release(QPoint at) {
        leftDown = false;
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, at);
    }
    // Press, release and a second press held down, as the platform reports
    // a double click (one timestamp: Qt makes the second press a double
    // click).
    void doubleClickHeld(QPoint at) {
        QTest::lastMouseTimestamp += 10'000;
        const int time = QTest::lastMouseTimestamp;
        const QPointF global = handle()->mapToGlobal(QPointF(at));
        for (const QEvent::Type type :
             {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress
                                              ? Qt::MouseButtons(Qt::LeftButton)
                                              : Qt::MouseButtons();
            qt_handleMouseEvent(handle(), QPointF(at), global, held, Qt::LeftButton, type,
                                Qt::NoModifier, time);
            QCoreApplication::processEvents();
        }
        QTestPrivate::qtestMouseButtons = Qt::LeftButton;
        leftDown = true;
        last = at;
    }
    // Lets the hold's timer take one more step.
    void ticks() {
        const int from = hold().ticks();
        ASSERT_TRUE(test::stepUntil(main, [&] { return hold().ticks() > from; }));
    }
    void after(std::chrono::milliseconds span) {
        clock.advance(span);
        if (hold().armed()) {
            ticks();
        }
        test::settle(main);
    }
    bool open() { return hold().window() != nullptr; }
    int fullscreenHolders() {
        int count = 0;
        for (const auto& holder : ledger->holders()) {
            count += holder.role == DisplayResourceRole::fullscreen ? 1 : 0;
        }
        return count;
    }
    // Opens the preview by holding still at the window's centre.
    void openByHolding() {
        press({400, 300});
        after(400ms);
        ASSERT_TRUE(open());
    }
    int wheel() {
        const QPoint at(400, 580);
        const int before = window.wheels;
        QWheelEvent wheel(at, window.mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(handle(), &wheel);
        return window.wheels - before;
    }

    ManualExecutor main;
    FakeClock clock;
    std::shared_ptr<app::DisplayResourceLedger> ledger = app::DisplayResourceLedger::make(4096);
    app::DisplayResourceOwner owner{ProjectID::random(), TabID::random()};
    std::shared_ptr<app::PhotoPanState> pan = std::make_shared<app::PhotoPanState>(CGSize{50, 40});
    std::shared_ptr<const app::ThumbnailBitmap> bitmap;
    bool leftDown = false;
    QPoint last;
    std::function<void()> resign;
    CGSize dragStart;
    std::vector<std::string> log;
    std::vector<CGSize> activations;
    std::vector<CGSize> synchronized;
    // Last: its pointer input reaches everything above while it goes.
    DetailWindow window;
    PhotoPointerInput* input = nullptr;
};

TEST_F(Hold, HeldStillOpensAWindowOverTheWholeScreenWithThePanOfThePress) {
    press({400, 300});
    moveTo({403, 300});
    EXPECT_EQ(pan->value.value(), (CGSize{53, 40})) << "a small move pans the detail view";
    after(399ms);
    EXPECT_FALSE(open()) << "not before 0.4 s";
    EXPECT_EQ(fullscreenHolders(), 0);
    after(1ms);
    ASSERT_TRUE(open());

    QWidget* panel = hold().window();
    const QScreen* screen = window.screen();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(panel->geometry(), screen->geometry());
    EXPECT_EQ(panel->objectName(), QStringLiteral("photo.hold-fullscreen"));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Zorvik Fullscreen Preview"));
    for (const Qt::WindowType flag :
         {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
          Qt::WindowTransparentForInput}) {
        EXPECT_TRUE(panel->windowFlags().testFlag(flag)) << flag;
    }
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(Qt::black));

    // The detail view gets its pan of the press back, its drag ends.
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0], (CGSize{50, 40}));
    EXPECT_EQ(pan->value.value(), (CGSize{50, 40}));
    EXPECT_EQ(log.back(), "ended");
    EXPECT_FALSE(input->dragging());

    // The same magnification on the screen (kept), at the pan of the press.
    ASSERT_TRUE(hold().surface()->geometry());
    const app::PhotoRenderGeometry shown = *hold().surface()->geometry();
    EXPECT_EQ(shown.viewport, (CGSize{1920, 1080}));
    EXPECT_DOUBLE_EQ(shown.drawnScale(), 4 * 800.0 / 1200);
    EXPECT_EQ(shown.pan, (CGSize{50, 40}));
    EXPECT_EQ(fullscreenHolders(), 1) << "the bitmap, no overlay";
    EXPECT_FALSE(hold().overlay());

    // The release closes it and reaches the detail view, which ignores it.
    const std::size_t logged = log.size();
    release({403, 300});
    EXPECT_FALSE(open());
    EXPECT_EQ(fullscreenHolders(), 0);
    EXPECT_EQ(log.size(), logged);
    EXPECT_FALSE(hold().armed());
}

TEST_F(Hold, MovementReleasesAndDoubleClicksBeforeTheDeadline) {
    struct Case {
        const char* name;
        std::function<void(Hold&)> before;
        bool opens;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"5 points of movement is an ordinary pan",
         [](Hold& t) {
             t.press({400, 300});
             t.moveTo({405, 300});
         },
         false,
         {"began", "changed"}},
        {"4 points still opens",
         [](Hold& t) {
             t.press({400, 300});
             t.moveTo({404, 300});
         },
         true,
         {"began", "changed", "ended"}},
        {"released at 0.3 s",
         [](Hold& t) {
             t.press({400, 300});
             t.after(300ms);
             t.release({400, 300});
         },
         false,
         {"began", "ended"}},
        {"a double click never arms",
         [](Hold& t) {
             t.doubleClickHeld({400, 300});
             EXPECT_FALSE(t.hold().armed());
         },
         false,
         {"began", "ended", "doubleClick"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        activations.clear();
        pan->update({50, 40});
        c.before(*this);
        after(400ms);
        after(100ms);
        EXPECT_EQ(open(), c.opens);
        EXPECT_EQ(activations.size(), c.opens ? 1u : 0u);
        EXPECT_EQ(log, c.log);
        if (!c.opens) {
            EXPECT_EQ(fullscreenHolders(), 0);
        }
        if (leftDown) {
            release(last);
        }
        EXPECT_FALSE(open());
        clock.advance(10s);
    }
}

TEST_F(Hold, DraggingPansThePreviewWithinItsLimitsAndMirrorsItBack) {
    openByHolding();
    moveTo({410, 290});
    // Right and up on the screen: the photo (3200 × 2133 on 1920 × 1080)
    // follows the pointer; the detail view shows the same place.
    EXPECT_EQ(hold().previewPan()->value.value(), (CGSize{60, 30}));
    ASSERT_FALSE(synchronized.empty());
    EXPECT_EQ(synchronized.back(), (CGSize{60, 30}));
    EXPECT_EQ(pan->value.value(), (CGSize{60, 30}));
    EXPECT_EQ(hold().surface()->geometry()->pan, (CGSize{60, 30}));
    EXPECT_FALSE(input->dragging()) << "the detail view's drag saw nothing";

    // Far beyond the edge: held at the overflow's half, (3200 − 1920) / 2.
    moveTo({5, 5});
    EXPECT_EQ(hold().previewPan()->value.value(), (CGSize{-345, -255}));
    moveTo({-700, 5});
    EXPECT_NEAR(hold().previewPan()->value.value().width, -640, 1e-9);
    release(last);

    // A photo that fits on the screen does not move at all; the mapped pan
    // of the press fills the screen without the kept magnification.
    pan->update({0, 0});
    auto fits = configuration();
    fits.geometry.zoom = 1;
    configure("A", fits);
    openByHolding();
    moveTo({420, 280});
    EXPECT_EQ(hold().previewPan()->value.value(), (CGSize{0, 0}));
    release(last);

    pan->update({50, 40});
    configure("A", configuration(false));
    openByHolding();
    // Filling 1920 × 1080 from 1200 × 800: 1920 × 1280, the pan mapped from
    // the detail's 3200 × 2133.
    const app::PhotoRenderGeometry filled = *hold().surface()->geometry();
    EXPECT_DOUBLE_EQ(filled.drawnScale(), 1.6);
    EXPECT_NEAR(filled.pan.width, 50 * 1920 / 3200.0, 1e-9);
    EXPECT_NEAR(filled.pan.height, 40 * 1280 / (800 * 4 * 800.0 / 1200), 1e-9);
}

TEST_F(Hold, WhileOpenWheelsAreSwallowedAndEscapeOrDeactivationCloses) {
    EXPECT_EQ(wheel(), 1);
    openByHolding();
    EXPECT_EQ(wheel(), 0);
    QTest::keyClick(handle(), Qt::Key_A);
    EXPECT_TRUE(open()) << "other keys pass";

    // Escape closes; drags are swallowed until the release, so the detail
    // view does not pan under the held button.
    QTest::keyClick(handle(), Qt::Key_Escape);
    EXPECT_FALSE(open());
    EXPECT_EQ(fullscreenHolders(), 0);
    EXPECT_TRUE(hold().swallowsDragsUntilRelease());
    const CGSize before = pan->value.value();
    moveTo({450, 350});
    EXPECT_EQ(pan->value.value(), before);
    release(last);
    EXPECT_FALSE(hold().swallowsDragsUntilRelease());
    EXPECT_EQ(wheel(), 1);

    // The application going inactive closes it.
    openByHolding();
    ASSERT_TRUE(resign);
    resign();
    EXPECT_FALSE(open());
    release(last);

    // A tick finding the button up (a release that never came) closes it.
    openByHolding();
    leftDown = false;
    ticks();
    EXPECT_FALSE(open());
}

TEST_F(Hold, TheOverlayAndItsMasksAreAccountedOnlyWhileOpen) {
    auto withAnalysis = configuration();
    withAnalysis.analysis = analysis();
    withAnalysis.focusOverlay = true;
    configure("A", withAnalysis);
    openByHolding();
    ASSERT_TRUE(hold().overlay());
    EXPECT_EQ(fullscreenHolders(), 2);
    EXPECT_EQ(ledger->resources().size(), 3u) << "bitmap, clarity mask, face mask";
    // The overlay follows the preview's pan.
    const QPointF marker = hold().overlay()->focusPoint();
    moveTo({410, 310});
    EXPECT_EQ(hold().overlay()->focusPoint(), marker + QPointF(10, 10));
    release(last);
    EXPECT_EQ(fullscreenHolders(), 0);
    EXPECT_TRUE(ledger->resources().empty());

    // Overlay switches off: no overlay, no analysis holding.
    withAnalysis.focusOverlay = false;
    configure("A", withAnalysis);
    openByHolding();
    EXPECT_FALSE(hold().overlay());
    EXPECT_EQ(fullscreenHolders(), 1);
    release(last);
}

TEST_F(Hold, APhotoChangeOrALostBitmapDismissesAndTheSameBitmapKeepsItOpen) {
    openByHolding();
    configure("A", configuration());
    EXPECT_TRUE(open()) << "same photo, a bitmap";
    configure("A", std::nullopt);
    EXPECT_FALSE(open());
    EXPECT_TRUE(hold().swallowsDragsUntilRelease());
    release(last);

    configure("A", configuration());
    openByHolding();
    configure("B", configuration());
    EXPECT_FALSE(open());
    release(last);

    // Without a bitmap nothing arms at all.
    auto none = configuration();
    none.bitmap = nullptr;
    configure("B", none);
    press({400, 300});
    EXPECT_FALSE(hold().armed());
    after(500ms);
    EXPECT_FALSE(open());
}

} // namespace photo_hold_full_screen_test
