// The detail canvas over the real preview and full-image services.

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"
#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"

#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/PhotoCanvas/PhotoAnalysisOverlay.h"
#include "ZorvikApp/PhotoCanvas/PhotoHoldFullScreen.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/Stores/PhotoPanState.h"

#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/ZorvikApp/support/EventCounter.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace detail_photo_image_test {

using namespace zorvik;
using app::CGSize;
using app::DetailPhotoImage;
using app::DisplayResourceRole;

class DetailCanvas : public ::testing::Test {
protected:
    DetailCanvas()
        : full({main, environment.blocking.lane(Lane::userInitiated), environment.proofs,
                environment.gate, heavy},
               app::FullImageService::defaultByteLimit,
               [this](const app::SourceInput& input, const app::NativeFocusRequest&) {
                   {
                       std::unique_lock lock(mutex);
                       released.wait(lock, [this] { return open; });
                   }
                   ++fullDecodes;
                   return app::FullImageService::decode(input);
               }),
          view(DetailPhotoImage::Services{main, clock, environment.service, full,
                                          environment.ledger}) {
        view.resize(800, 600);
    }
    ~DetailCanvas() override {
        // Every load ends before the services and their pool go.
        openDecodes();
        view.hide();
        test::stepUntil(main, [this] {
            return finish(environment.service.runningWork()) == 0 &&
                   finish(heavy.activeCount()) == 0 && finish(environment.gate.activeCount()) == 0;
        });
        test::settle(main);
    }
    template <class T>
    T finish(Task<T> task) {
        const auto running = spawn(main, std::move(task));
        while (!running.isDone()) {
            if (!main.runOne()) {
                main.waitForWork();
            }
        }
        return running.get();
    }

    // A photo whose catalogue knows its size, as after a successful analysis.
    AssetReadRequest photo(const std::string& name, int w, int h) {
        const auto bytes = test::testJpeg(w, h);
        auto request = test::assetReadRequest(folder.write(name, bytes.data(), bytes.size()));
        catalogue[request.path] = CGSize{static_cast<double>(w), static_cast<double>(h)};
        return request;
    }
    DetailPhotoImage::Inputs inputs(const std::optional<AssetReadRequest>& request,
                                    double zoom = 1) {
        DetailPhotoImage::Inputs in;
        in.path = request ? request->path : "missing.jpg";
        in.request = request;
        in.available = true;
        in.zoom = zoom;
        if (request && catalogue.contains(request->path)) {
            in.sourcePixels = catalogue[request->path];
        }
        in.owner = owner;
        in.photoPan = pan;
        in.language = "en";
        in.previewSize = [this](CGSize size) {
            previews.push_back(size);
        };
        in.originalSize = [this](CGSize size) {
            originals.push_back(size);
        };
        return in;
    }
    int holders(DisplayResourceRole role) {
        int count = 0;
        for (const auto& holder : environment.ledger->holders()) {
            count += holder.role == role ? 1 : 0;
        }
        return count;
    }
    QSize shownSize() {
        const auto bitmap = view.displayedBitmap();
        return bitmap ? bitmap->image().size() : QSize();
    }
    bool waitFor(const std::function<bool()>& done) { return test::stepUntil(main, done); }
    void closeDecodes() {
        std::lock_guard lock(mutex);
        open = false;
    }
    void openDecodes() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }

    const test::TempDirectory folder;
    ManualExecutor main;
    FakeClock clock;
    test::ThumbnailEnvironment environment{main};
    app::ThumbnailSlots heavy{main, 1, false};
    std::mutex mutex;
    std::condition_variable released;
    bool open = true;
    std::atomic<int> fullDecodes{0};
    app::FullImageService full;
    std::shared_ptr<app::PhotoPanState> pan = std::make_shared<app::PhotoPanState>(CGSize{});
    app::DisplayResourceOwner owner{ProjectID::random(), TabID::random()};
    std::vector<CGSize> previews;
    std::vector<CGSize> originals;
    std::map<std::string, CGSize> catalogue;
    DetailPhotoImage view;
};

TEST_F(DetailCanvas, APreviewFirstAndTheFullImageOnlyWhileZoomedPastFit) {
    const auto a = photo("A.jpg", 3000, 2000);
    view.setInputs(inputs(a, 1));
    view.show();
    ASSERT_TRUE(waitFor([this] { return view.displayedBitmap() != nullptr; }));
    EXPECT_EQ(shownSize(), QSize(2048, 1365));
    EXPECT_EQ(holders(DisplayResourceRole::detailPreview), 1);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0], (CGSize{2048, 1365}));
    test::settle(main);
    EXPECT_EQ(fullDecodes.load(), 0) << "zoom exactly 1 loads no full image";
    EXPECT_EQ(holders(DisplayResourceRole::detailFull), 0);

    view.setInputs(inputs(a, 1.0001));
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(3000, 2000); }));
    EXPECT_EQ(holders(DisplayResourceRole::detailFull), 1);
    EXPECT_EQ(holders(DisplayResourceRole::detailPreview), 1) << "the preview stays held";
    ASSERT_EQ(originals.size(), 1u);
    EXPECT_EQ(originals[0], (CGSize{3000, 2000}));

    view.setInputs(inputs(a, 2));
    view.setInputs(inputs(a, 1.5));
    test::settle(main);
    EXPECT_EQ(fullDecodes.load(), 1) << "moving within one side of fit reloads nothing";
    EXPECT_EQ(shownSize(), QSize(3000, 2000));

    // Back to fit: dropped at once, the preview shows.
    view.setInputs(inputs(a, 1));
    EXPECT_EQ(holders(DisplayResourceRole::detailFull), 0);
    EXPECT_EQ(shownSize(), QSize(2048, 1365));
    EXPECT_TRUE(view.surface().photoRect());
}

