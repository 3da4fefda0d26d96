// The size at which the optical analyses decode a photo: full size for what
// cameras write, a DCT scale for a file far too small for the picture it
// claims. A 198 KB progressive JPEG of 10000 x 9990 pixels once took the
// analyses 7.6-16 s and 586 MB a call at full size, where `djpeg -scale 1/8`
// took 2.9-4.1 s and 192 MB (bench/e2e/CraftedInputBench measures both).
#include "native/core/io/optical_native/jpeg_adapter.h"
#include "native/core/jpeg/analysis_decode_scale.h"
#include "native/core/jpeg/decode_memory_budget.h"
#include "tests/support/ScanBombJpeg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

// The start of a JPEG up to its frame header (`marker`, 8-bit, `components`
// of 1x1 sampling), then zeros to `fileBytes`: all the side's choice reads.
std::vector<std::uint8_t> framedBytes(std::uint8_t marker, std::uint16_t width,
                                      std::uint16_t height, std::uint8_t components,
                                      std::size_t fileBytes) {
    std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, marker};
    const std::size_t length = 8 + 3 * std::size_t{components};
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 8,
                  static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                  static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
                  components});
    for (std::uint8_t c = 1; c <= components; ++c) {
        bytes.insert(bytes.end(), {c, 0x11, 0});
    }
    bytes.resize(std::max(bytes.size(), fileBytes), 0);
    return bytes;
}

