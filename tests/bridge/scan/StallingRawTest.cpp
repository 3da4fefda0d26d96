// A RAW file whose damaged container sends LibRaw round a loop of reads and
// seeks (fuzz/corpus/WholeAnalysisFuzzer/raw-probe-stall.ARW, a Phase One
// container with a few hundred bytes changed, named .ARW) used to hold a
// scan for two minutes, a thumbnail for longer, and a cancel for as long. It
// now fails within a moment, naming the file, and a stop ends it at once.
#include "Bridge/ZorvikBridge.h"

#include "native/core/engine/engine.h"
#include "native/index/catalog/catalog.h"
#include "tests/bridge/scan/ScanFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace zorvik {
namespace stalling_raw_test {

namespace fs = std::filesystem;
using test::TempDirectory;
using Clock = std::chrono::steady_clock;

const std::string kTooLong = "RAW file could not be read in reasonable time: ";
// Far below the two minutes the file once took, far above the tenth of a
// second it takes now: the bound says "fails fast", not how fast.
constexpr auto kFast = std::chrono::seconds(20);

fs::path stallFixture() {
    const char* repository = std::getenv("ZORVIK_SOURCE_DIR");
    EXPECT_NE(repository, nullptr);
    return fs::path(repository != nullptr ? repository : ".") /
           "fuzz/corpus/WholeAnalysisFuzzer/raw-probe-stall.ARW";
}

// The stalling file under `name` in a fresh folder of `dir`.
fs::path placeStall(const TempDirectory& dir, const std::string& name) {
    const fs::path path = dir / "card" / name;
    fs::create_directories(path.parent_path());
    fs::copy_file(stallFixture(), path);
    return path;
}

std::string storedError(const fs::path& catalogPath, const fs::path& photo) {
    auto catalog = Catalog::open(catalogPath.string());
    EXPECT_TRUE(catalog.ok()) << catalog.error();
    auto record = catalog->getPhoto(photo.string());
    EXPECT_TRUE(record.ok() && record->has_value()) << "no row for " << photo;
    return record.ok() && record->has_value() ? (*record)->analysisError : "";
}

// Whether a process this one started is there (a RAW worker).
bool hasChildProcess() {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        if (children >> child) {
            return true;
        }
    }
    return false;
}

using Reply = std::unique_ptr<char, decltype(&zorvik_free)>;
using Request = std::unique_ptr<ZorvikScanRequest, decltype(&zorvik_scan_request_free)>;
using Analysis = std::unique_ptr<ZorvikCatalogAnalysis, decltype(&zorvik_catalog_analysis_free)>;

TEST(StallingRaw, TheAnalysisFailsFastNamingTheFile) {
    TempDirectory dir;
    const fs::path path = placeStall(dir, "P0001.ARW");
    auto photo = inspectPhotoPath(path.string());
    ASSERT_TRUE(photo.ok()) << photo.error();
    const auto start = Clock::now();
    EngineOptions options;
    options.readSnapshot = true;
    const auto analysis = analyzePhoto(*photo, options);
    EXPECT_LT(Clock::now() - start, kFast);
    EXPECT_EQ(analysis.error(), kTooLong + path.string());
}

// A folder scan stores the file as failed with that message and analyses
// the photo next to it; the embedded-preview exports give up as quickly.
TEST(StallingRaw, AScanStoresItAsFailedAndPreviewsGiveUp) {
    TempDirectory dir;
    const fs::path stall = placeStall(dir, "P0001.ARW");
    test::writeBytes(dir / "card/P0002.ARW", test::cameraRaw(test::testJpeg(96, 64, 2)));
    const fs::path catalog = dir / "catalog.sqlite";
    const Request request(zorvik_scan_request_create(), &zorvik_scan_request_free);
    const auto start = Clock::now();
    const Reply reply(zorvik_scan_request_json((dir / "card").c_str(), catalog.c_str(),
                                               request.get(), nullptr, 0),
                      &zorvik_free);
    EXPECT_STREQ(reply.get(),
                 R"({"discovered":2,"analyzed":1,"failed":1,"cancelled":false,"failures":[]})");
    EXPECT_EQ(storedError(catalog, stall), kTooLong + stall.string());

    std::size_t length = 1;
    EXPECT_EQ(zorvik_preview(stall.c_str(), &length), nullptr);
    EXPECT_EQ(length, 0u);
    const int fd = ::open(stall.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zorvik_preview_fd(fd, &length), nullptr);
    EXPECT_EQ(zorvik_raw_orientation_fd(fd), 0);
    ::close(fd);
    EXPECT_LT(Clock::now() - start, kFast);
}

