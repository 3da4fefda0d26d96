/*
 * Checks that PhotoImage loads a preview, registers it while it is held and paints it, and that it
 * lets go at once when its photo changes or it is hidden. The tests write a JPEG to disk, hand it
 * over through setInputs() and step a manual executor until the bitmap arrives, so the time
 * between request and answer can be inspected too. Results are read from the shown bitmap, the
 * ledger's holders, the decode counter and the sizes reported through sizeLoaded. The widget sits
 * in a window that is shown, because a hidden one gives up its load.
 */
#include "ZorvikApp/ViewKit/PhotoImage.h"

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"
#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/RawFixtures.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace photo_image_test {

using namespace zorvik;
using app::PhotoContentMode;
using app::PhotoImage;

// The canvas is filled with this colour before painting, so a pixel that still has it was left
// unpainted.
const QRgb kSentinel = qRgb(255, 0, 255);

class PhotoImageTest : public ::testing::Test {
protected:
    PhotoImageTest() {
        window.resize(400, 400);
        image = new PhotoImage({main, environment.service, environment.ledger}, &window);
        image->setGeometry(0, 0, 100, 200);
        window.show();
    }
    // Deleted here rather than left to the window, its parent. Members are destroyed in reverse
    // order, so `sizes` would be gone before the window took the image down, while sizeLoaded
    // still refers to it. A deleted child leaves its parent's list, so the window does not delete
    // it again.
    ~PhotoImageTest() override { delete image; }

    // Writing under a name already used replaces that file; another size or seed gives it other
    // contents.
    AssetReadRequest writePhoto(const char* name, int width, int height, std::uint32_t seed = 1) {
        const auto bytes = test::testJpeg(width, height, seed);
        return test::assetReadRequest(folder.write(name, bytes.data(), bytes.size()));
    }

    PhotoImage::Inputs inputs(std::optional<AssetReadRequest> request, bool available = true,
                              PhotoContentMode mode = PhotoContentMode::fit) {
        PhotoImage::Inputs result;
        // The path is copied before the request is moved from on the next line; the other way
        // round it would be read from a moved-from string.
        result.path = request ? request->path : std::string();
        result.request = std::move(request);
        result.available = available;
        result.mode = mode;
        result.owner = owner;
        result.role = app::DisplayResourceRole::grid;
        result.sizeLoaded = [this](app::CGSize size) {
            sizes.push_back(size);
        };
        return result;
    }

    // A bitmap that was there before the call satisfies this too, so it proves a new load only
    // where shownBitmap() has just become null.
    bool awaitShown() {
        return test::stepUntil(main, [this] { return image->shownBitmap() != nullptr; });
    }

    QImage rendered() {
        QImage canvas(image->size(), QImage::Format_RGB32);
        canvas.fill(kSentinel);
        // DrawChildren without DrawWindowBackground keeps the background from being filled in
        // first, so the sentinel survives wherever the widget's own painting leaves a gap.
        image->render(&canvas, {}, {}, QWidget::DrawChildren);
        return canvas;
    }

    std::size_t holders() const { return environment.ledger->holders().size(); }

    const test::TempDirectory folder;
    ManualExecutor main;
    test::ThumbnailEnvironment environment{main};
    const app::DisplayResourceOwner owner{ProjectID::random(), TabID::random()};
    QWidget window;
    PhotoImage* image = nullptr;
    std::vector<app::CGSize> sizes;
};

// Fitted, the photo is scaled by 100/768, which leaves about 67 rows free above and below, so rows
// 5 and 195 keep the sentinel. Filled, it is scaled by 200/512 to 300 x 200 and loses 100 columns
// on either side, so the same rows are painted.
TEST_F(PhotoImageTest, FitShowsTheWholePreviewAndFillCoversTheFrame) {
    const auto landscape = writePhoto("A.JPG", 768, 512);
    struct Case {
        PhotoContentMode mode;
        bool barsAboveAndBelow;
    };
    const Case kCases[] = {{PhotoContentMode::fit, true}, {PhotoContentMode::fill, false}};
    for (const Case& c : kCases) {
        image->setInputs(inputs(landscape, true, c.mode));
        ASSERT_TRUE(awaitShown());
        const QImage canvas = rendered();
        // A 3:2 photo in a 1:2 frame: fitted it is 66 points high, centred.
        EXPECT_EQ(canvas.pixel(50, 5) == kSentinel, c.barsAboveAndBelow) << int(c.mode);
        EXPECT_EQ(canvas.pixel(50, 195) == kSentinel, c.barsAboveAndBelow) << int(c.mode);
        EXPECT_NE(canvas.pixel(50, 100), kSentinel) << int(c.mode);
        EXPECT_NE(canvas.pixel(1, 100), kSentinel) << "full width either way";
    }
    ASSERT_FALSE(sizes.empty());
    // The size reported is the preview's, not the file's: the long side comes down to 512, and 512
    // * 512 / 768 = 341.3 gives 341.
    EXPECT_EQ(sizes.front(), (app::CGSize{512, 341}));
}

