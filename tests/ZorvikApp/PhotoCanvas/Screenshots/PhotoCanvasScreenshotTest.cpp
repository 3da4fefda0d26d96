// The canvas with its analysis, the decision dock with its zoom popover and
// the hold preview on a real X server, in pictures: the pixels that matter
// are checked, the pictures kept for a person to look at.

#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/Stores/TabStoreFixture.h"
#include "tests/ZorvikApp/support/Screenshot.h"

#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/PhotoCanvas/PhotoAnalysisOverlay.h"
#include "ZorvikApp/PhotoCanvas/PhotoHoldFullScreen.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/ReviewPanels/ReviewDecisionDock.h"
#include "ZorvikApp/Stores/PhotoPanState.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

#include "ZorvikCore/Runtime/FakeClock.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace zorvik::test {
namespace {

using app::CGSize;

app::FaceAnalysisRegion face(double x, double y, double w, double h) {
    app::FaceAnalysisRegion region;
    region.x = x;
    region.y = y;
    region.width = w;
    region.height = h;
    region.meanClarity = 0.8;
    region.meanProbability = 0.93;
    return region;
}

// A clarity mask bright where the photo is sharp (a band around the focus
// point), two faces and the focus point at the centre.
std::shared_ptr<const app::FocusAnalysis> analysis() {
    auto made = std::make_shared<app::FocusAnalysis>();
    QImage mask(300, 200, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 210, 0, 110));
        painter.drawEllipse(QPointF(150, 100), 90, 55);
    }
    made->bitmap = app::ThumbnailBitmap::make(mask);
    QImage faces(300, 200, QImage::Format_ARGB32_Premultiplied);
    faces.fill(Qt::transparent);
    made->faceBitmap = app::ThumbnailBitmap::make(faces);
    made->metadata.pointX = 0.5;
    made->metadata.pointY = 0.5;
    made->metadata.cameraRecorded = true;
    made->metadata.regions = {face(0.18, 0.22, 0.16, 0.24), face(0.62, 0.3, 0.14, 0.21)};
    return made;
}

// Saves a picture of the whole X screen (what a person would see).
QImage screen(const std::string& name) {
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const char* folder = std::getenv("ZORVIK_SCREENSHOT_DIR");
    const QString directory =
        folder != nullptr ? QString::fromLocal8Bit(folder) : QDir::currentPath();
    QDir().mkpath(directory);
    image.save(QDir(directory).filePath(QString::fromStdString(name) + ".png"), "PNG");
    return image;
}

class CanvasScreenshots : public ::testing::Test {
protected:
    CanvasScreenshots()
        : full({main, environment.blocking.lane(Lane::userInitiated), environment.proofs,
                environment.gate, heavy},
               app::FullImageService::defaultByteLimit),
          view(app::DetailPhotoImage::Services{main, clock, environment.service, full,
                                               environment.ledger}) {
        view.resize(800, 560);
    }
    ~CanvasScreenshots() override {
        view.hide();
        environment.drain(main);
        settle(main);
    }

    app::DetailPhotoImage::Inputs inputs(const std::string& language) {
        app::DetailPhotoImage::Inputs in;
        in.path = request.path;
        in.request = request;
        in.available = true;
        in.zoom = 1;
        in.sourcePixels = {1200, 800};
        in.owner = owner;
        in.photoPan = pan;
        in.language = language;
        in.analysis = shown;
        in.overlay = true;
        in.faceOverlay = true;
        in.focusOverlay = true;
        in.selectFace = [](const app::FaceAnalysisRegion&) {
        };
        // The loading chip shows the language.
        in.analysisLoading = true;
        return in;
    }

    const TempDirectory folder;
    ManualExecutor main;
    FakeClock clock;
    ThumbnailEnvironment environment{main};
    app::ThumbnailSlots heavy{main, 1, false};
    app::FullImageService full;
    std::shared_ptr<app::PhotoPanState> pan = std::make_shared<app::PhotoPanState>(CGSize{});
    app::DisplayResourceOwner owner{ProjectID::random(), TabID::random()};
    std::shared_ptr<const app::FocusAnalysis> shown = analysis();
    const std::vector<std::uint8_t> bytes = testJpeg(1200, 800, 7);
    const AssetReadRequest request =
        assetReadRequest(folder.write("IMG_0001.JPG", bytes.data(), bytes.size()));
    app::DetailPhotoImage view;
};