TEST(AnalysisDecodeScale, FullSizeForPhotosAScaleForFilesTooSmallForTheirPicture) {
    constexpr std::uint8_t kBaseline = 0xC0;
    constexpr std::uint8_t kProgressive = 0xC2;
    // A progressive export of `components` colours at `perBlock` bytes per
    // 64 pixels.
    const auto exportAt = [](std::uint16_t width, std::uint16_t height, std::uint8_t components,
                             double perBlock) {
        const double pixels = static_cast<double>(width) * height;
        return framedBytes(kProgressive, width, height, components,
                           static_cast<std::size_t>(pixels / 64 * perBlock));
    };
    // The bytes of a 61 MP file at one byte per `pixels` pixels.
    const auto onePer = [](std::uint64_t pixels) {
        constexpr std::uint64_t k61 = std::uint64_t{9504} * 6336;
        return static_cast<std::size_t>((k61 + pixels - 1) / pixels);
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t eighths;
        std::uint32_t side; // 0: full size
    };
    const Case cases[] = {
        {"24 MP camera photo", framedBytes(kBaseline, 6000, 4000, 3, 9'000'000), 8, 0},
        {"24 MP progressive photo", framedBytes(kProgressive, 6000, 4000, 3, 7'000'000), 8, 0},
        {"61 MP camera photo", framedBytes(kProgressive, 9504, 6336, 3, 20'000'000), 8, 0},
        // Half a byte for each block of a 4:2:0 picture, as a camera's
        // standard tables code a black frame.
        {"61 MP black frame", framedBytes(kBaseline, 9504, 6336, 3, 950'000), 8, 0},
        // Dark frames with a small sharp subject, exported progressive with
        // optimised tables: 0.43-0.68 bytes per 64 pixels. Once analysed at
        // 5/8 and 6/8 of their size, which moved a portrait's focus point by
        // 1,370 pixels.
        {"61 MP dark export, 0.43 bytes per 64 pixels", exportAt(9504, 6336, 3, 0.43), 8, 0},
        {"61 MP portrait on black in 640 KB", framedBytes(kProgressive, 9504, 6336, 3, 640'000), 8,
         0},
        {"61 MP dark export, 0.68 bytes per 64 pixels", exportAt(6336, 9504, 3, 0.68), 8, 0},
        {"45 MP dark export, 0.43 bytes per 64 pixels", exportAt(8256, 5504, 3, 0.43), 8, 0},
        // The bound, 0.2 bytes per 64 pixels (a byte per 320).
        {"61 MP at a byte per 320 pixels", framedBytes(kProgressive, 9504, 6336, 3, onePer(320)), 8,
         0},
        {"61 MP at a byte less", framedBytes(kProgressive, 9504, 6336, 3, onePer(320) - 1), 5,
         5940},
        {"32 MP in a few bytes", framedBytes(kProgressive, 6928, 4618, 1, 10'000), 8, 0},
        // Grey progressive exports whose DC scan is not refined: 0.162-0.168
        // bytes per 64 pixels. Once analysed at a reduced scale, which moved
        // the focus point by 4-107 photo pixels.
        {"grey 61 MP export, 0.162 bytes per 64 pixels", exportAt(9504, 6336, 1, 0.162), 8, 0},
        {"grey 61 MP export, 0.168 bytes per 64 pixels", exportAt(6336, 9504, 1, 0.168), 8, 0},
        {"grey 45 MP export, 0.162 bytes per 64 pixels", exportAt(8256, 5504, 1, 0.162), 8, 0},
        // The grey bound, a byte per 432 pixels (0.148 bytes per 64).
        {"grey 61 MP at a byte per 432 pixels",
         framedBytes(kProgressive, 9504, 6336, 1, onePer(432)), 8, 0},
        {"grey 61 MP at a byte less", framedBytes(kProgressive, 9504, 6336, 1, onePer(432) - 1), 5,
         5940},
        // One bit a block, each a DC difference of 0, and empty AC scans:
        // 0.13 bytes per 64 pixels.
        {"grey 100 MP in 198 KB", framedBytes(kProgressive, 10000, 9990, 1, 198'000), 4, 5000},
        {"100 MP baseline in 198 KB", framedBytes(kBaseline, 10000, 9990, 1, 198'000), 4, 5000},
        {"45 MP black frame coded a bit a block", exportAt(8256, 5504, 1, 0.13), 6, 6192},
        // The same in colour, none of it subsampled, holds three bits for
        // 64 pixels: as many bytes as the darkest exports.
        {"colour 100 MP in 594 KB", framedBytes(kProgressive, 10000, 9990, 3, 594'000), 8, 0},
        {"100 MP in 1 MB", framedBytes(kProgressive, 10000, 9990, 3, 1'000'000), 8, 0},
        // No scale below the one that keeps the shorter side the analyses
        // need (at least 512 pixels).
        {"a strip of 65000 x 700", framedBytes(kProgressive, 65000, 700, 1, 10'000), 6, 48750},
        {"a strip of 65000 x 560", framedBytes(kProgressive, 65000, 560, 1, 10'000), 8, 0},
        {"a strip of 65000 x 500", framedBytes(kProgressive, 65000, 500, 1, 10'000), 8, 0},
        {"no frame", std::vector<std::uint8_t>(100'000, 0xFF), 8, 0},
    };
    for (const Case& c : cases) {
        const AnalysisDecodeScale scale = analysisDecodeScale(c.bytes);
        EXPECT_EQ(scale.eighths, c.eighths) << c.name;
        EXPECT_EQ(scale.side, c.side) << c.name;
    }
}

// The grey picture of one bit a block (a DC scan of differences 0) decodes
// for the analyses at half size, the decode admitted with its coefficients
// and that picture, not with a 300 MB full-size one.
TEST(AnalysisDecodeScale, TheAnalysesDecodeAFlat100MegapixelFileAtHalfSize) {
    const std::vector<std::uint8_t> flat = test::scanBombJpeg(0, 10000, 9990);
    ASSERT_LT(flat.size(), std::size_t{200'000});
    optical::JpegDecoder decoder(optical::JpegOptimization::CachedColorTable);
    const std::uint64_t peakBefore = DecodeMemoryBudget::process().peak();
    optical::JpegTimings decode;
    const OwnedImage image = decoder.loadBytes(flat, &decode, 0);
    EXPECT_EQ(image.width, 5000u);
    EXPECT_EQ(image.height, 4995u);
    // The decode says the scale and the photo's own size.
    EXPECT_EQ(decode.decodeEighths, 4u);
    EXPECT_EQ(decode.photoWidth, 10000u);
    EXPECT_EQ(decode.photoHeight, 9990u);
    // The coefficients of 1250 x 1249 blocks and the picture at half size,
    // counted from above (turbo_decoder.cpp's expected bytes).
    const std::uint64_t coefficients = std::uint64_t{1250} * 1250 * 128;
    const std::uint64_t picture = std::uint64_t{5000} * 4995 * 3;
    EXPECT_LE(DecodeMemoryBudget::process().peak(),
              std::max(peakBefore, coefficients + picture + (std::uint64_t{8} << 20)));
    ASSERT_EQ(image.pixels.size(), std::size_t{5000} * 4995 * 3);
    EXPECT_EQ(image.pixels.front(), 128);
    EXPECT_EQ(image.pixels.back(), 128);
}

} // namespace
} // namespace zorvik