TEST_F(DetailCanvas, ALateFullImageOfOnePhotoNeverShowsForTheNext) {
    const auto a = photo("A.jpg", 3000, 2000);
    const auto b = photo("B.jpg", 2400, 1600);
    view.setInputs(inputs(a, 2));
    view.show();
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(3000, 2000); }));

    // A second photo whose full decode is held: A's bitmap never shows for it.
    closeDecodes();
    view.setInputs(inputs(b, 2));
    EXPECT_EQ(view.displayedBitmap(), nullptr);
    EXPECT_EQ(holders(DisplayResourceRole::detailFull), 0) << "A's full image dropped at once";
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(2048, 1365); }));
    openDecodes();
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(2400, 1600); }));
    EXPECT_EQ(holders(DisplayResourceRole::detailFull), 1);
}

TEST_F(DetailCanvas, SteppingShowsTheCachedThumbnailAtOnceAndThenThePreview) {
    const auto a = photo("A.jpg", 3000, 2000);
    const auto b = photo("B.jpg", 2400, 1600);
    const auto c = photo("C.jpg", 2400, 1600);
    // The grid showed B's thumbnail; C's was never made.
    ASSERT_TRUE(finish(environment.service.displayThumbnail(b, false)));
    view.setInputs(inputs(a));
    view.show();
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(2048, 1365); }));
    auto* spinner = view.findChild<QProgressBar*>();
    ASSERT_TRUE(spinner);

    // The next photo's preview decode is held: its thumbnail shows meanwhile.
    environment.decodeGate.close();
    const int decodes = environment.decodes.load();
    view.setInputs(inputs(b));
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(512, 341); }));
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_TRUE(view.surface().photoRect());
    EXPECT_EQ(holders(DisplayResourceRole::detailPreview), 1) << "A's preview went";
    EXPECT_EQ(previews.size(), 1u) << "a thumbnail is not the preview's size";
    environment.decodeGate.open();
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(2048, 1365); }));
    EXPECT_EQ(view.thumbnailHolding(), nullptr) << "dropped once the preview came";
    EXPECT_EQ(holders(DisplayResourceRole::detailPreview), 1);
    EXPECT_EQ(previews.size(), 2u);

    // Without a cached thumbnail the spinner shows, and no thumbnail is
    // decoded for the canvas.
    environment.decodeGate.close();
    view.setInputs(inputs(c));
    test::settle(main);
    EXPECT_EQ(view.displayedBitmap(), nullptr);
    EXPECT_TRUE(spinner->isVisible());
    environment.decodeGate.open();
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(2048, 1365); }));
    EXPECT_EQ(environment.decodes.load(), decodes + 2) << "B's and C's previews only";
}

TEST_F(DetailCanvas, WithoutACatalogueSizeTheRealPixelSizeIsToldWithoutADecode) {
    test::ExifBuilder turned;
    turned.orientation(6);
    test::JpegOptions options;
    options.width = 900;
    options.height = 300;
    options.exif = turned.app1Payload();
    const auto bytes = test::makeJpeg(options);
    struct Case {
        const char* name;
        AssetReadRequest request;
        CGSize catalogue;
        std::optional<CGSize> told;
    };
    const Case kCases[] = {
        {"analysis failed", photo("A.jpg", 1600, 1200), {}, CGSize{1600, 1200}},
        {"turned by its EXIF",
         test::assetReadRequest(folder.write("B.jpg", bytes.data(), bytes.size())),
         {},
         CGSize{300, 900}},
        {"the catalogue knows it", photo("C.jpg", 1600, 1200), {1600, 1200}, std::nullopt},
    };
    view.show();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        originals.clear();
        auto in = inputs(c.request);
        in.sourcePixels = c.catalogue;
        view.setInputs(in);
        ASSERT_TRUE(waitFor([this] { return view.displayedBitmap() != nullptr; }));
        if (c.told) {
            ASSERT_TRUE(waitFor([this] { return !originals.empty(); }));
            EXPECT_EQ(originals, std::vector<CGSize>{*c.told});
        } else {
            test::settle(main);
            EXPECT_TRUE(originals.empty());
        }
    }
    EXPECT_EQ(fullDecodes.load(), 0);
}

TEST_F(DetailCanvas, AnUnavailablePhotoShowsThePlaceholderWithoutAskingAService) {
    auto in = inputs(photo("A.jpg", 640, 480));
    in.available = false;
    view.setInputs(in);
    view.show();
    test::settle(main);
    auto* placeholder = view.findChild<QWidget*>(QStringLiteral("photo.preview.unavailable"));
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(environment.decodes.load(), 0);
    EXPECT_TRUE(environment.ledger->holders().empty());

    in.available = true;
    view.setInputs(in);
    ASSERT_TRUE(waitFor([this] { return view.displayedBitmap() != nullptr; }));
    EXPECT_FALSE(placeholder->isVisible());

    // No request at all: the placeholder again.
    view.setInputs(inputs(std::nullopt));
    EXPECT_EQ(view.displayedBitmap(), nullptr);
    EXPECT_TRUE(placeholder->isVisible());
}

// The widgets stacked over the canvas, bottom first.
std::vector<QWidget*> stacking(const QWidget& parent) {
    std::vector<QWidget*> widgets;
    for (QObject* child : parent.children()) {
        if (child->isWidgetType()) {
            widgets.push_back(static_cast<QWidget*>(child));
        }
    }
    return widgets;
}