TEST_F(CanvasScreenshots, MaskBracketsAndFocusMarkerInBothLanguages) {
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        view.setInputs(inputs(language));
        view.show();
        ASSERT_TRUE(stepUntil(main, [this] { return view.displayedBitmap() != nullptr; }));
        const QImage picture =
            takeScreenshot(view, std::string("photo-canvas-analysis-") + language);
        // The marker at the focus point (the photo's centre): a cross whose
        // arms are cobalt along their middle with a white rim; its centre is
        // the gap the arms leave around the point itself.
        const QPointF c = view.overlay().focusPoint();
        ASSERT_EQ(c, QPointF(400, 280));
        const QPoint arm(static_cast<int>(c.x()) + 8, static_cast<int>(c.y()));
        EXPECT_TRUE(sameColour(pixelAt(picture, arm), app::PhotoUIStyle::cobalt(), 12))
            << pixelAt(picture, arm).name().toStdString();
        for (const QPoint rim : {arm + QPoint(0, -2), arm + QPoint(0, 1)}) {
            EXPECT_TRUE(sameColour(pixelAt(picture, rim), Qt::white, 12))
                << pixelAt(picture, rim).name().toStdString();
        }
        // A face bracket's corner is cobalt over the photo.
        const QRectF bracket =
            view.overlay().zoomedTransform().mapRect(view.overlay().faceFrame(0));
        const QColor corner = pixelAt(
            picture, QPoint(static_cast<int>(bracket.left() + 6), static_cast<int>(bracket.top())));
        EXPECT_GT(corner.blue(), corner.red() + 40) << corner.name().toStdString();
    }
}

// A text file named like a RAW: "Photo unavailable" and, under it, the
// file's name and the reason in the placeholder's grey, wrapped within the
// canvas, in both languages (the reason is the library's own text).
TEST_F(CanvasScreenshots, ABadFileShowsItsNameAndReasonUnderThePlaceholder) {
    const std::string notes = "these are notes, not a photo\n";
    const AssetReadRequest bad =
        assetReadRequest(folder.write("DSC_0042.ARW", notes.data(), notes.size()));
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        app::DetailPhotoImage::Inputs in = inputs(language);
        in.path = bad.path;
        in.request = bad;
        in.analysis = nullptr;
        in.analysisLoading = false;
        in.unreadableReason =
            "not a RAW file this library can read: the file holds no TIFF header at offset 0";
        view.setInputs(in);
        view.show();
        auto* placeholder = view.findChild<QWidget*>(QStringLiteral("photo.preview.unavailable"));
        ASSERT_TRUE(placeholder);
        ASSERT_TRUE(stepUntil(main, [&] { return placeholder->isVisible(); }));
        const QImage picture =
            takeScreenshot(view, std::string("photo-canvas-bad-file-") + language);
        // Grey text lies in the band under the title (dark pixels on the
        // light canvas), and none reaches past the canvas's side margins.
        const int top = view.height() / 2 + 44;
        int grey = 0;
        for (int y = top; y < top + 40; ++y) {
            for (int x = 0; x < view.width(); ++x) {
                const QColor colour = pixelAt(picture, QPoint(x, y));
                if (colour.lightness() < 160) {
                    ++grey;
                    EXPECT_TRUE(x >= 20 && x < view.width() - 20) << x << "," << y;
                }
            }
        }
        EXPECT_GT(grey, 200) << "the name and reason are drawn";
    }
}

