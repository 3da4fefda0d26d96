/*
 * Checks how photo files become small upright pictures: the size limit, the turn by EXIF
 * orientation, and the decoding of JPEG files and of JPEG previews inside RAW files. The decoding
 * tests write bytes to a temporary directory, freeze the file as an input and decode that, so the
 * file name plays a part as well as the content. Qt's own image reader is the reference for
 * pixels, colour space, texts and density. Input without a usable picture must give a null result.
 */
#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "tests/support/AssetReadFixture.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <cstring>

namespace thumbnail_decoder_test {

using namespace zorvik;
using app::NativeFocusRequest;
using app::SourceInput;
namespace ThumbnailDecoder = app::ThumbnailDecoder;

// Where EXIF orientation `exif` shows the stored pixel (x, y) of a W x H
// picture.
QPoint shown(int exif, int x, int y, int w, int h) {
    // Orientations 5 to 8 swap the axes, so the shown x comes from the stored y. With orientation
    // 6 and a 3 x 2 picture, the stored corner (0, 0) goes to (1, 0), the top right of the 2 x 3
    // result. The default branch is orientation 8; the test passes only 2 to 8.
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
            // Red tells the column (1, 41, 81) and green the row (1, 91), so all six pixels differ
            // and a misplaced one shows. They are opaque, so the premultiplied result keeps their
            // values unchanged.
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
    // Orientation 1 gives a null image too, although it is a valid EXIF value. A caller has to
    // keep an upright picture as it is and not pass it here.
    for (const int outside : {0, 1, 9, -1}) {
        EXPECT_TRUE(ThumbnailDecoder::orient(stored, outside).isNull()) << outside;
    }
}

TEST(ThumbnailDecoder, BoundedSizeNeverEnlarges) {
    // The longer side becomes the maximum and the other follows: 4000 * 512 / 6000 = 341.3, so
    // 341. For 5000 x 2 the short side would come to 0.1 and is held at 1, as a height of 0 would
    // leave no picture.
    EXPECT_EQ(ThumbnailDecoder::boundedSize({6000, 4000}, 512), QSize(512, 341));
    EXPECT_EQ(ThumbnailDecoder::boundedSize({4000, 6000}, 2048), QSize(1365, 2048));
    EXPECT_EQ(ThumbnailDecoder::boundedSize({300, 200}, 512), QSize(300, 200));
    EXPECT_EQ(ThumbnailDecoder::boundedSize({5000, 2}, 256), QSize(256, 1));
}

class DecodeFiles : public ::testing::Test {
protected:
    // Takes the bytes through a real file, since the decoder works on a frozen input. That input
    // is released when this returns, so the bitmap must not depend on it.
    std::shared_ptr<const app::ThumbnailBitmap>
    decode(const char* name, const std::vector<std::uint8_t>& bytes, int maximum = 512) {
        const auto file = dir.write(name, bytes.data(), bytes.size());
        const auto input = SourceInput::freeze(AssetReadLease::open(test::assetReadRequest(file)),
                                               *NativeFocusRequest::make(), false);
        return ThumbnailDecoder::decode(*input, maximum);
    }

    // The orientation goes into the RAW container and the preview is embedded as given, so a test
    // can set the two apart from each other.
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
    // 640 x 480 limited to 512 is 512 x 384, and a quarter turn makes that 384 x 512. 200 x 100 is
    // under the limit and stays as it is. The last name checks that the extension also counts in
    // capitals.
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
    // The inputs ended inside `decode` and the bitmaps with each turn of the loop, so the count
    // must be back at zero.
    EXPECT_EQ(test::liveSnapshots(), 0u);
}

// What Qt's reader gave before JPEG pixels came from libjpeg itself: the
// picture at most `maximum` pixels a side, turned by the container's
// orientation when asked.
QImage readWithQt(const std::vector<std::uint8_t>& bytes, int maximum, bool applyOrientation) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(applyOrientation);
    // Qt reports the size as stored and scales before it turns. The limit applies to the longer
    // side, which a quarter turn does not change, so the result is bounded either way.
    const QSize size = reader.size();
    if (size.isValid() && ThumbnailDecoder::boundedSize(size, maximum) != size) {
        reader.setScaledSize(ThumbnailDecoder::boundedSize(size, maximum));
    }
    return reader.read();
}

