// Every JPEG decode of the native library refuses a progressive JPEG that
// repeats a scan past the scan limit (each repeat walks the whole picture
// again: 20,000 scans of a 300 KB file held decodes for tens of seconds), or
// that asks for more blocks or more scans over them than a file of its size
// can hold (500 scans of a 10000 x 9990 picture in 245 KB held a decode for
// seconds and 476 MB), and stops when asked from its first moment on, plain
// JPEG files and RAW previews alike.
#include "native/core/io/optical_native/jpeg_adapter.h"
#include "native/core/io/optical_native/raw_af_photo.h"
#include "native/core/jpeg/decode_memory_budget.h"
#include "native/core/jpeg/guarded_jpeg_decompress.h"
#include "native/core/jpeg/jpeg_decoder.h"
#include "native/core/jpeg/turbo_decoder.h"
#include "native/optical/decoded_sources.h"
#include "tests/bridge/decoding/ToolRunner.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/RawFixtures.h"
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

// The bytes a file needs for its scans to walk what scanBombJpeg(scans,
// width, height) walks.
std::size_t bytesAllowed(std::uint32_t scans, std::uint32_t width, std::uint32_t height) {
    return test::scanBombBytesAllowed(scans, width, height, kJpegScanBlocksPerBit,
                                      kJpegFreeScanBlocks);
}

std::vector<std::uint8_t> cutTo(std::vector<std::uint8_t> jpeg, std::size_t size) {
    jpeg.resize(size);
    return jpeg;
}

// A file may ask for one block per bit of it, and for its scans to walk 16
// blocks per bit beyond a small allowance: the bounds hold to the byte, and
// camera-like files, small pictures of many scans and the standard number of
// scans of a huge flat picture stay far inside them.
TEST(JpegScanLimit, AFileMayAskForTheBlocksAndScansItsSizeCanHold) {
    test::JpegOptions progressive;
    progressive.width = 320;
    progressive.height = 240;
    progressive.progressive = true;
    const std::size_t slowBytes = bytesAllowed(kMaxJpegScans - 1, 4096, 3072);
    // A DC scan of one bit a block, and no more: the least the picture's
    // blocks can take.
    const auto dcOnly = test::scanBombJpeg(0, 10000, 9990);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        std::string_view refusal; // empty: allowed
    };
    const Case kCases[] = {
        {"baseline", test::testJpeg(640, 480), ""},
        {"progressive", test::makeJpeg(progressive), ""},
        {"500 scans of a small picture", test::scanBombJpeg(kMaxJpegScans - 1, 64, 48), ""},
        {"six scans of a flat 10000 x 9990 picture", test::scanBombJpeg(5, 10000, 9990), ""},
        {"one bit a block", dcOnly, ""},
        {"fewer bits than blocks", cutTo(dcOnly, dcOnly.size() / 2), kJpegPictureBeyondFileSize},
        {"500 scans of a 10000 x 9990 picture", test::scanLimitBomb(), kJpegScansBeyondFileSize},
        {"500 scans in as many bytes as they may walk",
         test::scanBombJpeg(kMaxJpegScans - 1, 4096, 3072, slowBytes), ""},
        {"500 scans in a byte less",
         test::scanBombJpeg(kMaxJpegScans - 1, 4096, 3072, slowBytes - 1),
         kJpegScansBeyondFileSize},
        {"20,000 scans", test::scanBombJpeg(20'000), kTooManyJpegScans},
    };
    for (const Case& c : kCases) {
        const Status bounded = checkJpegDecodeBounds(c.jpeg);
        EXPECT_EQ(bounded ? std::string_view() : std::string_view(bounded.error()), c.refusal)
            << c.name;
    }
}

// Every decode refuses them before it allocates or decodes anything; a
// decode without the bounds held the first for seconds and 476 MB.
TEST(JpegScanLimit, EveryDecodeRefusesAFileAskingMoreThanItsSizeCanHoldAtOnce) {
    const auto dcOnly = test::scanBombJpeg(0, 10000, 9990);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        std::string_view refusal;
    };
    const Case kCases[] = {
        {"500 scans of a 10000 x 9990 picture", test::scanLimitBomb(), kJpegScansBeyondFileSize},
        {"fewer bits than blocks", cutTo(dcOnly, dcOnly.size() / 2), kJpegPictureBeyondFileSize},
    };
    for (const Case& c : kCases) {
        for (const DecodePath& path : decodePaths()) {
            const auto start = Clock::now();
            const std::string failure = path.decode(c.jpeg, {});
            EXPECT_LT(Clock::now() - start, kGuard) << c.name << " / " << path.name;
            EXPECT_TRUE(failure.ends_with(c.refusal))
                << c.name << " / " << path.name << ": " << failure;
        }
    }
}