// Each restacking repaints the whole canvas and all that lies over it: inputs
// handed again (the detail screen does so on every change of the project)
// keep the pointer input on top and the failure chip under it as they are.
TEST_F(DetailCanvas, InputsHandedAgainLeaveTheLayersStackedAsTheyAre) {
    auto in = inputs(photo("A.jpg", 640, 480));
    in.analysisError = "engine failed";
    view.setInputs(in);
    view.show();
    ASSERT_TRUE(waitFor([this] { return view.displayedBitmap() != nullptr; }));
    auto* failed = view.findChild<QLabel*>(QStringLiteral("photo.analysis.failed"));
    ASSERT_TRUE(failed);
    const std::vector<QWidget*> before = stacking(view);
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(before.back(), &view.pointer());
    EXPECT_EQ(before[before.size() - 2], failed);

    test::EventCounter counter(QEvent::ZOrderChange);
    for (QWidget* layer : before) {
        layer->installEventFilter(&counter);
    }
    for (int i = 0; i < 3; ++i) {
        view.setInputs(in);
    }
    EXPECT_EQ(counter.count, 0);
    EXPECT_EQ(stacking(view), before);
}

// A file that cannot be shown says which file it is and why under
// "Photo unavailable", when the catalogue's analysis has found out why.
TEST_F(DetailCanvas, ABadFileNamesItselfAndTheReasonUnderThePlaceholder) {
    const std::string text = "not a photo\n";
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> catalogue;
        std::string expected;
    } cases[] = {
        {"EMPTY.JPG", "", "Empty JPEG file", "EMPTY.JPG: Empty JPEG file"},
        {"NOTES.ARW", text, "unsupported RAW container", "NOTES.ARW: unsupported RAW container"},
        {"NOTES2.ARW", text, std::nullopt, ""},
    };
    view.show();
    auto* placeholder = view.findChild<QWidget*>(QStringLiteral("photo.preview.unavailable"));
    ASSERT_TRUE(placeholder);
    for (const auto& c : cases) {
        auto in =
            inputs(test::assetReadRequest(folder.write(c.name, c.bytes.data(), c.bytes.size())));
        in.unreadableReason = c.catalogue;
        view.setInputs(in);
        ASSERT_TRUE(waitFor([&] {
            return placeholder->isVisible() &&
                   placeholder->accessibleDescription().toStdString() == c.expected;
        })) << c.name
            << ": " << placeholder->accessibleDescription().toStdString();
        EXPECT_EQ(placeholder->accessibleName(), QStringLiteral("Photo unavailable"));
    }
    // A photo that shows has no placeholder.
    view.setInputs(inputs(photo("A.jpg", 640, 480)));
    ASSERT_TRUE(waitFor([this] { return view.displayedBitmap() != nullptr; }));
    EXPECT_FALSE(placeholder->isVisible());
}

// A JPEG cut short shows the part that decodes; the file's name and its
// fault, as the catalogue found it, stand in the failure chip, in the
// interface's language, beside "Analysis unavailable" when the analysis
// failed too. A whole photo with a fault recorded but nothing shown keeps
// the placeholder, which says the same.
TEST_F(DetailCanvas, AJpegCutShortShowsItsPartAndSaysItIsIncomplete) {
    auto bytes = test::testJpeg(640, 480);
    bytes.resize(bytes.size() / 2);
    const auto cut = test::assetReadRequest(folder.write("CUT.JPG", bytes.data(), bytes.size()));
    const std::string reason = "JPEG turbo decode: decompress pixels: Premature end of JPEG file";
    view.show();
    auto* chip = view.findChild<QLabel*>(QStringLiteral("photo.analysis.failed"));
    ASSERT_TRUE(chip);
    const struct {
        const char* language;
        bool analysisFailed;
        const char* expected;
    } cases[] = {
        {"en", true, "Analysis unavailable\nCUT.JPG: the file is incomplete (cut short)"},
        {"en", false, "CUT.JPG: the file is incomplete (cut short)"},
        {"zh-Hans", true, "分析不可用\nCUT.JPG: 文件不完整（被截断）"},
    };
    for (const auto& c : cases) {
        auto in = inputs(cut);
        in.unreadableReason = reason;
        in.language = c.language;
        if (c.analysisFailed) {
            in.analysisError = std::string();
        }
        view.setInputs(in);
        ASSERT_TRUE(waitFor([this] { return view.displayedBitmap() != nullptr; })) << c.expected;
        EXPECT_TRUE(chip->isVisible()) << c.expected;
        EXPECT_EQ(chip->text().toStdString(), c.expected);
    }
    // Without a recorded fault the part shows with the analysis chip alone.
    auto in = inputs(cut);
    in.analysisError = std::string();
    view.setInputs(in);
    EXPECT_EQ(chip->text(), QStringLiteral("Analysis unavailable"));
}

// A photo of one flat colour, so a grab tells whether it shows.
std::vector<std::uint8_t> flatJpeg(int w, int h, QColor colour) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(w) * h * 3);
    for (int i = 0; i < w * h; ++i) {
        pixels.push_back(static_cast<std::uint8_t>(colour.red()));
        pixels.push_back(static_cast<std::uint8_t>(colour.green()));
        pixels.push_back(static_cast<std::uint8_t>(colour.blue()));
    }
    test::JpegOptions options;
    options.width = w;
    options.height = h;
    return test::encodeJpeg(pixels.data(), options);
}