// Whether two pictures are the same: size, format, every byte of every row,
// colour space, texts and density.
void expectSamePicture(const QImage& actual, const QImage& expected) {
    // A failed ASSERT leaves only this helper, and the caller goes on with its next case. Size and
    // format are settled first because the loop below reads both pictures with one row length and
    // one height.
    ASSERT_FALSE(expected.isNull());
    ASSERT_FALSE(actual.isNull());
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_EQ(actual.format(), expected.format());
    // Covers the pixels only. QImage pads its rows to a multiple of 4 bytes, and comparing that
    // padding could report a difference nobody can see.
    const auto rowBytes = static_cast<std::size_t>(actual.width() * actual.depth() / 8);
    // Differing rows are counted, so a wrong picture gives one failure and not hundreds.
    int differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        differing += std::memcmp(actual.constScanLine(y), expected.constScanLine(y), rowBytes) != 0;
    }
    EXPECT_EQ(differing, 0) << "rows differ";
    EXPECT_EQ(actual.colorSpace(), expected.colorSpace());
    EXPECT_EQ(actual.textKeys(), expected.textKeys());
    for (const QString& key : expected.textKeys()) {
        EXPECT_EQ(actual.text(key), expected.text(key)) << key.toStdString();
    }
    EXPECT_EQ(actual.dotsPerMeterX(), expected.dotsPerMeterX());
    EXPECT_EQ(actual.dotsPerMeterY(), expected.dotsPerMeterY());
}

