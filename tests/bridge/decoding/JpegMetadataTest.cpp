/*
 * Checks what is read from a JPEG's markers without decoding its pixels: the camera facts in EXIF,
 * the size in the frame header and the ICC profile spread over APP2 segments. Inputs are built in
 * memory, either complete or damaged at one chosen place. Damage inside EXIF should cost as little
 * as possible, so the remaining facts must survive it, whereas a broken marker structure or an
 * impossible orientation must fail with an exact message.
 */
#include "native/core/jpeg/exif_reader.h"
#include "native/core/jpeg/jpeg_markers.h"
#include "native/core/jpeg/jpeg_metadata.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using test::ExifBuilder;

std::vector<std::uint8_t> withExif(const ExifBuilder& exif) {
    return test::testJpeg(40, 30, 1, exif.app1Payload());
}

TEST(SyntheticJpegMetadata, ReadsCaptureFactsFromExifAndFrame) {
    ExifBuilder exif;
    exif.model("ILCE-7M3").orientation(6).dateTimeOriginal("2024:05:06 07:08:09");
    // An older date in tag 306, to show that the original capture time wins when both are present.
    exif.addAscii(ExifBuilder::Ifd::zero, 306, "2023:01:01 00:00:00");
    // Two little-endian shorts: 200, 0 is 200 and 144, 1 is 144 + 256 = 400.
    exif.addRaw(ExifBuilder::Ifd::exif, 34855, ExifBuilder::short_, 2, {200, 0, 144, 1});
    const auto metadata = inspectJpegMetadata(withExif(exif));
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->model, "ILCE-7M3");
    EXPECT_EQ(metadata->captureTime, "2024:05:06 07:08:09");
    // The EXIF block built above holds no dimensions, so these must come from the JPEG frame.
    EXPECT_EQ(metadata->width, 40u);
    EXPECT_EQ(metadata->height, 30u);
    EXPECT_EQ(metadata->iso, 200u); // first of [200, 400]
    EXPECT_EQ(metadata->orientation, 6);
    EXPECT_FALSE(metadata->hasIccProfile);
}

TEST(SyntheticJpegMetadata, FallbacksAndDefaults) {
    ExifBuilder exif(/*bigEndian=*/true);
    exif.addAscii(ExifBuilder::Ifd::zero, 306, "2023:01:01 00:00:00");
    // A zero here counts as no value, so the ISO has to come from tag 34867 in the next line.
    exif.addShort(ExifBuilder::Ifd::exif, 34855, 0);
    exif.addLong(ExifBuilder::Ifd::exif, 34867, 3200);
    const auto metadata = inspectJpegMetadata(withExif(exif));
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->captureTime, "2023:01:01 00:00:00");
    EXPECT_EQ(metadata->iso, 3200u);
    EXPECT_EQ(metadata->orientation, 1);
    EXPECT_EQ(metadata->model, "");

    // Without any EXIF the call still succeeds: orientation 1 means upright, and an ISO of 0
    // stands for unknown.
    const auto bare = inspectJpegMetadata(test::testJpeg(16, 8));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->orientation, 1);
    EXPECT_EQ(bare->iso, 0u);
}

// A block whose header is refused leaves the picture readable, upright as
// stored.
TEST(SyntheticJpegMetadata, RefusedExifHeaderCountsAsAbsent) {
    ExifBuilder exif;
    exif.orientation(6).model("x");
    auto payload = exif.app1Payload();
    payload[6] = 'X'; // byte order "XI"
    const auto metadata = inspectJpegMetadata(test::testJpeg(40, 30, 1, payload));
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->orientation, 1);
    EXPECT_EQ(metadata->model, "");
    // The first 6 bytes are the EXIF identifier of the APP1 payload. The reader expects the TIFF
    // header right at the start, so they are cut off.
    const std::vector<std::uint8_t> tiff(payload.begin() + 6, payload.end());
    // Read directly, the block reports its error; the metadata call above drops it and goes on
    // with defaults.
    EXPECT_EQ(readExif(FileView{tiff.data(), tiff.size()}).error(),
              "EXIF TIFF: invalid byte order");
}