// The grid showed a photo's thumbnail, then its file went (or its bytes
// stopped being a photo): stepping to it shows the thumbnail memory holds
// only until the preview answers, and the preview's failure then shows as
// "Photo unavailable" in the interface's language, never the old picture.
TEST_F(DetailCanvas, APhotoWhoseFileWentShowsUnavailableNotItsOldThumbnail) {
    const QColor red(200, 30, 30);
    const struct {
        const char* name;
        const char* language;
        bool deleted;
        const char* title;
    } cases[] = {
        {"deleted", "en", true, "Photo unavailable"},
        {"deleted", "zh-Hans", true, "照片不可用"},
        {"no longer a photo", "en", false, "Photo unavailable"},
    };
    view.show();
    auto* placeholder = view.findChild<QWidget*>(QStringLiteral("photo.preview.unavailable"));
    ASSERT_TRUE(placeholder);
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.language);
        const std::string name = "GONE" + std::to_string(made++) + ".jpg";
        const auto bytes = flatJpeg(1200, 800, red);
        const auto gone = test::assetReadRequest(folder.write(name, bytes.data(), bytes.size()));
        const auto start = photo("START" + std::to_string(made) + ".jpg", 640, 480);
        ASSERT_TRUE(finish(environment.service.displayThumbnail(gone, false)));
        auto in = inputs(start);
        in.language = c.language;
        view.setInputs(in);
        ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(640, 480); }));

        if (c.deleted) {
            std::filesystem::remove(gone.path);
        } else {
            const std::string text = "not a photo any more\n";
            (void)folder.write(name, text.data(), text.size());
        }
        in = inputs(gone);
        in.language = c.language;
        view.setInputs(in);
        EXPECT_EQ(shownSize(), QSize(512, 341)) << "the thumbnail memory holds, at once";
        ASSERT_TRUE(waitFor([&] { return placeholder->isVisible(); }));
        EXPECT_EQ(view.displayedBitmap(), nullptr);
        EXPECT_EQ(view.thumbnailHolding(), nullptr);
        EXPECT_EQ(holders(DisplayResourceRole::detailPreview), 0);
        EXPECT_EQ(placeholder->accessibleName(), QString::fromUtf8(c.title));
        EXPECT_FALSE(view.surface().isVisible());
        test::settle(main);
        const QImage shown = view.grab().toImage();
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        EXPECT_GT(std::abs(centre.red() - red.red()) + std::abs(centre.green() - red.green()) +
                      std::abs(centre.blue() - red.blue()),
                  60)
            << "the old picture still shows";
        EXPECT_TRUE(placeholder->isVisible()) << "a late thumbnail lookup never brings it back";
    }
}

// Whether the canvas shows a picture now: what its next frame paints over
// the background.
bool pictureOnCanvas(const DetailPhotoImage& view) {
    return view.displayedBitmap() != nullptr && view.surface().isVisible() &&
           view.surface().photoRect().has_value();
}

// The share of the canvas's pixels that have the background's colour (its
// top-left pixel, which the photo at fit never covers on a wider canvas).
double backgroundShare(DetailPhotoImage& view) {
    const QImage frame = view.grab().toImage();
    const QRgb background = frame.pixel(0, 0);
    qint64 same = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            same += frame.pixel(x, y) == background ? 1 : 0;
        }
    }
    return static_cast<double>(same) / (static_cast<double>(frame.width()) * frame.height());
}

// A picture of the photo exists (its last picture, or its thumbnail in
// memory) while its new decode is held: the canvas shows it in every turn
// until the decode lands, never the background alone, and never the
// previous photo's picture for another photo.
TEST_F(DetailCanvas, NeverABackgroundFrameWhereAPictureOfThePhotoExists) {
    view.resize(900, 500);
    // Steps one task at a time until `done`, counting the turns after which
    // the canvas showed no picture, and those that showed one of `notThese`.
    const auto emptyTurnsUntil = [this](const std::function<bool()>& done,
                                        std::vector<DetailPhotoImage::Bitmap> notThese = {}) {
        int empty = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const bool ran = main.runOne();
            QCoreApplication::processEvents();
            empty += pictureOnCanvas(view) ? 0 : 1;
            for (const auto& other : notThese) {
                EXPECT_NE(view.displayedBitmap(), other) << "another photo's picture shows";
            }
            if (done()) {
                return empty;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out";
                return empty;
            }
            if (!ran) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    };

    // Replaced on disk: another file copied over the photo on show.
    const std::string name = "SHOWN.jpg";
    auto bytes = flatJpeg(1500, 1000, QColor(200, 30, 30));
    const auto before = test::assetReadRequest(folder.write(name, bytes.data(), bytes.size()));
    catalogue[before.path] = CGSize{1500, 1000};
    view.setInputs(inputs(before));
    view.show();
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(1500, 1000); }));
    const DetailPhotoImage::Bitmap last = view.displayedBitmap();
    EXPECT_LT(backgroundShare(view), 0.5);

    environment.decodeGate.close();
    bytes = flatJpeg(1200, 900, QColor(30, 30, 200));
    // The same photo of the same project, its file in a new version.
    auto after = test::assetReadRequest(folder.write(name, bytes.data(), bytes.size()));
    after.projectID = before.projectID;
    after.memberID = before.memberID;
    ASSERT_FALSE(after.version == before.version) << "a new version of the file";
    catalogue[after.path] = CGSize{1200, 900};
    view.setInputs(inputs(after));
    test::settle(main);
    EXPECT_EQ(view.displayedBitmap(), last) << "the last picture stays while the new decodes";
    EXPECT_TRUE(pictureOnCanvas(view));
    EXPECT_FALSE(view.findChild<QProgressBar*>()->isVisible());
    EXPECT_LT(backgroundShare(view), 0.95);
    environment.decodeGate.open();
    EXPECT_EQ(emptyTurnsUntil([this] { return shownSize() == QSize(1200, 900); }), 0);

    // Stepped onto another photo at 200 % whose full image is held back,
    // and its preview too: its thumbnail in memory shows, not the previous
    // photo's picture, until its own pictures land.
    const auto a = photo("A.jpg", 3000, 2000);
    const auto b = photo("B.jpg", 2400, 1600);
    ASSERT_TRUE(finish(environment.service.displayThumbnail(b, false)));
    view.setInputs(inputs(a, 2));
    ASSERT_TRUE(waitFor(
        [this] { return shownSize() == QSize(3000, 2000) && view.previewHolding() != nullptr; }));
    const std::vector<DetailPhotoImage::Bitmap> pictures{view.displayedBitmap(),
                                                         view.previewHolding()->value()};
    closeDecodes();
    environment.decodeGate.close();
    view.setInputs(inputs(b, 2));
    EXPECT_EQ(shownSize(), QSize(512, 341)) << "B's thumbnail, in the turn of the step";
    test::settle(main);
    EXPECT_TRUE(pictureOnCanvas(view));
    EXPECT_EQ(shownSize(), QSize(512, 341)) << "the thumbnail stays while both decodes are held";
    EXPECT_LT(backgroundShare(view), 0.95);
    environment.decodeGate.open();
    EXPECT_EQ(emptyTurnsUntil([this] { return shownSize() == QSize(2048, 1365); }, pictures), 0);
    openDecodes();
    EXPECT_EQ(emptyTurnsUntil([this] { return shownSize() == QSize(2400, 1600); }, pictures), 0);
}