// The hold preview as a real X window over the whole Xvfb screen, black
// beyond the photo, above the detail window.
TEST_F(CanvasScreenshots, TheHoldPreviewCoversTheScreen) {
    bool leftDown = false;
    auto& hold = view.pointer().holdPreview();
    hold.setEnvironment(
        {&clock,
         environment.ledger,
         [&leftDown] { return leftDown ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(); },
         {}});
    view.setInputs(inputs("en"));
    view.move(100, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(stepUntil(main, [this] { return view.displayedBitmap() != nullptr; }));

    leftDown = true;
    QTest::mousePress(view.windowHandle(), Qt::LeftButton, {}, {400, 280});
    clock.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(stepUntil(main, [&hold] { return hold.window() != nullptr; }));
    QWidget* panel = hold.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->windowHandle()));
    EXPECT_NE(panel->winId(), 0u);
    for (int turn = 0; turn < 10; ++turn) {
        QCoreApplication::processEvents();
    }
    const QImage shot = screen("photo-hold-fullscreen");
    ASSERT_EQ(shot.size(), QSize(1920, 1080));
    // A 1200 × 800 photo is shown at one pixel per device pixel (never
    // beyond), centred, with black around it over the whole screen: the
    // detail window at (100, 100) is covered.
    EXPECT_EQ(hold.surface()->photoRect(), QRectF(360, 140, 1200, 800));
    EXPECT_FALSE(sameColour(shot.pixelColor(960, 500), Qt::black, 8)) << "the photo is shown";
    for (const QPoint black :
         {QPoint(5, 5), QPoint(150, 150), QPoint(1910, 1070), QPoint(960, 1000)}) {
        EXPECT_TRUE(sameColour(shot.pixelColor(black), Qt::black, 2))
            << black.x() << "," << black.y() << " " << shot.pixelColor(black).name().toStdString();
    }
    // The marker of the overlay sits at the screen's centre.
    EXPECT_TRUE(sameColour(shot.pixelColor(968, 540), app::PhotoUIStyle::cobalt(), 12))
        << shot.pixelColor(968, 540).name().toStdString();

    leftDown = false;
    QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, {}, {400, 280});
    EXPECT_EQ(hold.window(), nullptr);
}

class DockScreenshots : public TabOverProject {};

TEST_F(DockScreenshots, PickIsCobaltWithWhiteTextAndThePopoverOpensInBothLanguages) {
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        harness.preferences.setValue(app::UserPreferences::language, language);
        auto tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::detail; });
        tab->updateViewport({1000, 700}, 1);
        tab->setPixelScale(1.5625);
        QWidget host;
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, app::PhotoUIStyle::paper());
        host.setPalette(palette);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(24, 24, 24, 24);
        auto* dock = new app::ReviewDecisionDock(tab, *tab->current(), harness.preferences,
                                                 harness.runtime.main, &host);
        layout->addWidget(dock, 0, Qt::AlignCenter);
        host.resize(980, 140);
        host.move(200, 200);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        dock->refresh();
        const QImage picture = takeScreenshot(host, std::string("decision-dock-") + language);

        // Pick: cobalt behind white text.
        const QRect pick(dock->pick()->mapTo(&host, QPoint(0, 0)), dock->pick()->size());
        const QPoint inside(pick.left() + 5, pick.center().y());
        EXPECT_TRUE(sameColour(pixelAt(picture, inside), app::PhotoUIStyle::cobalt(), 6))
            << pixelAt(picture, inside).name().toStdString();
        int white = 0;
        for (int y = pick.top(); y <= pick.bottom(); ++y) {
            for (int x = pick.left(); x <= pick.right(); ++x) {
                white += sameColour(pixelAt(picture, {x, y}), Qt::white, 24) ? 1 : 0;
            }
        }
        EXPECT_GT(white, 20) << "the label is white";

        // The zoom popover below the read-out, a window of its own.
        dock->setZoomOpen(true);
        QFrame* popover = dock->popover();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popover->windowHandle()));
        EXPECT_GE(popover->geometry().top(),
                  dock->zoomValue()->mapToGlobal(QPoint(0, dock->zoomValue()->height())).y() - 1);
        takeScreenshot(*popover, std::string("decision-dock-popover-") + language);
        screen(std::string("decision-dock-with-popover-") + language);
        dock->setZoomOpen(false);
        host.hide();
        settle(harness.runtime.main);
    }
}

} // namespace
} // namespace zorvik::test
