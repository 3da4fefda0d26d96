// The program's own decoders against the crafted files of the native
// library's table test (tests/bridge/e2e/analysis/CraftedInputExportsTest):
// the full JPEG decode, the thumbnail decode (JPEG, and a RAW file's embedded
// preview) and the RAW file developed for the canvas. Each gives nothing at
// once for a file it must not show, or shows only the sound part of it (a
// RAW file's dark preview), within a few megabytes. Once the scan bomb held
// them for seconds before showing its flat picture, and the RAW files
// without their sensor data developed into full-size frames.
#include "ZorvikApp/Engine/NativePhotoImages.h"
#include "ZorvikApp/Images/FullJpegDecoder.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "tests/support/AssetReadFixture.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace crafted_input_decoders_test {

using namespace zorvik;
using app::NativeFocusRequest;
using app::SourceInput;
using Clock = std::chrono::steady_clock;

// Hang guard and memory bound (the benchmark measures the time).
constexpr auto kGivesUp = std::chrono::seconds(10);
constexpr std::int64_t kMemoryMiB = 200;

struct Decoder {
    const char* name;
    // Whether it produced a picture of the file.
    std::function<bool(const SourceInput&)> produces;
};

const Decoder kDecoders[] = {
    {"full JPEG decode",
     [](const SourceInput& input) {
         const auto image = app::FullJpegDecoder::decode(input.data().bytes, 1);
         return image && !image->isNull();
     }},
    {"thumbnail",
     [](const SourceInput& input) {
         return app::ThumbnailDecoder::decode(input, 512) != nullptr;
     }},
    {"RAW development",
     [](const SourceInput& input) {
         return app::EngineBridge::rawDisplayBitmap(input).has_value();
     }},
};

struct Case {
    const char* name;
    const char* fileName;
    std::vector<std::uint8_t> bytes;
    // What each decoder of kDecoders produces.
    bool produces[3];
};

class CraftedInputDecoders : public ::testing::Test {
protected:
    void run(const Case& c, std::chrono::milliseconds givesUp = kGivesUp) {
        const auto file = dir_.write(c.fileName, c.bytes.data(), c.bytes.size());
        const auto input = SourceInput::freeze(AssetReadLease::open(test::assetReadRequest(file)),
                                               *NativeFocusRequest::make(), false);
        for (std::size_t d = 0; d < std::size(kDecoders); ++d) {
            SCOPED_TRACE(std::string(c.name) + " / " + kDecoders[d].name);
            std::ofstream("/proc/self/clear_refs") << "5";
            const std::int64_t before = zorvik::test::processStatusKiB("VmRSS:");
            const auto start = Clock::now();
            EXPECT_EQ(kDecoders[d].produces(*input), c.produces[d]);
            EXPECT_LT(Clock::now() - start, givesUp);
            EXPECT_LT((zorvik::test::processStatusKiB("VmHWM:") - before) / 1024, kMemoryMiB);
        }
    }

    const test::TempDirectory dir_;
};

// Only the dark preview of each is shown.
TEST_F(CraftedInputDecoders, RawFilesWithoutTheirSensorData) {
    run({"sensor-size bomb", "P0003.ARW", test::sensorSizeBomb(), {false, true, false}});
    run({"no sensor data", "P0004.ARW", test::rawWithoutSensorData(), {false, true, false}});
}

// Needs a scan limit and a stop in every JPEG decode.
TEST_F(CraftedInputDecoders, ProgressiveScanBombs) {
    const auto bomb = test::progressiveScanBomb(4096, 3072, 2000);
    run({"scan bomb", "P0001.jpg", bomb, {false, false, false}});
    run({"RAW preview scan bomb", "P0002.ARW", test::rawWithPreview(bomb), {false, false, true}});
}

// Within the scan limit, it held each decoder for seconds: needs every JPEG
// decode bounded by its file's size before it allocates anything. Held to a
// second.
TEST_F(CraftedInputDecoders, AProgressiveJpegOfAsManyScansAsAllowedOverAHugePicture) {
    run({"500 scans of 10000 x 9990 pixels",
         "P0005.jpg",
         test::scanLimitBomb(),
         {false, false, false}},
        std::chrono::seconds(1));
}

} // namespace crafted_input_decoders_test