TEST_F(DetailCanvas, DragsStopAtTheEdgesAndAResizeClampsWithoutAJump) {
    view.setInputs(inputs(photo("A.jpg", 3000, 2000), 2));
    view.show();
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(3000, 2000); }));
    using Kind = app::PhotoPointerInput::Drag::Kind;
    // Shown 1600 × 1066.7 in 800 × 600: limits 400 and 233.3.
    view.drag({Kind::began, {}});
    view.drag({Kind::changed, {1000, -1000}});
    EXPECT_DOUBLE_EQ(pan->value.value().width, 400);
    EXPECT_NEAR(pan->value.value().height, -700.0 / 3, 1e-9);
    view.drag({Kind::changed, {std::numeric_limits<double>::quiet_NaN(), 0}});
    EXPECT_DOUBLE_EQ(pan->value.value().width, 400) << "a non-finite step leaves the pan";
    view.drag({Kind::ended, {}});

    // At fit the photo is narrower than the canvas vertically: that axis stays 0.
    pan->update({});
    view.setInputs(inputs(view.inputs().request, 1));
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(2048, 1365); }));
    view.drag({Kind::began, {}});
    view.drag({Kind::changed, {30, 40}});
    EXPECT_EQ(pan->value.value(), (CGSize{0, 0}));
    view.drag({Kind::ended, {}});

    // Zoom 2, a drag of 300 to the right, then the window narrows to 400:
    // the limit falls to 200, and the drag goes on from there.
    view.setInputs(inputs(view.inputs().request, 2));
    ASSERT_TRUE(waitFor([this] { return shownSize() == QSize(3000, 2000); }));
    view.drag({Kind::began, {}});
    view.drag({Kind::changed, {300, 0}});
    EXPECT_DOUBLE_EQ(pan->value.value().width, 300);
    view.resize(400, 600);
    EXPECT_DOUBLE_EQ(pan->value.value().width, 200);
    view.drag({Kind::changed, {250, 0}});
    EXPECT_DOUBLE_EQ(pan->value.value().width, 150);
}

app::FaceAnalysisRegion box(double x, double y, double w, double h) {
    app::FaceAnalysisRegion region;
    region.x = x;
    region.y = y;
    region.width = w;
    region.height = h;
    return region;
}

TEST_F(DetailCanvas, FaceClicksChipsAndPansThatSkipTheRebuild) {
    const auto a = photo("A.NEF.jpg", 3000, 2000);
    auto analysis = std::make_shared<app::FocusAnalysis>();
    analysis->bitmap = app::ThumbnailBitmap::make(QImage(300, 200, QImage::Format_ARGB32));
    analysis->metadata.regions = {box(0.4, 0.4, 0.2, 0.2), box(0, 0, 0.1, 0.1)};
    std::vector<app::FaceAnalysisRegion> selected;
    auto in = inputs(a, 1);
    in.analysis = analysis;
    in.faceOverlay = false;
    in.focusOverlay = true;
    in.selectFace = [&selected](const app::FaceAnalysisRegion& region) {
        selected.push_back(region);
    };
    view.setInputs(in);
    view.show();
    ASSERT_TRUE(waitFor([this] { return view.displayedBitmap() != nullptr; }));
    EXPECT_FALSE(view.faceClick({400, 300})) << "face boxes off";
    in.faceOverlay = true;
    view.setInputs(in);
    const auto action = view.faceClick({400, 300});
    ASSERT_TRUE(action);
    action();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], analysis->metadata.regions[0]);
    EXPECT_FALSE(view.faceClick({790, 590})) << "no face there";

    // A pan published by the tab moves surface and overlay by itself.
    const int applied = view.surface().applications();
    const QPointF marker = view.overlay().focusPoint();
    pan->update({40, -30});
    EXPECT_EQ(view.surface().applications(), applied + 1);
    EXPECT_EQ(view.surface().photoRect()->center(), QPointF(440, 270));
    EXPECT_EQ(view.overlay().focusPoint(), marker + QPointF(40, -30));

    // The chips: a RAW name in capitals reads as RAW.
    struct Case {
        const char* path;
        const char* text;
    };
    for (const Case c :
         {Case{"/x/A.NEF", "Analyzing RAW preview…"}, Case{"/x/A.JPG", "Analyzing photo…"}}) {
        in.path = c.path;
        in.analysisLoading = true;
        view.setInputs(in);
        auto* chip = view.findChild<QLabel*>(QStringLiteral("photo.analysis.loading"));
        ASSERT_TRUE(chip);
        EXPECT_TRUE(chip->isVisible());
        EXPECT_EQ(chip->text(), QString::fromUtf8(c.text));
    }
    in.analysisError = "engine failed";
    view.setInputs(in);
    auto* failed = view.findChild<QLabel*>(QStringLiteral("photo.analysis.failed"));
    EXPECT_EQ(failed->text(), QStringLiteral("Analysis unavailable"));
    EXPECT_TRUE(failed->isVisible());
}

