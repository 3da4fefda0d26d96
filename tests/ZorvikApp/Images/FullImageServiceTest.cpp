/*
 * Runs FullImageService with its real decoder on small generated photos and checks what it
 * returns, shares, caches and releases. The fixture wires the service to a manual executor for its
 * control flow, a thread pool for blocking work, two slot gates and a decoder that can be held.
 * Tests that need overlap close the decode gate, spawn requests, wait for a decode to start, act,
 * and then open the gate. Several end by checking that both slot gates are back to zero, which
 * shows that no path keeps a slot or gives one back twice.
 */
#include "ZorvikApp/Images/FullImageService.h"

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include "tests/ZorvikApp/Images/DecodeGate.h"

#include <gtest/gtest.h>

#include <QColorSpace>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace full_image_service_test {

using namespace zorvik;
using app::FullImageService;
using Bitmap = FullImageService::Bitmap;
namespace fs = std::filesystem;

// The real decoder behind the tests' gate (calls counted, the most running
// at once, held while closed).
class Decodes : public test::DecodeGate {
public:
    // `passage` lives until the decode returns, so the whole decode counts as running. The
    // function keeps a pointer to this object, which must therefore outlive the service using it.
    FullImageService::Decoder decoder() {
        return [this](const app::SourceInput& input, const app::NativeFocusRequest&) {
            const Passage passage(*this);
            return FullImageService::decode(input);
        };
    }
};

// A 64 x 48 JPEG, grey but for a red 16 x 16 block in its stored top-left
// corner.
std::vector<std::uint8_t> markedJpeg(std::vector<std::uint8_t> exif, bool grey = false) {
    constexpr int w = 64;
    constexpr int h = 48;
    const int channels = grey ? 1 : 3;
    // The value 128 in every channel gives mid grey, for three channels and for one alike.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * channels), 128);
    // A grey image has one byte per pixel, so the three-byte steps below would land on the wrong
    // pixels; the `!grey` test skips the block entirely.
    for (int y = 0; y < 16 && !grey; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Rows are packed without padding: x 2, y 1 is pixel 66 and starts at byte 198.
            std::uint8_t* pixel = &pixels[static_cast<std::size_t>((y * w + x) * 3)];
            pixel[0] = 250;
            pixel[1] = 10;
            pixel[2] = 10;
        }
    }
    test::JpegOptions options;
    options.width = w;
    options.height = h;
    options.grayscale = grey;
    options.exif = std::move(exif);
    return test::encodeJpeg(pixels.data(), options);
}

// Does not check the range, so a test can also state values outside 1 to 8.
std::vector<std::uint8_t> oriented(int orientation) {
    test::ExifBuilder exif;
    exif.orientation(static_cast<std::uint16_t>(orientation))
        .dateTimeOriginal("2024:05:06 07:08:09");
    return exif.app1Payload();
}

class FullImages : public ::testing::Test {
protected:
    // Runs one request to its end. Tests that need several in flight spawn them directly instead.
    Bitmap image(const AssetReadRequest& request) {
        return test::finish(main, spawn(main, service.image(request)));
    }
    AssetReadRequest photo(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        return test::assetReadRequest(dir.write(name, bytes.data(), bytes.size()));
    }
    int held(app::ThumbnailSlots& gate) {
        return test::finish(main, spawn(main, gate.activeCount()));
    }
    std::int64_t cached() {
        return test::finish(main, spawn(main, service.statistics())).resources;
    }

    const test::TempDirectory dir;
    // With two threads, a decode held by the closed gate still leaves one for the proofs of other
    // requests; the queueing test would otherwise wait forever.
    ThreadPool blocking{2, "test-io"};
    Executor& lane = blocking.lane(Lane::userInitiated);
    ManualExecutor main;
    app::SourceProofCache proofs{main};
    app::ThumbnailSlots light{main, 3, true};
    // One slot, so a second decode has to queue while the first is running.
    app::ThumbnailSlots heavy{main, 1, false};
    Decodes decodes;
    // Declared last because it uses the members above: they are built before it and destroyed
    // after it.
    FullImageService service{FullImageService::Environment{main, lane, proofs, light, heavy},
                             FullImageService::defaultByteLimit, decodes.decoder()};
};

