/*
 * Exercises EncodedImageCache from both sides: bitmaps are written through its store calls and
 * read back, and payloads assembled by hand are put on disk to see whether reading accepts them. A
 * payload is a 28-byte header (the magic, then the lengths of the JSON envelope, the first image
 * and the second), followed by those three parts. The helpers build such payloads, with wrong
 * fields or extra PNG chunks where a case wants them. Tasks run through an EncodedImageHarness,
 * which drives them on a manual executor over a fresh folder and supplies the token a store needs.
 */
#include "EncodedImageTestSupport.h"

#include "ZorvikApp/Engine/PhotoAnalysisMetadata.h"

#include "ZorvikCore/Foundation/Json.h"

#include <QColorSpace>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace zorvik {
namespace encoded_image_cache_test {

using app::EncodedImageCache;
using app::FocusAnalysis;
using app::PhotoAnalysisMetadata;
using app::ThumbnailBitmap;
using test::EncodedImageHarness;
using Bytes = std::vector<std::uint8_t>;

// The schema and both SHA values come from the class itself, so the record keeps matching when
// they change. Tests spoil a single field of a copy, so that field alone can explain a refusal.
PhotoAnalysisMetadata validRecord() {
    PhotoAnalysisMetadata m;
    m.schema = PhotoAnalysisMetadata::schemaVersion;
    m.focusSHA = PhotoAnalysisMetadata::expectedFocusSHA();
    m.faceSHA = PhotoAnalysisMetadata::expectedFaceSHA();
    m.imageWidth = 6000;
    m.imageHeight = 4000;
    m.pointX = 0.25;
    m.pointY = 0.75;
    return m;
}

// Takes the images by value, so callers keep their own for comparing afterwards. `region` is not
// set here, yet the round trip expects the whole image on the analysis it reads back.
std::shared_ptr<const FocusAnalysis> analysisOf(QImage overlay, QImage face,
                                                PhotoAnalysisMetadata record = validRecord()) {
    auto analysis = std::make_shared<FocusAnalysis>();
    analysis->bitmap = ThumbnailBitmap::make(std::move(overlay));
    analysis->faceBitmap = ThumbnailBitmap::make(std::move(face));
    analysis->metadata = std::move(record);
    return analysis;
}

// The checksum a PNG chunk ends with, taken over its type and data but not its length field. It
// has to be right, or a spliced chunk could be refused for its checksum instead of for what it
// says.
std::uint32_t crc32(std::string_view type, const Bytes& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    const auto feed = [&crc](std::uint8_t byte) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    };
    for (const char c : type) {
        feed(static_cast<std::uint8_t>(c));
    }
    for (const std::uint8_t byte : data) {
        feed(byte);
    }
    return ~crc;
}