// The canvas hands the bitmap it shows to the hold preview; the preview's
// pan comes back into the tab's pan mapped to the canvas.
TEST_F(DetailCanvas, HoldingThePhotoShowsTheSameBitmapFullScreenAndPansTheTab) {
    bool leftDown = false;
    app::PhotoHoldFullScreen::Environment environment{
        &clock,
        this->environment.ledger,
        [&leftDown] { return leftDown ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(); },
        {}};
    auto& hold = view.pointer().holdPreview();
    hold.setEnvironment(std::move(environment));
    auto in = inputs(photo("A.jpg", 3000, 2000), 1);
    in.sourcePixels = {3000, 2000};
    view.setInputs(in);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitFor([this] { return view.displayedBitmap() != nullptr; }));

    leftDown = true;
    QTest::mousePress(view.windowHandle(), Qt::LeftButton, {}, {400, 300});
    clock.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(waitFor([&hold] { return hold.window() != nullptr; }));
    ASSERT_TRUE(hold.configuration);
    EXPECT_FALSE(hold.configuration->preserveMagnification) << "at fit";
    EXPECT_EQ(hold.configuration->bitmap, view.displayedBitmap());
    EXPECT_EQ(holders(DisplayResourceRole::fullscreen), 1);
    // The 2048 × 1365 preview fills 1920 × 1080 (0.9375 points per pixel).
    EXPECT_DOUBLE_EQ(hold.surface()->geometry()->drawnScale(), 0.9375);

    // Up by 10 on the screen: the tab's pan moves by 10 × 0.390625 / 0.9375.
    QTest::mouseMove(view.windowHandle(), {400, 290});
    EXPECT_EQ(hold.previewPan()->value.value(), (CGSize{0, -10}));
    EXPECT_NEAR(pan->value.value().height, -10 * 0.390625 / 0.9375, 1e-9);
    EXPECT_EQ(pan->value.value().width, 0);

    leftDown = false;
    QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, {}, {400, 290});
    EXPECT_EQ(hold.window(), nullptr);
    EXPECT_EQ(holders(DisplayResourceRole::fullscreen), 0);
}

