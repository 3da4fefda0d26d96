/*
 * Checks the full-size JPEG decoder against independent references: Qt's reader for pixels, the
 * thumbnail decoder for turns, and hand-cut ICC segments for colour profiles. Each test builds a
 * JPEG in memory and passes it as a span to `decode`, whose answer has three levels. An empty
 * optional means the bytes are not for this decoder, a null image means a JPEG it gives no picture
 * for, and anything else is the picture. The tests share no state.
 */
#include "ZorvikApp/Images/FullJpegDecoder.h"

#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include "tests/support/JpegFixture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace full_jpeg_decoder_test {

using namespace zorvik;
namespace FullJpegDecoder = app::FullJpegDecoder;

// The span only borrows the vector's bytes. A temporary JPEG may be passed because it lives until
// the end of the full expression, by which time the decode has returned.
std::span<const std::uint8_t> bytesOf(const std::vector<std::uint8_t>& jpeg) {
    return {jpeg.data(), jpeg.size()};
}

// Qt's reader, the general road, at full size and unturned.
QImage readWithQt(const std::vector<std::uint8_t>& jpeg) {
    QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()),
                     static_cast<qsizetype>(jpeg.size()));
    // The buffer reads `bytes` in place, so the array must outlive both it and the reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    // A failed read stays a null image through the conversion. Its size then differs from a real
    // picture's, so `largestDifference` gives -1 and the comparison with 0 fails.
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// The largest difference of any channel of any pixel; -1 when the sizes differ.
int largestDifference(const QImage& a, const QImage& b) {
    // Two null images have equal sizes and would give 0, so a caller has to rule out null by
    // itself, through `isNull` or the format check.
    if (a.size() != b.size()) {
        return -1;
    }
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest =
                std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// A CMYK JPEG (with libjpeg's Adobe marker) of varied inks.
std::vector<std::uint8_t> cmykJpeg(int width, int height) {
    std::vector<std::uint8_t> inks(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < inks.size(); ++i) {
        // The `i / 7` term makes the rows differ. At 64 pixels a row is 256 bytes, and `i * 37`
        // alone repeats every 256, which would make all rows equal; with the term, byte 0 is 0 and
        // byte 256 is 36.
        inks[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
    }
    // Starting from null lets TurboJPEG allocate the output itself, so it must be released with
    // `tjFree`.
    unsigned char* encoded = nullptr;
    unsigned long length = 0;
    tjhandle compressor = tjInitCompress();
    const int status = tjCompress2(compressor, inks.data(), width, 0, height, TJPF_CMYK, &encoded,
                                   &length, TJSAMP_444, 90, 0);
    std::vector<std::uint8_t> jpeg;
    // A failed compression returns an empty vector, which the caller's check for emptiness turns
    // into a test failure.
    if (status == 0) {
        jpeg.assign(encoded, encoded + length);
    }
    tjFree(encoded);
    tjDestroy(compressor);
    return jpeg;
}

TEST(FullJpegDecoder, DecodesWhatQtsReaderDecodes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
    };
    const auto photo = [](int width, int height, int subsampling, bool progressive,
                          bool grayscale) {
        test::JpegOptions o;
        o.width = width;
        o.height = height;
        o.subsampling = subsampling;
        o.progressive = progressive;
        o.grayscale = grayscale;
        return test::makeJpeg(o);
    };
    // The odd sizes end in partly filled blocks: 67 is 8 blocks of 8 and 3 pixels more.
    const Case kCases[] = {
        {"4:2:0", photo(96, 64, TJSAMP_420, false, false)},
        {"4:4:4, odd sizes", photo(67, 45, TJSAMP_444, false, false)},
        {"4:2:2 progressive", photo(130, 77, TJSAMP_422, true, false)},
        {"grey", photo(80, 51, TJSAMP_GRAY, false, true)},
        // Qt's reader was the road of these; their decode now stops too.
        {"CMYK", cmykJpeg(64, 48)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.jpeg.empty());
        const std::optional<QImage> fast = FullJpegDecoder::decode(bytesOf(c.jpeg), 1);
        ASSERT_TRUE(fast);
        ASSERT_FALSE(fast->isNull());
        EXPECT_EQ(fast->format(), QImage::Format_RGB32);
        EXPECT_EQ(fast->colorSpace(), QColorSpace(QColorSpace::SRgb));
        // No tolerance: the two decodes must agree to the last bit.
        EXPECT_EQ(largestDifference(*fast, readWithQt(c.jpeg)), 0);
    }
}

TEST(FullJpegDecoder, TurnsEveryPixelAsTheThumbnailDecoderDoes) {
    // Wider than one tile of the turn, and not square.
    test::JpegOptions o;
    o.width = 150;
    o.height = 71;
    // `value_or` folds an absent answer into a null image, so the one assertion below covers both
    // failures.
    const QImage stored = FullJpegDecoder::decode(bytesOf(test::makeJpeg(o)), 1).value_or(QImage());
    ASSERT_FALSE(stored.isNull());
    // Orientations 5 to 8 swap the sides, 150 x 71 becoming 71 x 150; a turn that forgot this
    // would show as -1.
    for (int exif = 2; exif <= 8; ++exif) {
        SCOPED_TRACE(exif);
        const QImage turned = FullJpegDecoder::orient(stored, exif);
        const QImage reference = app::ThumbnailDecoder::orient(stored, exif);
        EXPECT_EQ(turned.format(), QImage::Format_RGB32);
        EXPECT_EQ(turned.colorSpace(), stored.colorSpace());
        EXPECT_EQ(largestDifference(turned, reference), 0);
    }
    // `orient` gives a null image for 1 as well, although `decode` accepts 1 and returns the
    // picture, so its callers must handle upright photos themselves.
    for (const int outside : {-1, 0, 1, 9}) {
        EXPECT_TRUE(FullJpegDecoder::orient(stored, outside).isNull()) << outside;
    }
}

TEST(FullJpegDecoder, LeavesToTheGeneralRoadOnlyWhatIsNoJpeg) {
    const auto photo = test::makeJpeg({});
    auto damaged = photo;
    // The first two bytes, the JPEG start marker, stay intact so that the data still counts as a
    // JPEG. The fill covers bytes 2 to 199 and needs a file of at least 200 bytes.
    std::fill(damaged.begin() + 2, damaged.begin() + 200, 0xFF);
    const std::vector<std::uint8_t> notJpeg = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int orientation;
        // Absent: not this way; else whether an image comes.
        std::optional<bool> image;
    };
    const Case kCases[] = {
        {"not a JPEG", notJpeg, 1, std::nullopt},
        {"empty", {}, 1, std::nullopt},
        // JPEGs that Qt's reader, the same library, refuses as well: nothing,
        // without a second decode that could not be stopped.
        {"damaged", damaged, 1, false},
        {"orientation 0", photo, 0, false},
        {"orientation 9", photo, 9, false},
        {"upright", photo, 1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> decoded =
            FullJpegDecoder::decode(bytesOf(c.bytes), c.orientation);
        // Presence is compared first, so `*c.image` is read below only when it holds a value.
        ASSERT_EQ(decoded.has_value(), c.image.has_value());
        if (decoded) {
            EXPECT_EQ(!decoded->isNull(), *c.image);
        }
    }
}

TEST(FullJpegDecoder, ATruncatedFileStillGivesTheWholeImage) {
    test::JpegOptions o;
    o.width = 128;
    o.height = 128;
    auto jpeg = test::makeJpeg(o);
    // Multiplying before dividing keeps the fraction in whole numbers: 1001 bytes become 600.
    jpeg.resize(jpeg.size() * 6 / 10);
    const QImage image = FullJpegDecoder::decode(bytesOf(jpeg), 1).value_or(QImage());
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(128, 128));
}