TEST_F(PhotoImageTest, SwitchingPhotosNeverShowsThePreviousPreview) {
    const auto first = writePhoto("A.JPG", 768, 512, 1);
    const auto second = writePhoto("B.JPG", 512, 768, 2);
    image->setInputs(inputs(first));
    ASSERT_TRUE(awaitShown());
    ASSERT_EQ(holders(), 1U);
    const auto shownFirst = image->shownBitmap();

    // The executor is not stepped between this call and the next two checks: the old bitmap and
    // its registration have to go inside setInputs() itself, not when the new preview arrives.
    image->setInputs(inputs(second));
    EXPECT_EQ(image->shownBitmap(), nullptr) << "the previous photo's preview is gone at once";
    EXPECT_EQ(holders(), 0U) << "its registration ends when the new load starts";
    const QImage placeholder = rendered();
    EXPECT_NE(placeholder.pixel(50, 100), kSentinel);

    ASSERT_TRUE(awaitShown());
    EXPECT_NE(image->shownBitmap(), shownFirst);
    EXPECT_EQ(image->shownBitmap()->image().size(), QSize(341, 512));
    ASSERT_EQ(holders(), 1U);
    const auto holder = environment.ledger->holders().front();
    EXPECT_EQ(holder.owner, owner);
    EXPECT_EQ(holder.role, app::DisplayResourceRole::grid);
    EXPECT_EQ(image->imageRequest(), second);
}

TEST_F(PhotoImageTest, ARewrittenFileIsReloadedUnderItsNewKey) {
    const auto before = writePhoto("A.JPG", 768, 512, 1);
    image->setInputs(inputs(before));
    ASSERT_TRUE(awaitShown());
    const int decodes = environment.decodes.load();

    image->setInputs(inputs(before));
    test::settle(main);
    EXPECT_EQ(environment.decodes.load(), decodes) << "an unchanged key loads nothing again";
    EXPECT_EQ(sizes.size(), 1U);

    const auto after = writePhoto("A.JPG", 600, 900, 7);
    // Both requests name the same path, so the keys must be known to differ before the reload
    // below can be put down to the key.
    ASSERT_NE(after.cacheKey(), before.cacheKey());
    image->setInputs(inputs(after));
    EXPECT_EQ(image->shownBitmap(), nullptr);
    ASSERT_TRUE(awaitShown());
    EXPECT_GT(environment.decodes.load(), decodes);
    ASSERT_EQ(sizes.size(), 2U);
    EXPECT_EQ(sizes.back(), (app::CGSize{341, 512}));
}

TEST_F(PhotoImageTest, NeverServedFromALargerPreview) {
    const auto request = writePhoto("A.JPG", 1100, 700);
    // Loaded first, so that a larger preview of the same photo already exists when the widget asks
    // for its own; a widget content with that one would show it 1100 wide.
    const auto large =
        test::finish(main, spawn(main, environment.service.preview(request, 2048, false, false)));
    ASSERT_TRUE(large);
    ASSERT_EQ(large->bitmap->image().width(), 1100) << "kept whole in the large bucket";

    image->setInputs(inputs(request));
    ASSERT_TRUE(awaitShown());
    EXPECT_EQ(image->shownBitmap()->image().width(), 512);
    // 700 * 512 / 1100 = 325.8 is rounded to 326. The single entry also shows that the larger size
    // was not reported on the way.
    EXPECT_EQ(sizes, (std::vector<app::CGSize>{{512, 326}}));
}

TEST_F(PhotoImageTest, UnreadableOrUnaddressedPhotosKeepThePlaceholder) {
    const auto request = writePhoto("A.JPG", 768, 512);
    struct Case {
        const char* name;
        std::optional<AssetReadRequest> request;
        bool available;
    };
    const Case kCases[] = {{"not available", request, false}, {"no request", std::nullopt, true}};
    for (const Case& c : kCases) {
        image->setInputs(inputs(c.request, c.available));
        // Neither row may start a load, so there is no bitmap to wait for; pending work is given
        // its chance to run before the counters are checked.
        test::settle(main);
        EXPECT_EQ(environment.decodes.load(), 0) << c.name;
        EXPECT_EQ(image->holding(), nullptr) << c.name;
        EXPECT_TRUE(sizes.empty()) << c.name;
        EXPECT_NE(rendered().pixel(50, 100), kSentinel) << c.name << ": the placeholder";
    }

    // Becoming available changes the key: the load starts.
    image->setInputs(inputs(request, false));
    image->setInputs(inputs(request, true));
    ASSERT_TRUE(awaitShown());
    EXPECT_EQ(sizes.size(), 1U);

    // A photo whose file is gone: the load finds nothing, the placeholder stays.
    auto missing = request;
    missing.path = (folder.path() / "missing.JPG").string();
    image->setInputs(inputs(missing));
    // No bitmap will come, so the widget's taking over the new request marks the moment to check.
    // A load that finds nothing does not call sizeLoaded, which leaves the count at 1 from the
    // photo before.
    ASSERT_TRUE(test::stepUntil(main, [&] { return image->imageRequest() == missing; }));
    EXPECT_EQ(image->shownBitmap(), nullptr);
    EXPECT_EQ(holders(), 0U);
    EXPECT_EQ(sizes.size(), 1U);
}