// The image road on real pools, as in the program, with a job that holds the
// thumbnail service's strand for as long as a test wants: what the folder's
// analysis, the prefetch and the previews queued there do to a busy machine.
class BusyThumbnailRoad : public ::testing::Test {
protected:
    BusyThumbnailRoad() { view.resize(800, 600); }
    ~BusyThumbnailRoad() override {
        releaseStrand();
        releaseBlocking();
        view.hide();
        test::settle(main);
        const auto idle = [this] {
            const auto running = spawn(tasks->lane(Lane::userInitiated), service.runningWork());
            running.blockingWait();
            return running.get() == 0;
        };
        while (!idle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The pools run what they hold while everything it touches exists.
        blocking.reset();
        tasks.reset();
        test::settle(main);
    }

    // A photo of one flat colour, so a grab tells which photo it shows.
    AssetReadRequest photo(const std::string& name, QColor colour,
                           std::vector<std::uint8_t> exif = {}) {
        constexpr int w = 1200;
        constexpr int h = 800;
        std::vector<std::uint8_t> pixels;
        pixels.reserve(static_cast<std::size_t>(w) * h * 3);
        for (int i = 0; i < w * h; ++i) {
            pixels.push_back(static_cast<std::uint8_t>(colour.red()));
            pixels.push_back(static_cast<std::uint8_t>(colour.green()));
            pixels.push_back(static_cast<std::uint8_t>(colour.blue()));
        }
        test::JpegOptions options;
        options.width = w;
        options.height = h;
        options.exif = std::move(exif);
        const auto bytes = test::encodeJpeg(pixels.data(), options);
        return test::assetReadRequest(folder.write(name, bytes.data(), bytes.size()));
    }
    // A photo as a camera writes it: flat `colour`, its Exif segment holding
    // a 160 x 120 thumbnail of the same colour.
    AssetReadRequest cameraPhoto(const std::string& name, QColor colour) {
        std::vector<std::uint8_t> small;
        for (int i = 0; i < 160 * 120; ++i) {
            small.push_back(static_cast<std::uint8_t>(colour.red()));
            small.push_back(static_cast<std::uint8_t>(colour.green()));
            small.push_back(static_cast<std::uint8_t>(colour.blue()));
        }
        test::JpegOptions thumbnail;
        thumbnail.width = 160;
        thumbnail.height = 120;
        test::ExifBuilder exif;
        exif.make("SONY").orientation(1).thumbnail(test::encodeJpeg(small.data(), thumbnail));
        return photo(name, colour, exif.app1Payload());
    }
    template <class T>
    T onRoad(Task<T> task) {
        const auto running = spawn(tasks->lane(Lane::userInitiated), std::move(task));
        running.blockingWait();
        return running.get();
    }
    DetailPhotoImage::Inputs inputs(const AssetReadRequest& request) {
        DetailPhotoImage::Inputs in;
        in.path = request.path;
        in.request = request;
        in.available = true;
        in.sourcePixels = {1200, 800};
        in.owner = app::DisplayResourceOwner{ProjectID::random(), TabID::random()};
        in.photoPan = std::make_shared<app::PhotoPanState>(CGSize{});
        in.language = "en";
        return in;
    }
    // Until releaseStrand(), nothing else runs on the service's strand.
    void holdStrand() {
        strandGate.close();
        const int held = strandGate.started() + 1;
        service.strand().post([this] { const test::DecodeGate::Passage passage(strandGate); });
        while (strandGate.started() < held) {
            std::this_thread::yield();
        }
    }
    void releaseStrand() { strandGate.open(); }
    // Until releaseBlocking(), every thread of the blocking pool is held, as
    // a large folder's analysis and the previews' decodes hold the program's.
    void holdBlocking() {
        blockingGate.close();
        const int held = blockingGate.started() + static_cast<int>(blocking->threadCount());
        for (std::size_t i = 0; i < blocking->threadCount(); ++i) {
            blocking->lane(Lane::userInitiated).post([this] {
                const test::DecodeGate::Passage passage(blockingGate);
            });
        }
        while (blockingGate.started() < held) {
            std::this_thread::yield();
        }
    }
    void releaseBlocking() { blockingGate.open(); }

    const test::TempDirectory folder;
    ManualExecutor main;
    FakeClock clock;
    std::unique_ptr<ThreadPool> tasks = std::make_unique<ThreadPool>(2, "busy-test-tasks");
    std::unique_ptr<ThreadPool> blocking = std::make_unique<ThreadPool>(2, "busy-test-io");
    app::SourceProofCache proofs{tasks->lane(Lane::userInitiated)};
    app::ThumbnailSlots light{tasks->lane(Lane::userInitiated), 3, true};
    app::ThumbnailSlots heavy{tasks->lane(Lane::userInitiated), 1, false};
    app::ThumbnailService service{
        {tasks->lane(Lane::userInitiated), blocking->lane(Lane::utility), proofs, light},
        app::ThumbnailService::defaultByteLimit,
        nullptr,
        true};
    app::FullImageService full{{tasks->lane(Lane::userInitiated),
                                blocking->lane(Lane::userInitiated), proofs, light, heavy},
                               app::FullImageService::defaultByteLimit};
    std::shared_ptr<app::DisplayResourceLedger> ledger = app::DisplayResourceLedger::make(4096);
    test::DecodeGate strandGate;
    test::DecodeGate blockingGate;
    DetailPhotoImage view{DetailPhotoImage::Services{main, clock, service, full, ledger}};
};

TEST_F(BusyThumbnailRoad, SteppingPaintsEveryPhotoHeldInMemoryInTheTurnOfItsStep) {
    struct Case {
        const char* name;
        // None: the first case's photo again.
        std::optional<AssetReadRequest> request;
        QColor colour;
        bool previewShown;
    };
    const Case kCases[] = {
        {"thumbnail shown by the grid", photo("A.jpg", QColor(200, 30, 30)), QColor(200, 30, 30),
         false},
        {"another thumbnail", photo("B.jpg", QColor(30, 160, 40)), QColor(30, 160, 40), false},
        {"preview of a photo seen before", photo("C.jpg", QColor(40, 60, 210)), QColor(40, 60, 210),
         true},
        {"back to the first", std::nullopt, QColor(200, 30, 30), false},
    };
    std::vector<AssetReadRequest> photos;
    for (const Case& c : kCases) {
        photos.push_back(c.request ? *c.request : photos.front());
    }
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(onRoad(service.displayThumbnail(photos[i], false))) << kCases[i].name;
    }
    ASSERT_TRUE(onRoad(service.image(photos[2], 2048)));

    // A photo whose preview came while the strand was free; then the strand
    // is held and the photos are stepped through.
    const auto start = photo("D.jpg", QColor(128, 128, 128));
    view.setInputs(inputs(start));
    view.show();
    ASSERT_TRUE(test::stepUntil(main, [this] { return view.previewHolding() != nullptr; }));
    holdStrand();
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        view.setInputs(inputs(photos[i]));
        QCoreApplication::processEvents();
        main.runUntilIdle();
        const QImage shown = view.grab().toImage();
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        EXPECT_NEAR(centre.red(), c.colour.red(), 16);
        EXPECT_NEAR(centre.green(), c.colour.green(), 16);
        EXPECT_NEAR(centre.blue(), c.colour.blue(), 16);
        const auto bitmap = view.displayedBitmap();
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->image().width() > 512, c.previewShown);
        EXPECT_FALSE(view.findChild<QProgressBar*>()->isVisible());
    }

    // Once the strand is free the preview takes the stand-in's place.
    releaseStrand();
    ASSERT_TRUE(test::stepUntil(main, [this] { return view.previewHolding() != nullptr; }));
    EXPECT_EQ(view.thumbnailHolding(), nullptr);
    EXPECT_GT(view.displayedBitmap()->image().width(), 512);
}