// A stop requested while LibRaw loops ends the analysis at the next poll
// (LibRaw's worker is asked as it starts and every few milliseconds), as a
// stop, not as a failure of the file: here the third poll asks to stop and no
// poll follows. The file is padded to 16 MiB, which LibRaw's loop never
// reaches but which gives it a budget of seconds, so the polls surely come
// first.
TEST(StallingRaw, AStopEndsTheAnalysisAtTheNextPoll) {
    TempDirectory dir;
    const fs::path path = placeStall(dir, "P0001.ARW");
    fs::resize_file(path, std::uintmax_t{16} << 20);
    auto photo = inspectPhotoPath(path.string());
    ASSERT_TRUE(photo.ok()) << photo.error();
    int polls = 0;
    EngineOptions options;
    options.readSnapshot = true;
    options.cancelled = [&] {
        return ++polls >= 3;
    };
    const auto analysis = analyzePhoto(*photo, options);
    EXPECT_EQ(analysis.error(), "snapshot read cancelled");
    EXPECT_EQ(polls, 3);
}

// The application's way: compute on a worker, cancel from another thread
// while it reads the file.
// The compute returns at once (well within a tenth of a second; the bound
// here is generous for a loaded machine) and what it holds is the stop, not
// the budget's failure. The file is padded to 16 MiB, which LibRaw's loop
// never reaches but which gives it a budget of seconds, so the cancel
// surely comes first.
TEST(StallingRaw, ACancelFromAnotherThreadEndsTheComputeAtOnce) {
    TempDirectory dir;
    const fs::path path = placeStall(dir, "P0001.ARW");
    fs::resize_file(path, std::uintmax_t{16} << 20);
    const fs::path catalog = dir / "catalog.sqlite";
    char* error = nullptr;
    Analysis analysis(zorvik_catalog_analysis_prepare(path.c_str(), catalog.c_str(), &error),
                      &zorvik_catalog_analysis_free);
    ASSERT_NE(analysis, nullptr) << (error != nullptr ? error : "");
    const Request request(zorvik_scan_request_create(), &zorvik_scan_request_free);
    ASSERT_FALSE(hasChildProcess()) << "a worker ran before the compute";
    std::atomic<bool> done{false};
    std::atomic<bool> computed{true};
    Clock::time_point returned;
    std::thread worker([&] {
        computed = zorvik_catalog_analysis_compute(analysis.get(), request.get());
        returned = Clock::now();
        done = true;
    });
    // The compute is under way once LibRaw runs on the file: in a worker
    // process of this one, started for it (a test runs in a process of its
    // own). A cancel before the compute began would find nothing to stop.
    const auto deadline = Clock::now() + kFast;
    bool working = false;
    while (!done && Clock::now() < deadline) {
        working = hasChildProcess();
        if (working) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(working) << "LibRaw never ran on the file";
    const auto cancelledAt = Clock::now();
    zorvik_scan_request_cancel(request.get());
    worker.join();
    EXPECT_FALSE(computed);
    EXPECT_LT(returned - cancelledAt, std::chrono::seconds(1));
    const Reply committed(zorvik_catalog_analysis_commit_json(analysis.get(), catalog.c_str()),
                          &zorvik_free);
    EXPECT_STREQ(committed.get(), R"({"discovered":1,"analyzed":0,"failed":1,"cancelled":false})");
    EXPECT_EQ(storedError(catalog, path), "snapshot read cancelled");
}

} // namespace stalling_raw_test
} // namespace zorvik