TEST_F(PhotoImageTest, HidingReleasesAtOnceAndDropsALateAnswer) {
    const auto request = writePhoto("A.JPG", 768, 512);
    image->setInputs(inputs(request));
    // The executor has not been stepped since setInputs(), so the answer cannot have been
    // delivered through it yet and has to be dropped when it comes.
    image->hide();
    test::settle(main);
    test::settle(main);
    EXPECT_EQ(image->holding(), nullptr) << "an answer after hiding is dropped";
    EXPECT_EQ(holders(), 0U);
    EXPECT_TRUE(sizes.empty());

    // show() alone has to bring the picture back from the inputs handed over earlier; setInputs()
    // is not called again.
    image->show();
    ASSERT_TRUE(awaitShown()) << "coming on screen again starts a new load";
    EXPECT_EQ(holders(), 1U);
    image->hide();
    EXPECT_EQ(holders(), 0U) << "hiding releases the registration at once";
    EXPECT_EQ(image->imageRequest(), std::nullopt);
}

// repaint() paints before it returns, so the counter can be read right after it. It stands at 1
// after three paints at 100 x 200, at 2 once the width is 120, and at 3 when fill needs another
// cut at that same size.
TEST_F(PhotoImageTest, TheScaledCopyIsMadeOncePerSizeAndMode) {
    const auto request = writePhoto("A.JPG", 768, 512);
    image->setInputs(inputs(request));
    ASSERT_TRUE(awaitShown());
    for (int paint = 0; paint < 3; ++paint) {
        image->repaint();
    }
    EXPECT_EQ(image->scaledCopies(), 1U);
    image->resize(120, 200);
    image->repaint();
    image->repaint();
    EXPECT_EQ(image->scaledCopies(), 2U);
    image->setInputs(inputs(request, true, PhotoContentMode::fill));
    image->repaint();
    EXPECT_EQ(image->scaledCopies(), 3U);
}

// A parent hands its inputs again at every re-evaluation (the filmstrip at
// every step): what leaves the picture as it is neither loads nor repaints;
// what changes it repaints, and a new photo loads.
TEST_F(PhotoImageTest, InputsHandedAgainNeitherLoadNorRepaint) {
    const auto first = writePhoto("A.JPG", 768, 512);
    const auto second = writePhoto("B.JPG", 768, 512, 2);
    // Counts paint events on their way to the image; returning false lets them through, so the
    // widget still paints.
    struct Paints final : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } paints;
    image->installEventFilter(&paints);
    struct Case {
        const char* name;
        std::function<PhotoImage::Inputs()> next;
        bool repaints;
        bool loads;
    };
    const Case cases[] = {
        {"the same inputs", [&] { return inputs(first); }, false, false},
        {"the same photo under another owner",
         [&] {
             PhotoImage::Inputs other = inputs(first);
             other.owner = app::DisplayResourceOwner{ProjectID::random(), TabID::random()};
             return other;
         },
         false, false},
        {"another mode", [&] { return inputs(first, true, PhotoContentMode::fill); }, true, false},
        {"another photo", [&] { return inputs(second); }, true, true},
        {"the file away", [&] { return inputs(first, false); }, true, true},
    };
    for (const Case& row : cases) {
        // Each row starts again from the first photo in fit mode, whatever the row before left
        // behind. The paints this causes must be over before the count is set to 0, or they would
        // be charged to the row.
        image->setInputs(inputs(first));
        if (!awaitShown()) {
            ADD_FAILURE() << row.name << ": the photo never showed";
            continue;
        }
        test::settle(main);
        const auto held = image->holding();
        paints.count = 0;
        image->setInputs(row.next());
        test::settle(main);
        EXPECT_EQ(paints.count > 0, row.repaints) << row.name << ": " << paints.count << " paints";
        // A load is seen as a change in what is held; for the row with the file away, that means
        // the old preview is given up.
        EXPECT_EQ(image->holding() != held, row.loads) << row.name;
    }
    image->removeEventFilter(&paints);
}

} // namespace photo_image_test
