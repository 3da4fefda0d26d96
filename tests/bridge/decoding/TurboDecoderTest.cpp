/*
 * Checks the TurboJPEG decoder against djpeg byte for byte, then its choice of scale, its error
 * texts and the bilinear resize. Test JPEGs come from the fixture helpers, from cjpeg, from
 * TurboJPEG itself or from patching a frame header. The cjpeg and djpeg helpers pass data through
 * fixed file names in a temporary directory, so calls that share a directory must run one after
 * another. Both tools must be on the path of the shell.
 */
#include "native/core/jpeg/turbo_decoder.h"
#include "tests/bridge/decoding/ToolRunner.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace zorvik {
namespace {

using test::Ppm;

// `cjpeg` re-encodes pixels with options TurboJPEG 2.x cannot set (restart
// intervals).
std::vector<std::uint8_t> cjpeg(const test::TempDirectory& dir, int width, int height,
                                const std::string& options) {
    const auto pixels = test::makePhotoPixels(width, height, 7);
    // The binary PPM header ends with a single newline and the RGB bytes follow at once.
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<std::uint8_t> ppm(header.begin(), header.end());
    ppm.insert(ppm.end(), pixels.begin(), pixels.end());
    test::writeBytes(dir / "in.ppm", ppm);
    // A failed run is recorded but does not stop the helper, so the caller may then get an empty
    // vector.
    EXPECT_EQ(test::run("cjpeg " + options + " -outfile '" + (dir / "cjpeg.jpg").string() + "' '" +
                        (dir / "in.ppm").string() + "'"),
              0);
    return test::readBytes(dir / "cjpeg.jpg");
}

// Decodes with the reference tool. djpeg writes PPM for colour and PGM for gray, and readPnm turns
// both into RGB8.
Ppm djpeg(const test::TempDirectory& dir, const std::vector<std::uint8_t>& jpeg,
          const std::string& options) {
    test::writeBytes(dir / "ref.jpg", jpeg);
    EXPECT_EQ(test::run("djpeg " + options + " -outfile '" + (dir / "ref.pnm").string() + "' '" +
                        (dir / "ref.jpg").string() + "'"),
              0);
    return test::readPnm(dir / "ref.pnm");
}

TEST(TurboDecoder, DctScaledDecodesEqualDjpeg) {
    test::TempDirectory dir;
    test::JpegOptions progressive;
    progressive.width = 800;
    progressive.height = 600;
    progressive.progressive = true;
    test::JpegOptions subsampled444;
    subsampled444.width = 800;
    subsampled444.height = 600;
    subsampled444.subsampling = TJSAMP_444;
    test::JpegOptions gray;
    gray.width = 800;
    gray.height = 600;
    gray.grayscale = true;
    // In the cjpeg options, a plain restart number counts MCU rows and a number with B counts MCU
    // blocks, so 2B puts a marker after every two blocks.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
    } const cases[] = {
        {"baseline 4:2:0", test::testJpeg(800, 600)},
        {"progressive", test::makeJpeg(progressive)},
        {"4:4:4", test::makeJpeg(subsampled444)},
        {"gray", test::makeJpeg(gray)},
        {"restart markers", cjpeg(dir, 800, 600, "-restart 1")},
        {"progressive with restarts", cjpeg(dir, 800, 600, "-progressive -restart 2B")},
    };
    for (const auto& c : cases) {
        // A target of exactly 1/8 of the longer side: the DCT step alone.
        for (const auto& [target, scale] :
             {std::pair{100u, "1/8"}, std::pair{200u, "1/4"}, std::pair{800u, "1/1"}}) {
            // The longer side is 800, so a target of 200 asks for 1/4 and gives 200 x 150. No
            // resize follows that could make the pixels differ from djpeg's.
            const auto ours = decodeJpegTurbo(c.jpeg, target);
            ASSERT_TRUE(ours) << c.name << ": " << ours.error();
            const Ppm reference = djpeg(dir, c.jpeg, std::string("-scale ") + scale);
            // Sizes are checked first, since comparing the pixels means little when they differ.
            ASSERT_EQ(ours->width, static_cast<std::uint32_t>(reference.width)) << c.name;
            ASSERT_EQ(ours->height, static_cast<std::uint32_t>(reference.height)) << c.name;
            EXPECT_EQ(ours->pixels, reference.rgb) << c.name << " at " << scale;
        }
    }
}

TEST(TurboDecoder, PicksTheSmallestFactorThatReachesTheTargetThenResizes) {
    // The longer side at 1/8 is 6000 / 8 = 750, still at least 512, so the smallest factor is
    // enough. The height then follows the source ratio: 4000 * 512 / 6000 = 341.3, expected as
    // 341.
    const auto jpeg = test::testJpeg(6000, 4000);
    const auto preview = decodeJpegTurbo(jpeg, 512);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->width, 512u); // 1/8 gives 750 x 500, then bilinear
    EXPECT_EQ(preview->height, 341u);
    EXPECT_EQ(preview->stride, 512u * 3);

    // A target of 0 asks for the full size.
    const auto full = decodeJpegTurbo(test::testJpeg(400, 300), 0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 400u);
    EXPECT_EQ(full->height, 300u);

    // Never scaled up.
    const auto small = decodeJpegTurbo(test::testJpeg(40, 30), 512);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 40u);
}

