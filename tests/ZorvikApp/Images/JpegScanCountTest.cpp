// A JPEG repeating one scan thousands of times held Qt's reader and
// TurboJPEG, which cannot be stopped, for tens of seconds per thumbnail and
// full image. The image services count the scans first and refuse such a
// file at once; camera JPEGs, progressive ones included, decode as before.
#include "ZorvikApp/Images/JpegScanCount.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "tests/support/AssetReadFixture.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/ScanBombJpeg.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>

namespace jpeg_scan_count_test {

using namespace zorvik;
using app::NativeFocusRequest;
using app::SourceInput;
namespace JpegScanCount = app::JpegScanCount;
using Clock = std::chrono::steady_clock;

// Far above what a refusal takes, far below the decodes of 20,000 scans
// without it (tens of seconds).
constexpr auto kGuard = std::chrono::seconds(5);

std::vector<std::uint8_t> progressiveJpeg() {
    test::JpegOptions options;
    options.width = 320;
    options.height = 240;
    options.progressive = true;
    return test::makeJpeg(options);
}

TEST(JpegScanCount, CountsTheScansADecoderMeets) {
    const auto camera = progressiveJpeg();
    // The first 20 repeats of 40, without the end of the image.
    const std::size_t header = test::scanBombJpeg(0, 64, 48).size() - 2;
    const std::size_t repeat = test::scanBombJpeg(1, 64, 48).size() - 2 - header;
    auto cut = test::scanBombJpeg(40, 64, 48);
    cut.resize(header + 20 * repeat);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        int scans;
    } const cases[] = {
        {"baseline", test::testJpeg(64, 48), 1},
        {"camera progressive", camera, JpegScanCount::scans(camera)},
        {"repeated scans under the limit", test::scanBombJpeg(498, 64, 48), 499},
        {"repeated scans over the limit", test::scanBombJpeg(20'000, 64, 48), 501},
        {"cut short", cut, 21},
        {"not a JPEG", {'n', 'o', 't'}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JpegScanCount::scans(c.jpeg), c.scans) << c.name;
        EXPECT_EQ(JpegScanCount::tooMany(c.jpeg), c.scans > JpegScanCount::maximumScans) << c.name;
    }
    // libjpeg's standard progression: more than one scan, far below the
    // limit.
    EXPECT_GT(JpegScanCount::scans(camera), 1);
    EXPECT_LT(JpegScanCount::scans(camera), 20);
}

// A file may ask for one block per bit of it, and for its scans to walk
// scanBlocksPerBit blocks per bit beyond a small allowance: the bounds hold
// to the byte, and camera-like files, small pictures of many scans and the
// standard number of scans of a huge flat picture stay far inside them.
TEST(JpegScanCount, AFileMayAskForTheBlocksAndScansItsSizeCanHold) {
    using Verdict = JpegScanCount::Verdict;
    const std::size_t allowed = test::scanBombBytesAllowed(
        499, 4096, 3072, JpegScanCount::scanBlocksPerBit, JpegScanCount::freeScanBlocks);
    // A DC scan of one bit a block, and no more: the least the picture's
    // blocks can take.
    const auto dcOnly = test::scanBombJpeg(0, 10000, 9990);
    auto cut = dcOnly;
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        Verdict verdict;
    } const cases[] = {
        {"baseline", test::testJpeg(640, 480), Verdict::decodable},
        {"progressive", progressiveJpeg(), Verdict::decodable},
        {"500 scans of a small picture", test::scanBombJpeg(499, 64, 48), Verdict::decodable},
        {"six scans of a flat 10000 x 9990 picture", test::scanBombJpeg(5, 10000, 9990),
         Verdict::decodable},
        {"one bit a block", dcOnly, Verdict::decodable},
        {"fewer bits than blocks", cut, Verdict::pictureBeyondFileSize},
        {"500 scans of a 10000 x 9990 picture", test::scanLimitBomb(),
         Verdict::scansBeyondFileSize},
        {"500 scans in as many bytes as they may walk",
         test::scanBombJpeg(499, 4096, 3072, allowed), Verdict::decodable},
        {"500 scans in a byte less", test::scanBombJpeg(499, 4096, 3072, allowed - 1),
         Verdict::scansBeyondFileSize},
        {"20,000 scans", test::scanBombJpeg(20'000), Verdict::tooManyScans},
        {"not a JPEG", {'n', 'o', 't'}, Verdict::decodable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JpegScanCount::verdict(c.jpeg), c.verdict) << c.name;
    }
}

class ScanBombFiles : public ::testing::Test {
protected:
    std::shared_ptr<const SourceInput> freeze(const char* name,
                                              const std::vector<std::uint8_t>& bytes) {
        const auto file = dir.write(name, bytes.data(), bytes.size());
        return SourceInput::freeze(AssetReadLease::open(test::assetReadRequest(file)),
                                   *NativeFocusRequest::make(), false);
    }

    const test::TempDirectory dir;
};

TEST_F(ScanBombFiles, ThumbnailsAndFullImagesRefuseThemAtOnce) {
    const auto bomb = freeze("bomb.jpg", test::scanBombJpeg(20'000));
    const auto start = Clock::now();
    EXPECT_EQ(app::ThumbnailDecoder::decode(*bomb, 256), nullptr);
    EXPECT_EQ(app::FullImageService::decode(*bomb), nullptr);
    EXPECT_LT(Clock::now() - start, kGuard);

    const auto camera = freeze("camera.jpg", progressiveJpeg());
    const auto thumbnail = app::ThumbnailDecoder::decode(*camera, 256);
    ASSERT_NE(thumbnail, nullptr);
    const auto full = app::FullImageService::decode(*camera);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(full->bitmap, nullptr);
}

} // namespace jpeg_scan_count_test