bool stopProbe(void* context) {
    return static_cast<std::atomic<bool>*>(context)->load();
}

// A picture of 4096 x 3072 pixels repeating its scan just under the limit,
// in a file large enough to be allowed that, takes a second or more to
// decode; a stop once it runs ends it within a moment (without the stop,
// each decode succeeds). It runs once the process's decode memory budget
// holds its admission: every pixel decode is admitted there first.
TEST(JpegScanLimit, AStopEndsEveryDecodeWhileItRuns) {
    const auto slow = test::scanBombJpeg(kMaxJpegScans - 1, 4096, 3072,
                                         bytesAllowed(kMaxJpegScans - 1, 4096, 3072));
    for (const DecodePath& path : decodePaths()) {
        std::atomic<bool> stop{false};
        std::atomic<bool> returned{false};
        bool decoding = false;
        Clock::time_point stopped;
        std::thread stopper([&] {
            const auto deadline = Clock::now() + kGuard;
            while (!returned && Clock::now() < deadline) {
                if (DecodeMemoryBudget::process().inUse() > 0) {
                    decoding = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            stopped = Clock::now();
            stop = true;
        });
        const std::string failure = path.decode(slow, FileReadCancellation{&stopProbe, &stop});
        const auto end = Clock::now();
        returned = true;
        stopper.join();
        EXPECT_TRUE(decoding) << path.name << ": returned before its decode ran";
        EXPECT_LT(end - stopped, kGuard) << path.name;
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

// Asked before the decode waits for memory or touches any: the first
// questions come before the picture's 300 MB are touched, and after them
// only the rows the decode has reached are (the coefficients of a row of
// blocks at a time). Without that, the output was allocated and zeroed
// before the first question.
TEST(JpegScanLimit, ADecodeAsksItsStopBeforeTouchingThePictureMemory) {
    const auto flat = test::scanBombJpeg(5, 10000, 9990);
    for (const int stopAt : {1, 2, 100}) {
        struct Probe {
            int stopAt;
            int questions = 0;
            std::int64_t before = 0;
            std::int64_t grownKiB = 0;
        } probe{stopAt};
        probe.before = test::processStatusKiB("VmRSS:");
        const FileReadCancellation stop{[](void* context) {
                                            auto& p = *static_cast<Probe*>(context);
                                            if (++p.questions < p.stopAt) {
                                                return false;
                                            }
                                            p.grownKiB =
                                                test::processStatusKiB("VmRSS:") - p.before;
                                            return true;
                                        },
                                        &probe};
        EXPECT_EQ(failureOf(decodeJpegTurbo(flat, 0, stop)), kJpegDecodeCancelled) << stopAt;
        EXPECT_EQ(probe.questions, stopAt);
        EXPECT_LT(probe.grownKiB, 50 * 1024) << stopAt;
    }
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
    const std::string scans =
        "JPEG turbo decode: decompress pixels: " + std::string(kJpegScansBeyondFileSize);
    EXPECT_EQ(optical::namingFile(scans, "/card/DSC3.JPG"),
              "photo has too many progressive scans to decode: /card/DSC3.JPG (" + scans + ")");
    const std::string picture =
        "JPEG turbo decode: decompress pixels: " + std::string(kJpegPictureBeyondFileSize);
    EXPECT_EQ(optical::namingFile(picture, "/card/DSC4.JPG"),
              "JPEG photo is damaged or incomplete: /card/DSC4.JPG (" + picture + ")");
    EXPECT_EQ(optical::namingFile(picture, "/card/DSC5.ARW", true),
              "RAW file's embedded preview is damaged: /card/DSC5.ARW (" + picture + ")");
}

} // namespace jpeg_scan_limit_test
} // namespace zorvik