// Turns a baseline JPEG into one that claims another coding mode or sample depth, leaving the scan
// as it was. That is enough for refusals made from the header.
std::vector<std::uint8_t> patchedFrame(std::uint8_t marker, std::uint8_t precision) {
    auto jpeg = test::testJpeg(64, 48);
    // The search starts after the two SOI bytes. From the 0xff of the marker, the marker code is
    // at offset 1, the segment length at 2 and 3, and the precision at 4.
    for (std::size_t i = 2; i + 4 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 1] = marker;
            jpeg[i + 4] = precision;
            return jpeg;
        }
    }
    ADD_FAILURE() << "no SOF0";
    return jpeg;
}

// Makes a small four-component JPEG, which the decoder must refuse by its color space.
std::vector<std::uint8_t> cmykJpeg() {
    std::vector<std::uint8_t> pixels(32 * 32 * 4, 90);
    tjhandle handle = tjInitCompress();
    // A null buffer makes TurboJPEG allocate the output, which must go back through tjFree once
    // the bytes are copied.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, pixels.data(), 32, 32 * 4, 32, TJPF_CMYK, &buffer, &size,
                          TJSAMP_444, 90, 0),
              0);
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return jpeg;
}

TEST(TurboDecoder, RefusalsNameTheirCause) {
    auto truncated = test::testJpeg(64, 48);
    // Half the file still holds the headers, so the failure comes while the pixels are
    // decompressed.
    truncated.resize(truncated.size() / 2);
    // Start and end markers with no frame between them, so no dimensions are ever given.
    const std::vector<std::uint8_t> headerless = {0xff, 0xd8, 0xff, 0xd9};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        std::string message; // a prefix of the expected message
    } const cases[] = {
        {"no SOI", {0x00, 0xd8, 0xff, 0xd9}, "missing JPEG start marker"},
        {"12-bit", patchedFrame(0xc1, 12), "only 8-bit JPEG samples are supported"},
        {"lossless", patchedFrame(0xc3, 8), "lossless JPEG mode is unsupported"},
        {"CMYK", cmykJpeg(), "unsupported JPEG color space"},
        {"no frame", headerless, "source dimensions exceed 100 megapixel safety limit"},
        {"truncated scan", truncated, "decompress pixels: "},
    };
    for (const auto& c : cases) {
        const auto result = decodeJpegTurbo(c.jpeg, 0);
        ASSERT_FALSE(result) << c.name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(result.error().rfind("JPEG turbo decode: " + c.message, 0), 0u)
            << c.name << ": " << result.error();
    }
    // A scan cut short is named by libjpeg's own warning, which the program
    // reads to say that the file is incomplete.
    EXPECT_EQ(decodeJpegTurbo(truncated, 0).error(),
              "JPEG turbo decode: decompress pixels: Premature end of JPEG file");
    // 2147483648 is one more than a signed 32-bit int can hold.
    const auto huge = decodeJpegTurbo(test::testJpeg(16, 16), 1u << 31);
    EXPECT_EQ(huge.error(), "JPEG turbo decode: unsupported requested dimension");
}

TEST(TurboDecoder, BilinearResizeAlignsPixelCentres) {
    // With a single source pixel every neighbour is that pixel, so enlarging must repeat it
    // exactly.
    OwnedImage one = OwnedImage::packed(1, 1);
    one.pixels = {10, 20, 30};
    const auto repeated = resizeBilinear(one, 3, 3);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(repeated.pixels[i * 3], 10);
        EXPECT_EQ(repeated.pixels[i * 3 + 2], 30);
    }
    OwnedImage pair = OwnedImage::packed(2, 1);
    pair.pixels = {0, 0, 0, 255, 255, 255};
    // Output x samples the source at (x + 0.5) * 2 / 4 - 0.5, giving -0.25, 0.25, 0.75 and 1.25.
    // The outer two clamp to the edge pixels; the inner two give 63.75 and 191.25, rounded to 64
    // and 191.
    const auto wide = resizeBilinear(pair, 4, 1);
    EXPECT_EQ(wide.pixels[0], 0);
    EXPECT_EQ(wide.pixels[3], 64);
    EXPECT_EQ(wide.pixels[6], 191);
    EXPECT_EQ(wide.pixels[9], 255);
    // A zero side gives an image without pixels.
    EXPECT_TRUE(resizeBilinear(pair, 0, 3).pixels.empty());
}

} // namespace
} // namespace zorvik