// A JPEG with `chunks` APP2 "ICC_PROFILE" segments: each (number, total,
// bytes).
std::vector<std::uint8_t>
withIccChunks(const std::vector<std::tuple<int, int, QByteArray>>& chunks) {
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> segments;
    for (const auto& [number, total, bytes] : chunks) {
        // The identifier takes 12 bytes with its closing zero, and the number and total one byte
        // each, so the profile bytes start at offset 14.
        std::vector<std::uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R',
                                             'O', 'F', 'I', 'L', 'E', 0};
        payload.push_back(static_cast<std::uint8_t>(number));
        payload.push_back(static_cast<std::uint8_t>(total));
        payload.insert(payload.end(), bytes.begin(), bytes.end());
        segments.emplace_back(0xe2, std::move(payload));
    }
    return test::insertSegments(test::makeJpeg({}), segments);
}

// A set of chunks that is incomplete or contradictory yields an empty profile, yet the picture
// must still decode, tagged as sRGB.
TEST(FullJpegDecoder, KeepsTheFilesOwnRgbProfileFromItsChunksInOrder) {
    const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    ASSERT_GT(p3.size(), 10);
    const QByteArray head = p3.left(p3.size() / 2);
    // Both halves use the same rounded-down split, so an odd size loses no byte: 549 would give
    // 274 and 275.
    const QByteArray tail = p3.mid(p3.size() / 2);
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, QByteArray>> chunks;
        QByteArray profile;
    };
    const Case kCases[] = {
        {"one chunk", {{1, 1, p3}}, p3},
        {"two chunks out of order", {{2, 2, tail}, {1, 2, head}}, p3},
        {"a chunk missing", {{1, 2, head}}, {}},
        {"a chunk repeated", {{1, 2, head}, {1, 2, head}}, {}},
        {"totals disagree", {{1, 2, head}, {2, 3, tail}}, {}},
        {"number 0", {{0, 1, p3}}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto jpeg = withIccChunks(c.chunks);
        EXPECT_EQ(FullJpegDecoder::iccProfile(bytesOf(jpeg)), c.profile);
        const QImage image = FullJpegDecoder::decode(bytesOf(jpeg), 1).value_or(QImage());
        ASSERT_FALSE(image.isNull());
        if (c.profile.isEmpty()) {
            EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));
        } else {
            EXPECT_EQ(image.colorSpace().iccProfile(), p3);
        }
    }
}

TEST(FullJpegDecoder, AllocatesOnlyUsableSizes) {
    const QImage image = FullJpegDecoder::allocate(3000, 2000, QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    // Rows are packed without padding, 12000 bytes each.
    EXPECT_EQ(image.bytesPerLine(), 3000 * 4);
    // Writable, and copies share the pixels until written.
    QImage copy = image;
    copy.fill(Qt::red);
    // The last pixel of the last row shows that the whole area is there to write.
    EXPECT_EQ(copy.pixel(2999, 1999), qRgb(255, 0, 0));
    // 70000 x 70000 has valid sides, but its 4.9 billion pixels overflow 32 bits even before the
    // four bytes for each.
    for (const QSize unusable : {QSize(0, 10), QSize(10, -1), QSize(70000, 70000)}) {
        EXPECT_TRUE(
            FullJpegDecoder::allocate(unusable.width(), unusable.height(), QImage::Format_RGB32)
                .isNull())
            << unusable.width() << " x " << unusable.height();
    }
}

} // namespace full_jpeg_decoder_test