// Real camera blocks carry entries that a strict reader refuses. Each entry
// stands on its own: the malformed one is skipped and model, capture time and
// ISO stay.
TEST(SyntheticJpegMetadata, OneMalformedExifEntryLosesOnlyItself) {
    using Ifd = ExifBuilder::Ifd;
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*damage)(ExifBuilder&);
    };
    const Case cases[] = {
        {"unknown tag type",
         [](ExifBuilder& e) {
             // TIFF defines no type 99, so the size of the value cannot be worked out.
             e.addRaw(Ifd::zero, 0x0131, 99, 1, {1, 2, 3, 4});
         }},
        {"text without its terminator",
         [](ExifBuilder& e) {
             const std::string time = "2023:01:01 00:00:00";
             // The count of 19 covers the characters only; the same text with its closing NUL
             // would have 20.
             e.addRaw(Ifd::zero, 306, ExifBuilder::ascii, 19,
                      std::vector<std::uint8_t>(time.begin(), time.end()));
         }},
        {"maker note running past the block",
         [](ExifBuilder& e) {
             // Claims 100,000 bytes but supplies 8, so reading by the count would leave the block.
             e.addRaw(Ifd::exif, 0x927c, ExifBuilder::undefined, 100000,
                      std::vector<std::uint8_t>(8, 7));
         }},
        {"text longer than the count limit of the RAW reader",
         [](ExifBuilder& e) {
             e.addAscii(Ifd::zero, 306, std::string(200, 'x'));
         }},
    };
    for (const auto& c : cases) {
        ExifBuilder exif;
        exif.model("ILCE-7M3").orientation(6).dateTimeOriginal("2024:05:06 07:08:09");
        exif.addShort(Ifd::exif, 34855, 800);
        // Damage is added after the good entries, so they share a block with it. An entry spoiled
        // in tag 306 cannot alter the expected time, because the original capture time takes
        // precedence.
        c.damage(exif);
        const auto metadata = inspectJpegMetadata(withExif(exif));
        ASSERT_TRUE(metadata) << c.name << ": " << metadata.error();
        EXPECT_EQ(metadata->model, "ILCE-7M3") << c.name;
        EXPECT_EQ(metadata->captureTime, "2024:05:06 07:08:09") << c.name;
        EXPECT_EQ(metadata->iso, 800u) << c.name;
        EXPECT_EQ(metadata->orientation, 6) << c.name;
    }
}

// Spaces and NULs are removed at the end only, and spaces at the start stay. A text over the limit
// is dropped whole and not cut short, which the last two rows show one byte apart.
TEST(SyntheticJpegMetadata, CameraTextsAreKeptWholeAndTrimmed) {
    const std::string longModel(300, 'M');
    // The NIKON row passes its length explicitly, since a string built from the bare literal would
    // end at the first NUL and lose the padding under test.
    const std::pair<std::string, std::string> cases[] = {
        {longModel, longModel},
        {"PENTAX K10D        ", "PENTAX K10D"},
        {std::string("NIKON D3\0\0\0\0", 12), "NIKON D3"},
        {"  lead kept", "  lead kept"},
        {std::string(1023, 'L'), std::string(1023, 'L')}, // 1,024 bytes with its NUL
        {std::string(1024, 'L'), ""},                     // 1,025: refused, left out
    };
    for (const auto& [stored, read] : cases) {
        ExifBuilder exif;
        exif.model(stored).dateTimeOriginal("2024:05:06 07:08:09");
        const auto metadata = inspectJpegMetadata(withExif(exif));
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_EQ(metadata->model, read) << stored.size();
        // Checked for the refused model as well: leaving out one text must not take the others
        // with it.
        EXPECT_EQ(metadata->captureTime, "2024:05:06 07:08:09");
    }
}

TEST(SyntheticJpegMetadata, RefusalsFromATable) {
    ExifBuilder nine;
    nine.orientation(9);
    auto runaway = test::testJpeg(16, 16);
    // Bytes 0 and 1 are the start marker and 2 and 3 the first segment's marker, so its big-endian
    // length sits in 4 and 5. It becomes 65,535 in a far smaller file.
    runaway[4] = 0xff; // first segment's length runs past the end
    runaway[5] = 0xff;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } const cases[] = {
        {"no SOI", {0x00, 0x00, 0x00, 0x00}, "missing JPEG start marker"},
        {"three bytes", {0xff, 0xd8, 0xff}, "missing JPEG start marker"},
        {"orientation 9", withExif(nine), "invalid EXIF orientation"},
        {"runaway segment", runaway, "malformed JPEG marker segment"},
        {"no frame", {0xff, 0xd8, 0xff, 0xd9}, "missing or unsafe pixel dimensions"},
    };
    for (const auto& c : cases) {
        const auto metadata = inspectJpegMetadata(c.bytes);
        ASSERT_FALSE(metadata) << c.name;
        EXPECT_EQ(metadata.error(), std::string("JPEG metadata: ") + c.message) << c.name;
    }
}