// Writes the lowest `count` bytes of `value`, highest first: a value of 26 in 4 bytes gives 0, 0,
// 0, 26.
void appendBigEndian(Bytes& out, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The PNG with one more chunk right after IHDR (signature 8 + IHDR 25).
Bytes withChunkAfterHeader(Bytes png, std::string_view type, const Bytes& data) {
    Bytes chunk;
    // Sized up front: g++ 12 misreads the growth of an empty vector here as
    // an overflow (-Wstringop-overflow) in optimised builds.
    chunk.reserve(4 + type.size() + data.size() + 4);
    // The length field counts the data alone. The 26-byte orientation block below is therefore
    // announced as 26, though its whole chunk takes 38 bytes with length, type and checksum.
    appendBigEndian(chunk, data.size(), 4);
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    appendBigEndian(chunk, crc32(type, data), 4);
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

// A little-endian TIFF structure with one IFD0 entry: Orientation.
Bytes exifWithOrientation(std::uint16_t orientation) {
    // Byte order mark, the number 42 and the directory's offset, 8, fill the first 8 bytes. Then
    // come an entry count of 1, tag 0x0112, type 3 (a 16-bit number), a value count of 1, the
    // value, and a zero for no further directory. Only the low byte of `orientation` is written,
    // so values stay below 256.
    return {'I',
            'I',
            42,
            0,
            8,
            0,
            0,
            0,
            1,
            0,
            0x12,
            0x01,
            3,
            0,
            1,
            0,
            0,
            0,
            static_cast<std::uint8_t>(orientation),
            0,
            0,
            0,
            0,
            0,
            0,
            0};
}

std::string envelopeText(const char* kind, std::vector<std::pair<int, int>> sizes,
                         const std::optional<PhotoAnalysisMetadata>& record = std::nullopt) {
    // The sizes are written as given and compared with no image, which lets a case state
    // dimensions its PNG does not have. The class's own `toJson` keeps the key names right.
    EncodedImageCache::Envelope envelope;
    envelope.kind = kind;
    for (const auto& [w, h] : sizes) {
        envelope.sizes.push_back({w, h});
    }
    envelope.analysis = record;
    return json::dump(envelope.toJson());
}

// A payload assembled by hand: the header with the true lengths, the
// envelope, the images.
Bytes payload(const std::string& envelope, const Bytes& first, const Bytes& second = {}) {
    // Lengths are measured from the parts given, so a case built here fails for what a part
    // contains and not for a sum that does not add up. Without a second image its length is 0.
    const auto header = EncodedImageCache::envelopeHeader(
        static_cast<std::uint32_t>(envelope.size()), first.size(), second.size());
    Bytes out(header.size() + envelope.size() + first.size() + second.size());
    // Each copy returns the position after its last byte, which is where the next part starts.
    auto at = std::copy(header.begin(), header.end(), out.begin());
    at = std::copy(envelope.begin(), envelope.end(), at);
    at = std::copy(first.begin(), first.end(), at);
    std::copy(second.begin(), second.end(), at);
    return out;
}

// Overwrites `count` bytes from `offset`, the last one receiving the lowest 8 bits: offset 20 with
// value 1 and count 8 sets byte 27 to 1 and clears bytes 20 to 26. `bytes` is a copy, so the good
// payload it came from stays whole for other cases.
Bytes withHeaderField(Bytes bytes, int offset, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        bytes[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
    return bytes;
}

TEST(EncodedImageCache, PreviewAndAnalysisEntriesRoundTrip) {
    EncodedImageHarness h;
    const std::uint64_t token = h.token();

    // An opaque preview in its display format, with the colour space it was
    // decoded in.
    QImage opaque = test::gradient(512, 341);
    opaque.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    ASSERT_TRUE(
        h.run(h.cache()->storePreview(ThumbnailBitmap::make(opaque), "preview-512:a", token)));
    const auto read = h.run(h.cache()->preview("preview-512:a"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->image().format(), QImage::Format_RGB32);
    EXPECT_EQ(read->image(), opaque);
    EXPECT_EQ(read->image().colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    // The header's lengths add up to the payload, nothing after the image.
    const auto raw = h.readRaw("preview-512:a");
    ASSERT_TRUE(raw);
    ASSERT_GT(raw->size(), 28u);
    EXPECT_EQ(std::string(raw->begin(), raw->begin() + 8), "ZVIMGV01");
    // The lengths are big-endian: 4 bytes for the envelope at offset 8, then 8 bytes for each
    // image at 12 and 20. The envelope expected below has 66 characters, so its field reads 0, 0,
    // 0, 66 and the image starts at byte 94.
    std::uint64_t j = 0, a = 0, b = 0;
    for (int i = 0; i < 4; ++i)
        j = (j << 8) | (*raw)[8 + i];
    for (int i = 0; i < 8; ++i)
        a = (a << 8) | (*raw)[12 + i];
    for (int i = 0; i < 8; ++i)
        b = (b << 8) | (*raw)[20 + i];
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(28 + j + a, raw->size());
    // Compared as text and not as parsed JSON, so a change in key order or spacing shows up here
    // too.
    EXPECT_EQ(std::string(raw->begin() + 28, raw->begin() + 28 + static_cast<long>(j)),
              R"({"kind":"preview","schema":1,"sizes":[{"height":341,"width":512}]})");
    // PNG colour type 2 (RGB, no alpha), bit depth 8.
    EXPECT_EQ((*raw)[28 + j + 24], 8);
    EXPECT_EQ((*raw)[28 + j + 25], 2);

    // A premultiplied bitmap whose every pixel is opaque (a turned RAW
    // preview) is stored without alpha and comes back opaque.
    const QImage turned = test::gradient(300, 200, QImage::Format_ARGB32_Premultiplied);
    ASSERT_TRUE(
        h.run(h.cache()->storePreview(ThumbnailBitmap::make(turned), "preview-512:b", token)));
    const auto turnedRead = h.run(h.cache()->preview("preview-512:b"));
    ASSERT_TRUE(turnedRead);
    EXPECT_FALSE(turnedRead->image().hasAlphaChannel());
    EXPECT_TRUE(test::samePixels(turnedRead->image(), turned));

    // An analysis: two translucent masks (exact, premultiplied values
    // survive the PNG's straight alpha) and the record.
    const QImage overlay = test::translucentMask(640, 427);
    const QImage face = test::translucentMask(320, 213);
    ASSERT_TRUE(h.run(h.cache()->storeAnalysis(analysisOf(overlay, face), "analysis:a", token)));
    const auto analysis = h.run(h.cache()->analysis("analysis:a"));
    ASSERT_TRUE(analysis);
    // The overlay comes back in the paint format, the face mask as made.
    EXPECT_EQ(analysis->bitmap->image(),
              overlay.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(analysis->faceBitmap->image(), face);
    EXPECT_EQ(analysis->metadata, validRecord());
    EXPECT_EQ(analysis->region, (app::NormalizedRect{0, 0, 1, 1}));

    // Another cache instance over the folder (a later launch) reads both.
    auto restarted = std::make_shared<EncodedImageCache>(std::make_shared<EncodedDiskCache>(
        h.executor(), h.path().string(), 1 << 30, 4096, 64 << 20));
    // The new instance was handed nothing but the folder, so a hit here has to come from the
    // files.
    EXPECT_TRUE(h.run(restarted->preview("preview-512:a")));
    EXPECT_TRUE(h.run(restarted->analysis("analysis:a")));
    EXPECT_EQ(h.statistics().corruptions, 0u);
}

// Every way an entry can be wrong answers nothing; an entry that fails its
// checks is removed as corrupt, so the photo is decoded again next time.
TEST(EncodedImageCache, RefusalTable) {
    const Bytes png = test::pngBytes(test::gradient(64, 48));
    const Bytes mask = test::pngBytes(test::translucentMask(64, 48));
    const std::string preview = envelopeText("preview", {{64, 48}});
    const Bytes good = payload(preview, png);

    // An envelope of exactly 1 MiB: JSON may end in white space.
    std::string paddedMaximum = preview;
    // Trailing spaces leave the JSON's meaning unchanged, so this text of 1,048,576 bytes and the
    // one a byte longer differ in length alone and pin the limit from both sides.
    paddedMaximum.resize(1 << 20, ' ');
    std::string paddedOver = paddedMaximum + " ";

    Bytes sixteenBit = test::pngBytes(test::gradient(64, 48, QImage::Format_RGBA64));
    // Guards the fixture: had the PNG been written with 8 bits, the case below would no longer
    // test the depth.
    ASSERT_EQ(sixteenBit[24], 16);
    Bytes damagedData = png;
    // Changes one byte in the middle and keeps the size, so the header's lengths still add up and
    // only decoding the image can reveal the damage.
    damagedData[damagedData.size() / 2] ^= 0x55;

    // A row that gives just a name and bytes is read as a preview, refused, and removed as
    // corrupt.
    struct Case {
        const char* name;
        Bytes bytes;
        // Selects which read is called, not what the envelope says; the rows where the two
        // disagree depend on this.
        std::string_view kind = "preview";
        // Present: read back; absent: nothing, and removed when `corrupt`.
        bool present = false;
        bool corrupt = true;
    };
    const Case cases[] = {
        {"good", good, "preview", true, false},
        {"bad magic", withHeaderField(good, 0, 0x5A56494D47563032, 8)},
        {"J 0", withHeaderField(good, 8, 0, 4)},
        {"J 1,048,577", payload(paddedOver, png)},
        {"J 1,048,576", payload(paddedMaximum, png), "preview", true, false},
        {"one byte extra",
         [&] {
             // The header was made before this byte was added, so its lengths sum to one less than
             // the payload.
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
        {"one byte missing", Bytes(good.begin(), good.end() - 1)},
        {"B set in a preview", withHeaderField(good, 20, 1, 8)},
        {"16-bit PNG", payload(preview, sixteenBit)},
        {"2049-pixel envelope",
         payload(envelopeText("preview", {{2049, 1}}), test::pngBytes(test::gradient(2049, 1)))},
        {"2049-pixel PNG",
         payload(envelopeText("preview", {{2048, 1}}), test::pngBytes(test::gradient(2049, 1)))},
        {"PNG size differs from the envelope", payload(envelopeText("preview", {{64, 49}}), png)},
        {"eXIf orientation 6",
         payload(preview, withChunkAfterHeader(png, "eXIf", exifWithOrientation(6)))},
        {"eXIf orientation 1",
         payload(preview, withChunkAfterHeader(png, "eXIf", exifWithOrientation(1))), "preview",
         true, false},
        {"animated PNG", payload(preview, withChunkAfterHeader(png, "acTL", Bytes(8, 1)))},
        {"damaged image data", payload(preview, damagedData)},
        {"not a PNG", payload(preview, Bytes(png.size(), 'x'))},
        {"kind differs from the envelope", payload(envelopeText("analysis", {{64, 48}}), png)},
        {"schema 2", payload(
                         [&] {
                             // The edit happens before `payload` measures the text, so the schema
                             // number is the one thing wrong.
                             std::string text = preview;
                             text.replace(text.find("\"schema\":1"), 10, "\"schema\":2");
                             return text;
                         }(),
                         png)},
        {"envelope not JSON", payload(std::string(preview.size(), '{'), png)},
        {"preview asked for as an analysis", good, "analysis"},
        {"analysis asked for as a preview",
         payload(envelopeText("analysis", {{64, 48}, {64, 48}}, validRecord()), mask, mask)},
        {"analysis with one size",
         payload(envelopeText("analysis", {{64, 48}}, validRecord()), mask, mask), "analysis"},
        {"analysis record breaking a rule",
         payload(envelopeText("analysis", {{64, 48}, {64, 48}},
                              [] {
                                  // A point lies within 0 to 1, so 1.5 breaks the record while
                                  // both masks and sizes stay valid.
                                  auto m = validRecord();
                                  m.pointX = 1.5;
                                  return m;
                              }()),
                 mask, mask),
         "analysis"},
        {"good analysis",
         payload(envelopeText("analysis", {{64, 48}, {64, 48}}, validRecord()), mask, mask),
         "analysis", true, false},
        // Entries that decode but do not answer the question stay on disk.
        {"preview entry carrying a record",
         payload(envelopeText("preview", {{64, 48}}, validRecord()), png), "preview", false, false},
        {"analysis entry without a record",
         payload(envelopeText("analysis", {{64, 48}, {64, 48}}), mask, mask), "analysis", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each row, so the corruption count starts from zero and the file count
        // covers this entry alone.
        EncodedImageHarness h;
        // Stored as raw bytes, past the checks made when storing, so that reading is what has to
        // refuse them.
        ASSERT_TRUE(h.storeRaw("entry", c.bytes));
        // The two reads return different pointer types, hence the casts to one `bool`.
        const bool present = c.kind == "preview"
                                 ? static_cast<bool>(h.run(h.cache()->preview("entry")))
                                 : static_cast<bool>(h.run(h.cache()->analysis("entry")));
        EXPECT_EQ(present, c.present);
        const EncodedDiskCacheStatistics statistics = h.statistics();
        EXPECT_EQ(statistics.corruptions, c.corrupt ? 1u : 0u);
        // A removed entry leaves no file. One that is merely not an answer must stay, or a wrong
        // question would cost a good entry.
        EXPECT_EQ(h.entryFiles(), c.corrupt ? 0u : 1u);
    }
}

TEST(EncodedImageCache, RefusedStoresLeaveNoEntry) {
    EncodedImageHarness h;
    const std::uint64_t token = h.token();
    const auto small = ThumbnailBitmap::make(test::gradient(16, 16));
    const auto mask = test::translucentMask(16, 16);

    // An analysis whose record breaks a rule is not written at all: the
    // folder is never even made.
    auto wrongSchema = validRecord();
    // The rest of the record is valid, so the schema is the sole ground for refusal.
    wrongSchema.schema = "m4-focus-face-app-v1";
    EXPECT_FALSE(
        h.run(h.cache()->storeAnalysis(analysisOf(mask, mask, wrongSchema), "analysis:x", token)));
    EXPECT_FALSE(std::filesystem::exists(h.path()));

    struct Case {
        const char* name;
        // Holds a function and not a task, so each store is created in its own turn in the loop.
        // The functions refer to this test's locals, which outlive the table.
        std::function<Task<bool>()> store;
    };
    const Case cases[] = {
        {"2049-pixel preview",
         [&] {
             return h.cache()->storePreview(ThumbnailBitmap::make(test::gradient(2049, 8)), "k",
                                            token);
         }},
        {"2049-pixel face mask",
         [&] {
             return h.cache()->storeAnalysis(analysisOf(mask, test::translucentMask(8, 2049)), "k",
                                             token);
         }},
        {"three bitmaps",
         [&] {
             // Hands the storage an encoder directly, since `storePreview` takes a single bitmap
             // and could not ask for three. The encoder keeps its own pointer to the bitmap
             // because the task runs after this function has returned.
             auto encode = [small](EncodedCacheWriter& writer) {
                 EncodedImageCache::encode({small, small, small}, std::nullopt, "preview", writer);
             };
             return h.storage().store("k", token, encode);
         }},
        {"one bitmap for an analysis",
         [&] {
             // The record is valid and the kind matches it, leaving the number of bitmaps as the
             // error.
             auto encode = [small](EncodedCacheWriter& writer) {
                 EncodedImageCache::encode({small}, validRecord(), "analysis", writer);
             };
             return h.storage().store("k", token, encode);
         }},
        {"stale token",
         [&] {
             // The same bitmap and key are stored successfully further down with `token` itself,
             // so the token alone decides here.
             return h.cache()->storePreview(small, "k", token + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(h.run(c.store()));
        // The rows share one folder and one key, so a file left behind by a refused store would
        // show at once.
        EXPECT_EQ(h.entryFiles(), 0u);
        EXPECT_FALSE(h.run(h.cache()->preview("k")));
    }

    // Storing a key again replaces its entry whole.
    ASSERT_TRUE(h.run(h.cache()->storePreview(small, "k", token)));
    // A different size from the first bitmap, so the final read cannot mistake the old entry for
    // the new one.
    const auto larger = ThumbnailBitmap::make(test::gradient(32, 24));
    ASSERT_TRUE(h.run(h.cache()->storePreview(larger, "k", token)));
    EXPECT_EQ(h.entryFiles(), 1u);
    EXPECT_EQ(h.run(h.cache()->preview("k"))->image(), larger->image());
}

TEST(EncodedImageCache, SharedInstanceIsAbsentUnlessInstalled) {
    // Holds as long as nothing else in the same test process has installed an instance.
    EXPECT_FALSE(EncodedImageCache::shared());
    ManualExecutor executor;
    EXPECT_FALSE(EncodedImageCache::makeApplicationCache(executor, false));
}

} // namespace encoded_image_cache_test
} // namespace zorvik