TEST_F(FullImages, OrientationsPlaceTheMarkedCornerWhereExifSays) {
    struct Case {
        int orientation;
        QSize size;
        // Where the stored top-left block is shown.
        QPoint marked;
    };
    // The points follow the centre of the block, stored at (8, 8). Orientation 3 is a half turn:
    // (63 - 8, 47 - 8) = (55, 39). Orientation 6 turns it clockwise into a 48 x 64 image: (47 - 8,
    // 8) = (39, 8).
    const Case kCases[] = {
        {1, {64, 48}, {8, 8}},   {2, {64, 48}, {55, 8}}, {3, {64, 48}, {55, 39}},
        {4, {64, 48}, {8, 39}},  {5, {48, 64}, {8, 8}},  {6, {48, 64}, {39, 8}},
        {7, {48, 64}, {39, 55}}, {8, {48, 64}, {8, 55}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.orientation);
        const Bitmap bitmap = image(
            photo(std::to_string(c.orientation) + ".jpg", markedJpeg(oriented(c.orientation))));
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->image().size(), c.size);
        const QColor marked = bitmap->image().pixelColor(c.marked);
        // JPEG is lossy, so the stored 250, 10, 10 is matched by wide limits. The grey corner's
        // 128 lies well below the 160 allowed for it.
        EXPECT_GT(marked.red(), 200);
        EXPECT_LT(marked.green(), 60);
        // The opposite corner is grey.
        const QPoint opposite(c.size.width() - 1 - c.marked.x(),
                              c.size.height() - 1 - c.marked.y());
        EXPECT_LT(bitmap->image().pixelColor(opposite).red(), 160);
    }
    // The nearest values on either side of the valid range. The photo gives no image at all; it is
    // not shown unturned instead.
    for (const int outside : {0, 9}) {
        EXPECT_EQ(
            image(photo("bad" + std::to_string(outside) + ".jpg", markedJpeg(oriented(outside)))),
            nullptr)
            << outside;
    }
}

TEST_F(FullImages, GreyComesBackInSrgbAndRawAsItsNativeDevelopment) {
    const Bitmap grey = image(photo("grey.jpg", markedJpeg({}, true)));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->image().format(), QImage::Format_RGB32);
    EXPECT_EQ(grey->image().colorSpace(), QColorSpace(QColorSpace::SRgb));

    test::DngOptions dng;
    dng.rawWidth = 96;
    dng.rawHeight = 64;
    // The bytes are a DNG under a NEF name. The RGB888 format expected below, unlike the RGB32
    // above, tells the RAW result from a decoded JPEG.
    const Bitmap raw = image(photo("A.NEF", test::makeSyntheticDng(dng)));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->image().format(), QImage::Format_RGB888);
    EXPECT_EQ(raw->image().size(), QSize(96, 64));
}

TEST_F(FullImages, TwoCallersShareOneDecodeAndOnlyTheLastPhotoStaysCached) {
    const auto a = photo("A.jpg", test::testJpeg(640, 480, 1));
    const auto b = photo("B.jpg", test::testJpeg(640, 480, 2));
    const auto first = spawn(main, service.image(a));
    const auto second = spawn(main, service.image(a));
    const Bitmap one = test::finish(main, first);
    ASSERT_TRUE(one);
    // Compares pointers, so both callers must hold the very same bitmap and not equal copies.
    EXPECT_EQ(test::finish(main, second), one);
    EXPECT_EQ(decodes.started(), 1);
    EXPECT_EQ(image(a), one) << "a memory hit";

    ASSERT_TRUE(image(b));
    EXPECT_EQ(cached(), 1);
    // One decode for A and one for B, which also confirms that the repeated request for A started
    // none.
    EXPECT_EQ(decodes.started(), 2);
    EXPECT_TRUE(image(a));
    EXPECT_EQ(decodes.started(), 3) << "A left the cache when B entered";
}