// Photos memory holds nothing of, stepped onto while the thumbnail service
// can answer nothing (its strand busy, as while the folder's analysis runs):
// the picture the file carries itself shows, never the paper: in the turn of
// the step for the photo the canvas read ahead (the next one), as soon as it
// is read for any other; the preview takes its place once it comes.
TEST_F(BusyThumbnailRoad, APhotoNeverShownShowsItsOwnThumbnailWhileTheServiceIsBusy) {
    const QColor red(200, 30, 30);
    const QColor green(30, 160, 40);
    const auto start = photo("D.jpg", QColor(128, 128, 128));
    const auto next = cameraPhoto("E.jpg", red);
    const auto other = cameraPhoto("F.jpg", green);
    DetailPhotoImage::Inputs first = inputs(start);
    first.upcoming = {next};
    view.setInputs(first);
    view.show();
    ASSERT_TRUE(test::stepUntil(main, [&] {
        return view.previewHolding() != nullptr && service.heldEmbedded(next) != nullptr;
    })) << "the next photo's own thumbnail is read ahead";
    holdStrand();

    const auto centre = [this] {
        QCoreApplication::processEvents();
        const QImage shown = view.grab().toImage();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
    };
    const auto expectShows = [&](const QColor& colour) {
        ASSERT_NE(view.displayedBitmap(), nullptr);
        EXPECT_EQ(view.displayedBitmap()->image().size(), QSize(160, 120));
        EXPECT_EQ(view.previewHolding(), nullptr);
        const QColor shown = centre();
        EXPECT_NEAR(shown.red(), colour.red(), 16);
        EXPECT_NEAR(shown.green(), colour.green(), 16);
        EXPECT_NEAR(shown.blue(), colour.blue(), 16);
        EXPECT_FALSE(view.findChild<QProgressBar*>()->isVisible());
    };
    view.setInputs(inputs(next));
    {
        SCOPED_TRACE("read ahead, in the turn of the step");
        expectShows(red);
    }
    view.setInputs(inputs(other));
    ASSERT_TRUE(test::stepUntil(main, [this] { return view.displayedBitmap() != nullptr; }))
        << "a picture of the photo while the service is busy";
    {
        SCOPED_TRACE("read at the step");
        expectShows(green);
    }

    releaseStrand();
    ASSERT_TRUE(test::stepUntil(main, [this] { return view.previewHolding() != nullptr; }));
    EXPECT_EQ(view.thumbnailHolding(), nullptr);
    EXPECT_EQ(view.displayedBitmap()->image().size(), QSize(1200, 800));
}

// The photo on show and the next ones in the direction of the steps get
// the pictures their files carry while no other work of the program can
// move: its strand held and every thread of its blocking pool held (the
// folder's analysis and the previews' decodes). The photo on show shows its
// own picture, every photo read ahead is at hand, and each step onto one
// shows it in the turn of the step, however long the rest waits.
TEST_F(BusyThumbnailRoad, OwnPicturesComeWhileEveryBlockingThreadIsHeld) {
    const auto start = photo("D.jpg", QColor(128, 128, 128));
    view.setInputs(inputs(start));
    view.show();
    ASSERT_TRUE(test::stepUntil(main, [this] { return view.previewHolding() != nullptr; }));
    const QColor colours[] = {QColor(200, 30, 30), QColor(30, 160, 40), QColor(40, 60, 210),
                              QColor(220, 200, 40), QColor(150, 40, 170)};
    std::vector<AssetReadRequest> photos;
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        photos.push_back(cameraPhoto("step-" + std::to_string(i) + ".jpg", colours[i]));
    }
    holdStrand();
    holdBlocking();

    DetailPhotoImage::Inputs first = inputs(photos[0]);
    first.upcoming.assign(photos.begin() + 1, photos.end());
    view.setInputs(first);
    ASSERT_TRUE(test::stepUntil(main, [&] {
        return view.displayedBitmap() != nullptr &&
               std::all_of(photos.begin(), photos.end(), [this](const AssetReadRequest& p) {
                   return service.heldEmbedded(p) != nullptr;
               });
    })) << "the photo on show and those read ahead, while every blocking thread is held";
    for (std::size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        if (i > 0) {
            DetailPhotoImage::Inputs step = inputs(photos[i]);
            step.upcoming.assign(photos.begin() + static_cast<std::ptrdiff_t>(i) + 1, photos.end());
            view.setInputs(step);
        }
        QCoreApplication::processEvents();
        ASSERT_NE(view.displayedBitmap(), nullptr);
        EXPECT_EQ(view.displayedBitmap()->image().size(), QSize(160, 120));
        const QImage shown = view.grab().toImage();
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        EXPECT_NEAR(centre.red(), colours[i].red(), 16);
        EXPECT_NEAR(centre.green(), colours[i].green(), 16);
        EXPECT_NEAR(centre.blue(), colours[i].blue(), 16);
        EXPECT_FALSE(view.findChild<QProgressBar*>()->isVisible());
    }

    releaseBlocking();
    releaseStrand();
    ASSERT_TRUE(test::stepUntil(main, [this] { return view.previewHolding() != nullptr; }));
    EXPECT_EQ(view.displayedBitmap()->image().size(), QSize(1200, 800));
}

} // namespace detail_photo_image_test
