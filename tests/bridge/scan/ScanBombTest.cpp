// A progressive JPEG repeating one scan thousands of times (a few hundred
// kilobytes) once held a folder scan, a catalogue analysis and the clarity,
// focus and face analyses for tens of seconds each, ignoring a cancel, and the
// scan then stored the photo as analysed with "cancelled": false. Each export
// now refuses such a file at once, naming it, and stops a decode in progress
// when asked.
#include "Bridge/ZorvikBridge.h"

#include "native/core/jpeg/decode_memory_budget.h"
#include "native/core/jpeg/guarded_jpeg_decompress.h"
#include "native/index/catalog/catalog.h"
#include "tests/bridge/scan/ScanFixtures.h"
#include "tests/support/ScanBombJpeg.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

namespace zorvik {
namespace scan_bomb_test {

namespace fs = std::filesystem;
using test::TempDirectory;
using Clock = std::chrono::steady_clock;

// Far above what a refusal or a stop takes, below what the decodes took
// without them (the slow file below decodes for seconds); the replies tell
// those apart anyway. Under the thread sanitizer every byte written costs a
// shadow write too: making the full-size picture's buffer alone takes
// seconds on a loaded machine, before the decode can see a stop.
#if defined(__SANITIZE_THREAD__)
constexpr auto kGuard = std::chrono::seconds(40);
#else
constexpr auto kGuard = std::chrono::seconds(5);
#endif

using Reply = std::unique_ptr<char, decltype(&zorvik_free)>;
using ScanRequest = std::unique_ptr<ZorvikScanRequest, decltype(&zorvik_scan_request_free)>;
using FocusRequest = std::unique_ptr<ZorvikFocusRequest, decltype(&zorvik_focus_request_free)>;
using Snapshot = std::unique_ptr<ZorvikSourceSnapshot, decltype(&zorvik_source_snapshot_free)>;
using Analysis = std::unique_ptr<ZorvikCatalogAnalysis, decltype(&zorvik_catalog_analysis_free)>;

// Within the scan limit, in a file large enough to be allowed its scans
// (3 MB), but seconds of work: every scan walks 786,432 blocks.
const std::vector<std::uint8_t>& slowJpeg() {
    static const auto bytes =
        test::scanBombJpeg(kMaxJpegScans - 1, 8192, 6144,
                           test::scanBombBytesAllowed(kMaxJpegScans - 1, 8192, 6144,
                                                      kJpegScanBlocksPerBit, kJpegFreeScanBlocks));
    return bytes;
}

std::optional<PhotoRecord> storedRow(const fs::path& catalogPath, const fs::path& photo) {
    auto catalog = Catalog::open(catalogPath.string());
    EXPECT_TRUE(catalog.ok()) << catalog.error();
    auto record = catalog->getPhoto(photo.string());
    EXPECT_TRUE(record.ok()) << record.error();
    return record.ok() ? *record : std::nullopt;
}

std::string takeError(char* error) {
    std::string text = error == nullptr ? "" : error;
    zorvik_free(error);
    return text;
}

Snapshot snapshotOf(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    char* error = nullptr;
    Snapshot snapshot(zorvik_source_snapshot_create(fd, nullptr, &error),
                      &zorvik_source_snapshot_free);
    EXPECT_NE(snapshot, nullptr) << takeError(error);
    ::close(fd);
    return snapshot;
}

// Runs `call` while another thread runs `cancel` once a JPEG decode is under
// way (the process's decode memory budget holds its admission: every pixel
// decode is admitted there before it starts); the time from the cancel to
// the call's return. A cancel timed by a clock instead came, on a loaded
// machine, before the scan had even found the photo.
Clock::duration timeFromCancel(const std::function<void()>& call,
                               const std::function<void()>& cancel) {
    std::atomic<bool> returned{false};
    bool decoding = false;
    Clock::time_point cancelled;
    std::thread canceller([&] {
        const auto deadline = Clock::now() + kGuard;
        while (!returned && Clock::now() < deadline) {
            if (DecodeMemoryBudget::process().inUse() > 0) {
                decoding = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        cancelled = Clock::now();
        cancel();
    });
    call();
    const auto end = Clock::now();
    returned = true;
    canceller.join();
    EXPECT_TRUE(decoding) << "the call returned, or never decoded, before the cancel";
    return end - cancelled;
}

TEST(ScanBomb, AScanStoresTheFileAsFailedNamingItAndAnalysesTheOthers) {
    TempDirectory dir;
    const fs::path bomb = dir / "card/DSC0001.JPG";
    test::writeBytes(bomb, test::scanBombJpeg(20'000));
    test::writeBytes(dir / "card/DSC0002.JPG", test::cameraJpeg({}));
    const fs::path catalog = dir / "catalog.sqlite";
    const ScanRequest request(zorvik_scan_request_create(), &zorvik_scan_request_free);
    const auto start = Clock::now();
    const Reply reply(zorvik_scan_request_json((dir / "card").c_str(), catalog.c_str(),
                                               request.get(), nullptr, 0),
                      &zorvik_free);
    EXPECT_LT(Clock::now() - start, kGuard);
    EXPECT_STREQ(reply.get(),
                 R"({"discovered":2,"analyzed":1,"failed":1,"cancelled":false,"failures":[]})");
    const auto row = storedRow(catalog, bomb);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->analysisError,
              "photo has too many progressive scans to decode: " + bomb.string() +
                  " (JPEG turbo decode: decompress pixels: " + std::string(kTooManyJpegScans) +
                  ")");
}

// The cancel ends the decode in progress: the scan reports it and stores
// nothing for the photo, which the next scan analyses again.
TEST(ScanBomb, ACancelDuringADecodeEndsTheScanStoringNothingForThePhoto) {
    TempDirectory dir;
    const fs::path slow = dir / "card/DSC0001.JPG";
    test::writeBytes(slow, slowJpeg());
    const fs::path catalog = dir / "catalog.sqlite";
    const ScanRequest request(zorvik_scan_request_create(), &zorvik_scan_request_free);
    Reply reply(nullptr, &zorvik_free);
    const auto late = timeFromCancel(
        [&] {
            reply.reset(zorvik_scan_request_json((dir / "card").c_str(), catalog.c_str(),
                                                 request.get(), nullptr, 0));
        },
        [&] { zorvik_scan_request_cancel(request.get()); });
    EXPECT_LT(late, kGuard);
    EXPECT_STREQ(reply.get(),
                 R"({"discovered":1,"analyzed":0,"failed":0,"cancelled":true,"failures":[]})");
    EXPECT_FALSE(storedRow(catalog, slow));
}

TEST(ScanBomb, ACancelDuringADecodeEndsTheCatalogueAnalysis) {
    TempDirectory dir;
    const fs::path slow = dir / "card/DSC0001.JPG";
    test::writeBytes(slow, slowJpeg());
    const fs::path catalog = dir / "catalog.sqlite";
    char* error = nullptr;
    const Analysis analysis(zorvik_catalog_analysis_prepare(slow.c_str(), catalog.c_str(), &error),
                            &zorvik_catalog_analysis_free);
    ASSERT_NE(analysis, nullptr) << takeError(error);
    const ScanRequest request(zorvik_scan_request_create(), &zorvik_scan_request_free);
    bool computed = true;
    const auto late = timeFromCancel(
        [&] { computed = zorvik_catalog_analysis_compute(analysis.get(), request.get()); },
        [&] { zorvik_scan_request_cancel(request.get()); });
    EXPECT_LT(late, kGuard);
    EXPECT_FALSE(computed);
}

// The clarity score and the focus and face analysis decode before they load
// any model, so a refusal and a stop need none.
TEST(ScanBomb, TheClarityAndFocusAnalysesRefuseTheFileNamingItAndStopWhenAsked) {
    TempDirectory dir;
    const fs::path bomb = dir / "DSC0001.JPG";
    const fs::path slow = dir / "DSC0002.JPG";
    test::writeBytes(bomb, test::scanBombJpeg(20'000));
    test::writeBytes(slow, slowJpeg());
    const std::string models = (dir / "models").string();
    const std::string refused =
        "photo has too many progressive scans to decode: " + bomb.string() +
        " (JPEG turbo decode: decompress pixels: " + std::string(kTooManyJpegScans) + ")";
    struct Case {
        const char* name;
        std::function<bool(const ZorvikSourceSnapshot*, const ZorvikFocusRequest*, char**)> run;
    } const cases[] = {
        {"clarity score",
         [&](const ZorvikSourceSnapshot* snapshot, const ZorvikFocusRequest* request,
             char** error) {
             double score = -1;
             return zorvik_clarity_score_snapshot(snapshot, 0, models.c_str(), request, &score,
                                                  error);
         }},
        {"focus and face analysis",
         [&](const ZorvikSourceSnapshot* snapshot, const ZorvikFocusRequest* request,
             char** error) {
             ZorvikFocusFaceAnalysis* analysis =
                 zorvik_focus_face_analyze_snapshot(snapshot, 0, models.c_str(), request, error);
             zorvik_focus_face_free(analysis);
             return analysis != nullptr;
         }},
    };
    for (const Case& c : cases) {
        const FocusRequest request(zorvik_focus_request_create(), &zorvik_focus_request_free);
        const Snapshot refusedSnapshot = snapshotOf(bomb);
        char* error = nullptr;
        const auto start = Clock::now();
        EXPECT_FALSE(c.run(refusedSnapshot.get(), request.get(), &error)) << c.name;
        EXPECT_LT(Clock::now() - start, kGuard) << c.name;
        EXPECT_EQ(takeError(error), refused) << c.name;

        const FocusRequest stopped(zorvik_focus_request_create(), &zorvik_focus_request_free);
        const Snapshot slowSnapshot = snapshotOf(slow);
        bool succeeded = true;
        error = nullptr;
        const auto late =
            timeFromCancel([&] { succeeded = c.run(slowSnapshot.get(), stopped.get(), &error); },
                           [&] { zorvik_focus_request_cancel(stopped.get()); });
        EXPECT_LT(late, kGuard) << c.name;
        EXPECT_FALSE(succeeded) << c.name;
        EXPECT_EQ(takeError(error), "") << c.name << ": a stop is not an error";
    }
}

} // namespace scan_bomb_test
} // namespace zorvik
