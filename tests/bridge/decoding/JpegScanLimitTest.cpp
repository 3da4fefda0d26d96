// Every JPEG decode of the native library refuses a progressive JPEG that
// repeats a scan past the scan limit (each repeat walks the whole picture
// again: 20,000 scans of a 300 KB file held decodes for tens of seconds),
// and stops when asked while it decodes, plain JPEG files and RAW previews
// alike.
#include "native/core/io/optical_native/jpeg_adapter.h"
#include "native/core/io/optical_native/raw_af_photo.h"
#include "native/core/jpeg/guarded_jpeg_decompress.h"
#include "native/core/jpeg/jpeg_decoder.h"
#include "native/core/jpeg/turbo_decoder.h"
#include "native/optical/decoded_sources.h"
#include "tests/bridge/decoding/ToolRunner.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/ScanBombJpeg.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace zorvik {
namespace jpeg_scan_limit_test {

using Clock = std::chrono::steady_clock;

// Far above what a refusal or a stop takes (milliseconds, also on a loaded
// machine), below what the decodes took before they had a limit and a stop
// (seconds to minutes); the failures' words tell those apart anyway.
constexpr auto kGuard = std::chrono::seconds(5);

// One decode path of JPEG bytes. A RAW file's preview takes the same
// decoders once LibRaw has handed it over.
struct DecodePath {
    const char* name;
    // Returns the failure message, or "" when the decode succeeded.
    std::function<std::string(const std::vector<std::uint8_t>&, FileReadCancellation)> decode;
};

template <class T>
std::string failureOf(const Result<T>& result) {
    return result ? std::string() : result.error();
}

std::string thrownBy(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return {};
}

std::vector<DecodePath> decodePaths() {
    return {
        {"preview decode (TurboJPEG scale)",
         [](const auto& jpeg, FileReadCancellation stop) {
             return failureOf(decodeJpegTurbo(jpeg, 512, stop));
         }},
        {"upright sRGB decode",
         [](const auto& jpeg, FileReadCancellation stop) {
             return failureOf(decodeJpeg(jpeg, 512, stop));
         }},
        {"full-size analysis decode",
         [](const auto& jpeg, FileReadCancellation stop) {
             return thrownBy([&] {
                 optical::JpegDecoder decoder(optical::JpegOptimization::CachedColorTable);
                 (void)decoder.loadBytes(jpeg, nullptr, 0, stop);
             });
         }},
        {"analysis decode of a JPEG file",
         [](const auto& jpeg, FileReadCancellation stop) {
             test::TempDirectory dir;
             test::writeBytes(dir / "bomb.jpg", jpeg);
             return thrownBy([&] {
                 rawaf::PhotoDecoder decoder(optical::JpegOptimization::Baseline);
                 (void)decoder.load((dir / "bomb.jpg").string(), nullptr, stop);
             });
         }},
    };
}

TEST(JpegScanLimit, EveryDecodeRefusesAJpegOfTooManyScansAtOnce) {
    const auto bomb = test::scanBombJpeg(20'000);
    const auto underLimit = test::scanBombJpeg(kMaxJpegScans - 5, 256, 192);
    test::JpegOptions progressive;
    progressive.width = 320;
    progressive.height = 240;
    progressive.progressive = true;
    const auto camera = test::makeJpeg(progressive);
    for (const DecodePath& path : decodePaths()) {
        const auto start = Clock::now();
        const std::string failure = path.decode(bomb, {});
        EXPECT_LT(Clock::now() - start, kGuard) << path.name;
        EXPECT_TRUE(failure.ends_with(kTooManyJpegScans)) << path.name << ": " << failure;
        EXPECT_EQ(path.decode(underLimit, {}), "") << path.name;
        EXPECT_EQ(path.decode(camera, {}), "") << path.name;
    }
}

bool stopProbe(void* context) {
    return static_cast<std::atomic<bool>*>(context)->load();
}

// A picture of 4096 x 3072 pixels repeating its scan just under the limit
// takes a second or more to decode; a stop 100 ms in ends it within a moment
// (without the stop, each decode succeeds).
TEST(JpegScanLimit, AStopEndsEveryDecodeWhileItRuns) {
    const auto slow = test::scanBombJpeg(kMaxJpegScans - 1, 4096, 3072);
    for (const DecodePath& path : decodePaths()) {
        std::atomic<bool> stop{false};
        Clock::time_point stopped;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stopped = Clock::now();
            stop = true;
        });
        const std::string failure = path.decode(slow, FileReadCancellation{&stopProbe, &stop});
        const auto returned = Clock::now();
        stopper.join();
        EXPECT_LT(returned - stopped, kGuard) << path.name;
        EXPECT_EQ(failure, kJpegDecodeCancelled) << path.name;
    }
}

// A stop already requested ends the decode before its first scan.
TEST(JpegScanLimit, AStopRequestedBeforehandDecodesNothing) {
    const auto jpeg = test::testJpeg(640, 480);
    std::atomic<bool> stop{true};
    EXPECT_EQ(failureOf(decodeJpegTurbo(jpeg, 0, FileReadCancellation{&stopProbe, &stop})),
              kJpegDecodeCancelled);
    EXPECT_EQ(failureOf(decodeJpegTurbo(jpeg, 0)), "");
}

// The analyses name the refused file, as they name a RAW file LibRaw could
// not read in time.
TEST(JpegScanLimit, TheAnalysesNameTheRefusedFile) {
    const std::string refused =
        "JPEG turbo decode: decompress pixels: " + std::string(kTooManyJpegScans);
    EXPECT_EQ(optical::namingFile(refused, "/card/DSC1.JPG"),
              "photo has too many progressive scans to decode: /card/DSC1.JPG (" + refused + ")");
    EXPECT_EQ(optical::namingFile(refused, "/card/DSC2.ARW", true),
              "RAW file's embedded preview has too many progressive scans to decode: "
              "/card/DSC2.ARW (" +
                  refused + ")");
    EXPECT_EQ(optical::namingFile(refused, ""), refused);
}

} // namespace jpeg_scan_limit_test
} // namespace zorvik