TEST_F(FullImages, AnImageAbove120MiBIsReturnedButNotCached) {
    // 8256 x 5504 is 45,441,024 pixels. Even at three bytes each that makes 136,323,072 bytes,
    // above the 125,829,120 of 120 MiB.
    const auto large = photo("large.jpg", test::testJpeg(8256, 5504));
    const Bitmap bitmap = image(large);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->image().size(), QSize(8256, 5504));
    EXPECT_EQ(cached(), 0);
}

TEST_F(FullImages, RequestsCancelledWhileQueuedForTheHeavySlotReleaseNothing) {
    // Closed before the first request, so its decode cannot finish and free the slot before the
    // others queue.
    decodes.close();
    const auto running = spawn(main, service.image(photo("A.jpg", test::testJpeg(320, 240, 1))));
    decodes.awaitStart(main, 1);
    std::vector<SharedTask<Bitmap>> queued;
    for (int i = 2; i <= 4; ++i) {
        // Each has its own name and content, so none can join another's decode and all three need
        // a slot.
        queued.push_back(spawn(main, service.image(photo("Q" + std::to_string(i) + ".jpg",
                                                         test::testJpeg(320, 240, i)))));
    }
    // Their proofs run on the blocking pool: wait until all three queue.
    while (test::finish(main, spawn(main, heavy.waitingCount())) < 3u) {
        // Gives the pool's threads time to work; the next pass then runs the main executor again,
        // which moves the requests on.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // All are cancelled before any is awaited, so no queued request moves ahead while another is
    // still being cancelled.
    for (const auto& task : queued) {
        task.cancel();
    }
    for (const auto& task : queued) {
        EXPECT_EQ(test::finish(main, task), nullptr);
    }
    // If a cancelled request released a slot it never held, this would be 0 and B could decode
    // beside A.
    EXPECT_EQ(held(heavy), 1) << "still the running decode's";

    const auto after = spawn(main, service.image(photo("B.jpg", test::testJpeg(320, 240, 9))));
    main.runUntilIdle();
    decodes.open();
    EXPECT_TRUE(test::finish(main, running));
    EXPECT_TRUE(test::finish(main, after));
    EXPECT_EQ(decodes.most(), 1) << "one decode at a time";
    // A and B; none of the three cancelled requests reached the decoder.
    EXPECT_EQ(decodes.started(), 2);
    EXPECT_EQ(held(heavy), 0);
    EXPECT_EQ(held(light), 0);
}

TEST_F(FullImages, ClearingDuringADecodeGivesNothingAndPressureKeepsNothing) {
    const auto a = photo("A.jpg", test::testJpeg(320, 240, 1));
    decodes.close();
    const auto one = spawn(main, service.image(a));
    const auto two = spawn(main, service.image(a));
    decodes.awaitStart(main, 1);
    // The clearing completes while the decode is still held, so the bitmap arrives afterwards and
    // must reach neither caller.
    test::finish(main, spawn(main, service.clearCache()));
    decodes.open();
    EXPECT_EQ(test::finish(main, one), nullptr);
    EXPECT_EQ(test::finish(main, two), nullptr);

    test::finish(main, spawn(main, service.setMemoryPressure(true)));
    // Under pressure the caller still gets its image; just the caching is left out, and it resumes
    // once the pressure ends.
    EXPECT_TRUE(image(a));
    EXPECT_EQ(cached(), 0);
    test::finish(main, spawn(main, service.setMemoryPressure(false)));
    EXPECT_TRUE(image(a));
    EXPECT_EQ(cached(), 1);
    EXPECT_EQ(held(heavy), 0);
    EXPECT_EQ(held(light), 0);
}

} // namespace full_image_service_test
