/*
 * Feeds parseA7M3 small TIFF files built in memory and compares the facts it returns, or the exact
 * text with which it refuses them. Whole camera files come from makeSyntheticArw, files with one
 * variable RAW strip from cfaFile, and most broken ones are put together tag by tag with
 * TiffBuilder. Many messages end in a file offset, so the expected texts depend on where
 * TiffBuilder places IFDs, entries and payloads. The last two tests need no file: they check how a
 * Sony focus location becomes a point in fractions of the picture.
 */
#include "native/core/arw/parser.h"
#include "native/core/arw/sony_focus_location.h"
#include "native/core/arw/tiff_reader.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <functional>

namespace zorvik {
namespace {

using test::TiffBuilder;

// Hands over just a pointer and a size, so the bytes must live through the call. The strip table
// passes a temporary that is gone before the result is read, so what it checks there must not
// point into the file.
Result<A7M3Info> parse(const std::vector<std::uint8_t>& bytes) {
    return parseA7M3(FileView{bytes.data(), bytes.size()});
}

// The offset as the parser's messages spell it. Taking the spelling from tiff::at keeps the
// expected texts in step with it.
std::string hex(std::uint64_t offset) {
    return tiff::at(offset);
}

TEST(SyntheticArwReader, ReadsTheFactsOfAnIlce7m3File) {
    test::ArwOptions options;
    const auto bytes = test::makeSyntheticArw(options);
    const auto info = parse(bytes);
    // A refused file has no facts to read, so the test has to stop here, showing the parser's
    // message, before the lines below use the value.
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->model, "ILCE-7M3");
    EXPECT_EQ(info->captureTime, "2024:05:06 07:08:09"); // DateTimeOriginal wins over DateTime
    EXPECT_EQ(info->iso, 400u);
    EXPECT_EQ(info->width, 160u);
    EXPECT_EQ(info->height, 120u);
    // The larger of the two embedded JPEGs (320 x 240 in IFD0, 160 x 120 in IFD1).
    EXPECT_EQ(info->jpegWidth, 320u);
    EXPECT_EQ(info->jpegHeight, 240u);
    // The range must lie inside the file before the next two checks index into it; they look for
    // FF D8, the marker that starts a JPEG.
    ASSERT_LE(info->jpegOffset + info->jpegLength, bytes.size());
    EXPECT_EQ(bytes[info->jpegOffset], 0xff);
    EXPECT_EQ(bytes[info->jpegOffset + 1], 0xd8);
    EXPECT_EQ(info->rawWidth, 160u);
    EXPECT_EQ(info->rawHeight, 120u);
    EXPECT_EQ(info->bitsPerSample, 14);
    // Samples of 14 bits take two whole bytes each here: 160 x 120 x 2 = 38400 bytes, hence the 2
    // bytes per pixel below.
    EXPECT_EQ(info->rawLength, 160u * 120u * 2u);
    EXPECT_EQ(info->rawBytesPerPixel, 2u);
}

// Both pictures hold 20000 pixels, so neither is larger. Their sides are swapped so that the width
// shows which one was kept, and the length ties it to the preview's bytes.
TEST(SyntheticArwReader, EqualJpegsKeepTheFirstMet) {
    test::ArwOptions options;
    options.preview = test::testJpeg(200, 100, 1);
    options.thumbnail = test::testJpeg(100, 200, 2);
    const auto bytes = test::makeSyntheticArw(options);
    const auto info = parse(bytes);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->jpegWidth, 200u);
    EXPECT_EQ(info->jpegLength, options.preview.size());
}

// One CFA IFD with the given strip layout; the strip is a blob of `bytes`.
std::vector<std::uint8_t> cfaFile(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                                  std::uint16_t compression, std::uint32_t stripBytes) {
    // The model and a small JPEG are there because a file without either is refused. With them in
    // place, the strip's own tags decide the outcome.
    TiffBuilder t;
    const int ifd0 = t.addIfd();
    t.addAscii(ifd0, 272, "ILCE-7M3");
    t.addBlobOffset(ifd0, 513, t.addBlob(test::testJpeg(16, 16)), 514);
    t.addLong(ifd0, 256, width);
    t.addLong(ifd0, 257, height);
    t.addShort(ifd0, 258, bits);
    t.addShort(ifd0, 259, compression);
    // 32803 is the TIFF photometric value for a colour filter array, which marks this IFD as the
    // one with the RAW data.
    t.addShort(ifd0, 262, 32803);
    t.addBlobOffset(ifd0, 273, t.addBlob(std::vector<std::uint8_t>(stripBytes)), 279);
    return t.build();
}