// Encodes a patterned CMYK picture. If the encoder fails the result is empty, and the decoding
// test then stops at its null bitmap.
std::vector<std::uint8_t> cmykJpeg(int width, int height) {
    std::vector<std::uint8_t> inks(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < inks.size(); ++i) {
        inks[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
    }
    unsigned char* encoded = nullptr;
    unsigned long length = 0;
    tjhandle compressor = tjInitCompress();
    // With a null buffer and no flags TurboJPEG allocates the output itself, which is why the
    // bytes are copied out and the buffer goes back through tjFree. The pitch of 0 means rows
    // packed without padding.
    const int status = tjCompress2(compressor, inks.data(), width, 0, height, TJPF_CMYK, &encoded,
                                   &length, TJSAMP_420, 90, 0);
    std::vector<std::uint8_t> jpeg;
    if (status == 0) {
        jpeg.assign(encoded, encoded + length);
    }
    tjFree(encoded);
    tjDestroy(compressor);
    return jpeg;
}

TEST_F(DecodeFiles, JpegPicturesAreWhatQtsReaderGave) {
    const auto photo = [](int width, int height, int subsampling, bool progressive,
                          std::vector<std::uint8_t> exif = {}) {
        test::JpegOptions o;
        o.width = width;
        o.height = height;
        o.subsampling = subsampling;
        o.progressive = progressive;
        // Grey is requested through the subsampling value, so the table needs no extra argument
        // for it.
        o.grayscale = subsampling == TJSAMP_GRAY;
        o.exif = std::move(exif);
        return test::makeJpeg(o);
    };
    const auto orientation = [](int value) {
        test::ExifBuilder exif;
        exif.orientation(static_cast<std::uint16_t>(value));
        return exif.app1Payload();
    };
    // A Display P3 profile in two chunks, two comments and a JFIF density
    // of 300 dots an inch.
    test::JpegOptions tagged;
    tagged.width = 900;
    tagged.height = 600;
    const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    tagged.icc.assign(p3.begin(), p3.end());
    auto taggedJpeg =
        test::insertSegments(test::makeJpeg(tagged),
                             {{0xFE, {'T', 'i', 't', 'l', 'e', ':', ' ', 'D', 'u', 'n', 'e', 's'}},
                              {0xFE, {'a', ' ', 'c', 'o', 'm', 'm', 'e', 'n', 't'}}});
    // The JFIF segment's units (1: dots an inch) and densities.
    for (std::size_t at = 2; at + 16 < taggedJpeg.size() && taggedJpeg[at] == 0xFF;
         at += 2 + (std::size_t{taggedJpeg[at + 2]} << 8 | taggedJpeg[at + 3])) {
        // `at` is the offset of a segment's 0xFF byte. The walk starts behind the two-byte start
        // of the image and steps over the two marker bytes plus the stored length, which includes
        // its own two bytes.
        if (taggedJpeg[at + 1] == 0xE0) {
            // 0x012C is 300, high byte first, once for x and once for y. Offset 11 skips the
            // marker (2 bytes), the length (2), the identifier with its closing zero (5) and the
            // version (2).
            const std::uint8_t density[] = {1, 0x01, 0x2C, 0x01, 0x2C};
            std::copy(std::begin(density), std::end(density), taggedJpeg.begin() + at + 11);
            break;
        }
    }
    auto truncated = photo(640, 480, TJSAMP_420, true);
    // Without its last third a progressive file lacks its later scans. Both readers have to make
    // the same picture of what is left.
    truncated.resize(truncated.size() * 2 / 3);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int maximum;
    };
    // 1001 x 667 is no multiple of the 16 x 8 pixel units of 4:2:2, so the right and bottom edges
    // are only partly filled. 2000 down to 200 is a tenth, less than the eighth that libjpeg can
    // scale to by itself. At 2048 the picture keeps its 640 x 480.
    const Case kCases[] = {
        {"4:2:0 at 512", photo(640, 480, TJSAMP_420, false), 512},
        {"4:2:0 at 256", photo(640, 480, TJSAMP_420, false), 256},
        {"4:2:0 smaller than asked", photo(640, 480, TJSAMP_420, false), 2048},
        {"4:2:2 progressive, odd sizes", photo(1001, 667, TJSAMP_422, true), 256},
        {"4:4:4 at an eighth", photo(2000, 1000, TJSAMP_444, false), 200},
        {"grey", photo(640, 480, TJSAMP_GRAY, false), 512},
        {"CMYK", cmykJpeg(300, 200), 128},
        {"turned a quarter", photo(640, 480, TJSAMP_420, false, orientation(6)), 512},
        {"transposed", photo(640, 480, TJSAMP_420, false, orientation(5)), 300},
        {"turned back", photo(640, 480, TJSAMP_420, false, orientation(8)), 512},
        {"mirrored", photo(640, 480, TJSAMP_420, false, orientation(2)), 512},
        {"profile, comments and density", taggedJpeg, 512},
        {"cut short", truncated, 512},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto bitmap = decode("photo.jpg", c.bytes, c.maximum);
        ASSERT_TRUE(bitmap);
        expectSamePicture(bitmap->image(), readWithQt(c.bytes, c.maximum, true));
    }
    // A RAW file's preview: the same picture, turned by the RAW's own
    // orientation.
    const auto preview = photo(640, 480, TJSAMP_422, false);
    const auto raw = decode("turned.arw", arw(6, preview));
    ASSERT_TRUE(raw);
    // Qt is told not to turn the preview, because orientation 6 belongs to the ARW; `orient` then
    // applies it. The 512 has to equal the default maximum of `decode`, or the sizes would differ.
    expectSamePicture(raw->image(), ThumbnailDecoder::orient(readWithQt(preview, 512, false), 6));
}

TEST_F(DecodeFiles, BadInputGivesNothing) {
    auto truncated = test::testJpeg(640, 480);
    truncated.resize(truncated.size() / 3);
    auto damaged = test::testJpeg(640, 480);
    // Overwrites the 198 bytes behind the start-of-image marker: the file still begins like a
    // JPEG, but the headers that followed are gone.
    std::fill(damaged.begin() + 2, damaged.begin() + 200, 0xFF);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Orientation 5 is refused in a RAW file, although a JPEG carrying it decodes and `orient` can
    // apply it. A plain JPEG named .arw is refused as well, so good JPEG content alone is not
    // enough.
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