// Builds the APP2 payload of one profile piece: 12 bytes of signature, the piece's number counted
// from 1, the total number of pieces, then the data from byte 14 on.
std::vector<std::uint8_t> iccChunk(std::uint8_t sequence, std::uint8_t count,
                                   const std::vector<std::uint8_t>& payload) {
    static constexpr char kSignature[] = "ICC_PROFILE"; // with its NUL: 12 bytes
    std::vector<std::uint8_t> chunk(14 + payload.size());
    std::copy(kSignature, kSignature + 12, chunk.begin());
    chunk[12] = sequence;
    chunk[13] = count;
    std::copy(payload.begin(), payload.end(), chunk.begin() + 14);
    return chunk;
}

TEST(SyntheticIccSegments, AssembleInSequenceOrderOrFail) {
    const auto base = test::testJpeg(16, 16);
    using Segments = std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>;
    const auto jpeg = [&](Segments segments) {
        return test::insertSegments(base, segments);
    };

    // The second piece is stored first. The result must follow the sequence numbers, not the order
    // in the file.
    const auto outOfOrder =
        assembleIccProfile(jpeg({{0xe2, iccChunk(2, 2, {3, 4})}, {0xe2, iccChunk(1, 2, {1, 2})}}));
    ASSERT_TRUE(outOfOrder) << outOfOrder.error();
    EXPECT_EQ(*outOfOrder, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(inspectJpegMetadata(jpeg({{0xe2, iccChunk(1, 1, {9})}}))->hasIccProfile);
    // Having no profile is not a failure: the call succeeds with an empty result.
    EXPECT_TRUE(assembleIccProfile(base)->empty());

    // An empty chunk counts as missing although its numbers are right. In the cut-off case the
    // repeated 0xff bytes are legal fill before the marker, and only one of the two length bytes
    // remains. A length of 1 is impossible because the length includes its own two bytes.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } const cases[] = {
        {"duplicate", jpeg({{0xe2, iccChunk(1, 2, {1})}, {0xe2, iccChunk(1, 2, {1})}}),
         "Invalid ICC segmentation"},
        {"sequence 0", jpeg({{0xe2, iccChunk(0, 1, {1})}}), "Invalid ICC segmentation"},
        {"sequence above count", jpeg({{0xe2, iccChunk(3, 2, {1})}}), "Invalid ICC segmentation"},
        {"count changes", jpeg({{0xe2, iccChunk(1, 2, {1})}, {0xe2, iccChunk(2, 3, {1})}}),
         "Invalid ICC segmentation"},
        {"1 and 3 of 3", jpeg({{0xe2, iccChunk(1, 3, {1})}, {0xe2, iccChunk(3, 3, {1})}}),
         "Missing ICC segment"},
        {"empty chunk", jpeg({{0xe2, iccChunk(1, 1, {})}}), "Missing ICC segment"},
        {"not a marker", {0xff, 0xd8, 0x00, 0x00, 0x00, 0x00}, "Malformed JPEG markers"},
        {"length cut off", {0xff, 0xd8, 0xff, 0xff, 0xff, 0xe1, 0x00}, "Truncated JPEG marker"},
        {"length 1", {0xff, 0xd8, 0xff, 0xe1, 0x00, 0x01, 0x00, 0x00}, "Invalid JPEG marker size"},
    };
    for (const auto& c : cases) {
        const auto profile = assembleIccProfile(c.bytes);
        ASSERT_FALSE(profile) << c.name;
        EXPECT_EQ(profile.error(), c.message) << c.name;
    }

    // Chunks after the start of scan are image data, not a profile.
    auto late = base;
    // A bare start marker serves as a carrier for the segment; the copy below skips those 2 bytes
    // and puts the rest just before the end marker, behind the scan data.
    const auto tail = test::insertSegments({0xff, 0xd8}, {{0xe2, iccChunk(1, 1, {5})}});
    late.insert(late.end() - 2, tail.begin() + 2, tail.end());
    EXPECT_TRUE(assembleIccProfile(late)->empty());

    // 62 full chunks exceed 4,000,000 bytes.
    Segments big;
    for (int i = 1; i <= 62; ++i) {
        // 65,519 is the most one segment can carry: with 14 bytes of chunk header and 2 of length
        // it reaches 65,535. 61 such pieces make 3,996,659 bytes, still below the limit, and the
        // 62nd brings 4,062,178.
        big.emplace_back(
            0xe2, iccChunk(static_cast<std::uint8_t>(i), 62, std::vector<std::uint8_t>(65519, 1)));
    }
    EXPECT_EQ(assembleIccProfile(jpeg(big)).error(), "ICC profile exceeds limit");
}

} // namespace
} // namespace zorvik