// The picture has 64 x 40 = 2560 pixels. Compression 32767 gives one byte per pixel only for 12 or
// 14 bits and exactly 2560 bytes; one byte more gives 0. Compression 1 gives two for 14 or 16 bits
// and at least 5120 bytes: 5128 pass, 5119 do not.
TEST(SyntheticArwReader, StripLayoutsFromATable) {
    struct Case {
        std::uint16_t bits;
        std::uint16_t compression;
        std::uint32_t stripBytes;
        // 0 stands for a strip layout the parser does not recognise. That is no error: the parse
        // still succeeds and reports the other facts.
        std::uint32_t expected;
    } const cases[] = {
        {12, 32767, 64 * 40, 1},     {14, 32767, 64 * 40, 1},     {13, 32767, 64 * 40, 0},
        {12, 32767, 64 * 40 + 1, 0}, {14, 1, 2 * 64 * 40, 2},     {16, 1, 2 * 64 * 40 + 8, 2},
        {13, 1, 2 * 64 * 40, 0},     {14, 1, 2 * 64 * 40 - 1, 0}, {14, 7, 2 * 64 * 40, 0},
    };
    for (const auto& c : cases) {
        const auto info = parse(cfaFile(64, 40, c.bits, c.compression, c.stripBytes));
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->rawBytesPerPixel, c.expected)
            << c.bits << " bits, compression " << c.compression << ", " << c.stripBytes;
    }
}

