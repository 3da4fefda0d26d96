#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "tests/support/AssetReadFixture.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

namespace thumbnail_decoder_test {

using namespace zorvik;
using app::NativeFocusRequest;
using app::SourceInput;
namespace ThumbnailDecoder = app::ThumbnailDecoder;

// Where EXIF orientation `exif` shows the stored pixel (x, y) of a W x H
// picture.
QPoint shown(int exif, int x, int y, int w, int h) {
    switch (exif) {
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {h - 1 - y, x};
    case 7:
        return {h - 1 - y, w - 1 - x};
    default:
        return {y, w - 1 - x};
    }
}

TEST(ThumbnailDecoder, OrientPlacesEveryStoredPixelWhereExifSays) {
    constexpr int w = 3;
    constexpr int h = 2;
    QImage stored(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            stored.setPixel(x, y, qRgb(40 * x + 1, 90 * y + 1, 7));
        }
    }
    for (int exif = 2; exif <= 8; ++exif) {
        SCOPED_TRACE(exif);
        const QImage upright = ThumbnailDecoder::orient(stored, exif);
        EXPECT_EQ(upright.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(upright.size(), exif >= 5 ? QSize(h, w) : QSize(w, h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                EXPECT_EQ(upright.pixel(shown(exif, x, y, w, h)), stored.pixel(x, y))
                    << "stored (" << x << ", " << y << ")";
            }
        }
    }
    for (const int outside : {0, 1, 9, -1}) {
        EXPECT_TRUE(ThumbnailDecoder::orient(stored, outside).isNull()) << outside;
    }
}

TEST(ThumbnailDecoder, BoundedSizeNeverEnlarges) {
    EXPECT_EQ(ThumbnailDecoder::boundedSize({6000, 4000}, 512), QSize(512, 341));
    EXPECT_EQ(ThumbnailDecoder::boundedSize({4000, 6000}, 2048), QSize(1365, 2048));
    EXPECT_EQ(ThumbnailDecoder::boundedSize({300, 200}, 512), QSize(300, 200));
    EXPECT_EQ(ThumbnailDecoder::boundedSize({5000, 2}, 256), QSize(256, 1));
}

class DecodeFiles : public ::testing::Test {
protected:
    std::shared_ptr<const app::ThumbnailBitmap>
    decode(const char* name, const std::vector<std::uint8_t>& bytes, int maximum = 512) {
        const auto file = dir.write(name, bytes.data(), bytes.size());
        const auto input = SourceInput::freeze(AssetReadLease::open(test::assetReadRequest(file)),
                                               *NativeFocusRequest::make(), false);
        return ThumbnailDecoder::decode(*input, maximum);
    }

    static std::vector<std::uint8_t> arw(int orientation, std::vector<std::uint8_t> preview) {
        test::ArwOptions options;
        options.orientation = static_cast<std::uint16_t>(orientation);
        options.preview = std::move(preview);
        return test::makeSyntheticArw(options);
    }

    const test::TempDirectory dir;
};

TEST_F(DecodeFiles, JpegAndRawPreviewsComeBackUprightAndBounded) {
    test::ExifBuilder turned;
    turned.orientation(6);
    const auto preview = test::testJpeg(640, 480, 4);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        QSize expected;
    };
    const Case kCases[] = {
        {"plain.jpg", test::testJpeg(640, 480), QSize(512, 384)},
        {"small.jpg", test::testJpeg(200, 100), QSize(200, 100)},
        {"turned.jpg", test::testJpeg(640, 480, 1, turned.app1Payload()), QSize(384, 512)},
        {"upright.arw", arw(1, preview), QSize(512, 384)},
        {"turned.arw", arw(6, preview), QSize(384, 512)},
        {"turned.ARW", arw(8, preview), QSize(384, 512)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto bitmap = decode(c.name, c.bytes);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->image().size(), c.expected);
    }
    EXPECT_EQ(test::liveSnapshots(), 0u);
}

TEST_F(DecodeFiles, BadInputGivesNothing) {
    auto truncated = test::testJpeg(640, 480);
    truncated.resize(truncated.size() / 3);
    auto damaged = test::testJpeg(640, 480);
    std::fill(damaged.begin() + 2, damaged.begin() + 200, 0xFF);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case kCases[] = {
        {"damaged.jpg", damaged},
        {"empty.jpg", {}},
        {"text.jpg", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"unknown-orientation.arw", arw(5, test::testJpeg(64, 48))},
        {"no-preview.nef", test::makeSyntheticDng({})},
        {"jpeg-named.arw", test::testJpeg(64, 48)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.name, c.bytes), nullptr);
    }
    // A truncated JPEG still gives whatever rows Qt recovered, never a crash.
    (void)decode("truncated.jpg", truncated);
}

} // namespace thumbnail_decoder_test