// Offsets in the messages follow from the TIFF layout: the header takes 8 bytes, so IFD0 starts at
// 8 and, after its 2-byte count, its first entry at 10. Entries take 12 bytes and the next-IFD
// offset 4, so the payload behind a single-entry IFD starts at 26. Many of these files also lack a
// model or a JPEG, yet the structural error is the one expected: it must be reported before those
// final checks.
TEST(SyntheticArwReader, BoundsAndCycleRefusalsFromATable) {
    struct Case {
        const char* name;
        // Returns the file and the expected message without the common prefix, which the loop at
        // the end adds. Files are built only when their turn comes.
        std::function<std::pair<std::vector<std::uint8_t>, std::string>()> make;
    };
    const auto jpeg = test::testJpeg(16, 16);
    const std::vector<Case> cases = {
        {"short file",
         [] {
             return std::pair{std::vector<std::uint8_t>{'I', 'I', 42, 0},
                              std::string("short or null file view")};
         }},
        {"byte order",
         [] {
             return std::pair{std::vector<std::uint8_t>{'I', 'M', 42, 0, 8, 0, 0, 0},
                              std::string("invalid byte order")};
         }},
        {"magic",
         [] {
             // The magic is 43 in big-endian order, so this also shows that the byte order mark is
             // honoured before the magic is compared.
             return std::pair{std::vector<std::uint8_t>{'M', 'M', 0, 43, 0, 0, 0, 8},
                              std::string("invalid TIFF magic")};
         }},
        {"no first IFD",
         [] {
             return std::pair{std::vector<std::uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0},
                              std::string("missing first IFD")};
         }},
        {"next IFD back to IFD0",
         [] {
             TiffBuilder t;
             const int a = t.addIfd();
             t.addAscii(a, 272, "ILCE-7M3");
             t.setNext(a, a);
             return std::pair{t.build(), "cyclic or repeated IFD reference" + hex(8)};
         }},
        {"SubIFD back to IFD0",
         [] {
             TiffBuilder t;
             const int a = t.addIfd();
             const int b = t.addIfd();
             t.addIfdPointer(a, 330, b);
             t.addIfdPointer(b, 330, a);
             return std::pair{t.build(), "cyclic or repeated IFD reference" + hex(8)};
         }},
        {"IFD outside file",
         [] {
             // The first IFD offset reads 0x1000 in little-endian order, far behind the 8 bytes of
             // this file.
             auto bytes = std::vector<std::uint8_t>{'I', 'I', 42, 0, 0x00, 0x10, 0, 0};
             return std::pair{bytes, "IFD outside file" + hex(0x1000)};
         }},
        {"excessive entries",
         [] {
             // The count bytes 01 02 read as 0x0201 = 513 entries. None of them is present, but
             // the count is expected to be refused before the missing entries are noticed.
             auto bytes = std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 0x01, 0x02};
             return std::pair{bytes, "excessive IFD entry count" + hex(8)};
         }},
        {"truncated IFD",
         [] {
             auto bytes = std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
             // Two entries need a 2-byte count, 24 bytes and a 4-byte next offset. Only 3 of those
             // last 4 bytes are there, so the IFD is one byte short.
             bytes.resize(8 + 2 + 24 + 3);
             return std::pair{bytes, "truncated IFD" + hex(8)};
         }},
        {"tag type 14",
         [] {
             TiffBuilder t;
             t.add(t.addIfd(), 272, 14, 1, {0, 0, 0, 0});
             return std::pair{t.build(), "unsupported tag type" + hex(10)};
         }},
        {"payload outside file",
         [] {
             TiffBuilder t;
             // A hundred 4-byte values do not fit in the entry, so its last four bytes are an
             // offset, here 0x10000000, which lies outside the file.
             t.add(t.addIfd(), 273, TiffBuilder::Long, 100, {0, 0, 0, 0x10});
             return std::pair{t.build(), "tag payload outside file" + hex(10)};
         }},
        {"SubIFD type",
         [] {
             TiffBuilder t;
             // The value 8 would be a possible offset; it is the SHORT type that is refused.
             t.addShort(t.addIfd(), 330, 8);
             return std::pair{t.build(), "invalid SubIFD type" + hex(10)};
         }},
        {"SubIFD count",
         [] {
             TiffBuilder t;
             // One more than the 16 offsets per tag that the case with pending IFDs below gets
             // through with.
             t.addLongs(t.addIfd(), 330, std::vector<std::uint32_t>(17, 8));
             return std::pair{t.build(), "excessive SubIFD count" + hex(10)};
         }},
        {"EXIF pointer",
         [] {
             TiffBuilder t;
             t.addAscii(t.addIfd(), 34665, "x");
             return std::pair{t.build(), "invalid EXIF IFD pointer" + hex(10)};
         }},
        {"ASCII too long",
         [] {
             TiffBuilder t;
             t.addAscii(t.addIfd(), 272, std::string(128, 'x'));
             auto bytes = t.build();
             // This offset, 26, is that of the text, not of its entry at 10.
             return std::pair{bytes, "invalid ASCII tag" + hex(8 + 2 + 12 + 4)};
         }},
        {"ASCII unterminated",
         [] {
             TiffBuilder t;
             // The count covers just the eight letters, with no closing zero byte, so the right
             // model name alone is not enough.
             t.add(t.addIfd(), 272, TiffBuilder::Ascii, 8,
                   {'I', 'L', 'C', 'E', '-', '7', 'M', '3'});
             return std::pair{t.build(), "unterminated ASCII tag" + hex(8 + 2 + 12 + 4)};
         }},
        {"65 chained IFDs",
         [] {
             TiffBuilder t;
             int previous = t.addIfd();
             // 64 more IFDs after the first make 65 in one chain. Each is new, so the cycle check
             // cannot be what ends the walk.
             for (int i = 0; i < 64; ++i) {
                 const int next = t.addIfd();
                 t.setNext(previous, next);
                 previous = next;
             }
             return std::pair{t.build(), std::string("too many IFDs")};
         }},
        {"65 pending IFDs",
         [] {
             TiffBuilder t;
             const int a = t.addIfd();
             const int b = t.addIfd();
             for (int i = 0; i < 5; ++i) {
                 std::vector<std::uint8_t> offsets;
                 for (int k = 0; k < 16; ++k) {
                     // 74, the first byte after an IFD0 with five entries. All 5 x 16 = 80
                     // references name this one offset, yet the expected error is about their
                     // number, so they must be counted before a repeat is noticed.
                     t.put32(offsets, 8 + 2 + 5 * 12 + 4);
                 }
                 t.add(a, 330, TiffBuilder::Long, 16, offsets);
             }
             t.addAscii(b, 272, "x");
             return std::pair{t.build(), std::string("too many IFD references")};
         }},
        {"JPEG offset type",
         [] {
             TiffBuilder t;
             t.addAscii(t.addIfd(), 513, "x");
             return std::pair{t.build(), "invalid JPEG offset tag" + hex(10)};
         }},
        {"JPEG length type",
         [] {
             TiffBuilder t;
             t.addAscii(t.addIfd(), 514, "x");
             return std::pair{t.build(), "invalid JPEG length tag" + hex(10)};
         }},
        {"JPEG offset alone",
         [] {
             TiffBuilder t;
             t.addLong(t.addIfd(), 513, 8);
             return std::pair{t.build(), "incomplete JPEG tags" + hex(8)};
         }},
        {"JPEG that is not one",
         [] {
             TiffBuilder t;
             const int a = t.addIfd();
             const int blob = t.addBlob(std::vector<std::uint8_t>(64, 0x55));
             t.addBlobOffset(a, 513, blob, 514);
             auto bytes = t.build();
             // The message names the place of the supposed JPEG, not of the IFD that points to it.
             return std::pair{bytes, "invalid embedded JPEG" + hex(t.blobOffset(blob))};
         }},
        {"JPEG range past the end",
         [] {
             TiffBuilder t;
             const int a = t.addIfd();
             t.addLong(a, 513, 8);
             t.addLong(a, 514, 100000);
             // 8 is the JPEG offset given above; it only happens to equal the offset of IFD0.
             return std::pair{t.build(), "invalid embedded JPEG" + hex(8)};
         }},
        {"EXIF dimensions",
         [] {
             TiffBuilder t;
             const int a = t.addIfd();
             // One side out of range is enough: the height of 100 is fine.
             t.addLong(a, 40962, 20001);
             t.addLong(a, 40963, 100);
             return std::pair{t.build(), "impossible EXIF dimensions" + hex(8)};
         }},
        {"RAW width 0",
         [] {
             return std::pair{cfaFile(0, 40, 14, 1, 100), "impossible RAW dimensions" + hex(8)};
         }},
        {"RAW height 20001",
         [] {
             return std::pair{cfaFile(10, 20001, 14, 1, 100), "impossible RAW dimensions" + hex(8)};
         }},
        {"RAW 17 bits",
         [] {
             return std::pair{cfaFile(10, 10, 17, 1, 200), "invalid RAW bit depth" + hex(8)};
         }},
        {"RAW strip empty",
         [] {
             return std::pair{cfaFile(10, 10, 14, 1, 0),
                              "RAW strip outside file or missing" + hex(8)};
         }},
        {"RAW strip outside",
         [] {
             TiffBuilder t;
             const int a = t.addIfd();
             t.addLong(a, 256, 10);
             t.addLong(a, 257, 10);
             t.addShort(a, 258, 14);
             t.addShort(a, 262, 32803);
             t.addLong(a, 273, 8);
             t.addLong(a, 279, 100000);
             return std::pair{t.build(), "RAW strip outside file or missing" + hex(8)};
         }},
        {"split strips",
         [] {
             TiffBuilder t;
             const int a = t.addIfd();
             t.addLong(a, 256, 2);
             t.addLong(a, 257, 2);
             t.addShort(a, 258, 16);
             t.addShort(a, 262, 32803);
             // Two strips of 4 bytes add up to the 8 bytes a 2 x 2 picture of 16 bits needs, and
             // both lie inside the file. They are still refused, as the RAW data must be a single
             // strip.
             t.addLongs(a, 273, {8, 10});
             t.addLongs(a, 279, {4, 4});
             return std::pair{t.build(), "RAW strip outside file or missing" + hex(8)};
         }},
        {"other camera",
         [] {
             test::ArwOptions options;
             // Everything else stays as in the file that parses, so only the model name can cause
             // the refusal.
             options.model = "ILCE-7RM3";
             return std::pair{test::makeSyntheticArw(options),
                              std::string("camera is not Sony ILCE-7M3")};
         }},
        {"no CFA",
         [jpeg] {
             TiffBuilder t;
             const int a = t.addIfd();
             t.addAscii(a, 272, "ILCE-7M3");
             t.addBlobOffset(a, 513, t.addBlob(jpeg), 514);
             return std::pair{t.build(), std::string("no CFA RAW payload")};
         }},
        {"no JPEG",
         [] {
             TiffBuilder t;
             const int a = t.addIfd();
             t.addAscii(a, 272, "ILCE-7M3");
             t.addLong(a, 256, 2);
             t.addLong(a, 257, 2);
             t.addShort(a, 258, 16);
             t.addShort(a, 262, 32803);
             // Eight bytes are exactly 2 x 2 pixels of 16 bits, so the RAW part is valid and only
             // the JPEG is lacking.
             t.addBlobOffset(a, 273, t.addBlob(std::vector<std::uint8_t>(8)), 279);
             return std::pair{t.build(), std::string("no embedded JPEG preview")};
         }},
    };
    for (const auto& c : cases) {
        const auto [bytes, message] = c.make();
        const auto info = parse(bytes);
        // Ends the whole test at the first file that parses, since there would be no error text to
        // compare.
        ASSERT_FALSE(info) << c.name;
        EXPECT_EQ(info.error(), "ARW TIFF: " + message) << c.name;
    }
    // A null view.
    EXPECT_EQ(parseA7M3(FileView{}).error(), "ARW TIFF: short or null file view");
}

TEST(SonyFocusLocation, NormalisesByFlip) {
    // Picture width and height, then the focus point's x and y. The added half in u and v aims at
    // the middle of the pixel: u = 3000.5 / 6000, about 0.50008, and v = 1000.5 / 4000 = 0.250125.
    const std::array<std::uint16_t, 4> location{6000, 4000, 3000, 1000};
    const double u = 3000.5 / 6000;
    const double v = 1000.5 / 4000;
    // Flip 3 is a half turn, 5 a quarter turn anticlockwise and 6 one clockwise: for 6 the point
    // lands at x = 1 - v = 0.749875 and y = u. The other nonzero values give no point.
    struct Case {
        int flip;
        std::optional<std::pair<double, double>> expected;
    } const cases[] = {
        {0, std::pair{u, v}},     {3, std::pair{1 - u, 1 - v}},
        {5, std::pair{v, 1 - u}}, {6, std::pair{1 - v, u}},
        {1, std::nullopt},        {2, std::nullopt},
        {4, std::nullopt},        {7, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto point = normalizeSonyFocusLocation(location, c.flip);
        // Both must agree on having a point before the lines below read the expected one.
        ASSERT_EQ(point.has_value(), c.expected.has_value()) << c.flip;
        if (point) {
            EXPECT_DOUBLE_EQ(point->x, c.expected->first) << c.flip;
            EXPECT_DOUBLE_EQ(point->y, c.expected->second) << c.flip;
        }
    }
}

// A zero in any of the four numbers gives no point, and neither does a coordinate equal to its
// side: with a width of 6000 the last column is 5999. Flip 0 is known to work from the test above,
// so the location alone is what is refused.
TEST(SonyFocusLocation, EmptyOrOutsideLocationsGiveNoPoint) {
    const std::array<std::uint16_t, 4> cases[] = {
        {0, 4000, 3000, 1000}, {6000, 0, 3000, 1000},    {6000, 4000, 0, 1000},
        {6000, 4000, 3000, 0}, {6000, 4000, 6000, 1000}, {6000, 4000, 3000, 4000},
    };
    for (const auto& location : cases) {
        EXPECT_FALSE(normalizeSonyFocusLocation(location, 0).has_value())
            << location[0] << " " << location[1] << " " << location[2] << " " << location[3];
    }
}

} // namespace
} // namespace zorvik
