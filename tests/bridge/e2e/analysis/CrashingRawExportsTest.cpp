// A RAW file that makes Debian's LibRaw 0.20.2 overflow a string while it
// opens the file (tests/fixtures/raw-libraw-abort.ARW, 168 bytes, minimised
// from a fuzz find): glibc stops the process with "buffer overflow
// detected". Every export that reads a photo once ended the calling process
// with it, so a folder holding it took the program down at every scan. LibRaw
// now runs in worker processes: each export fails on the file, naming it
// where it reports a message, and the photos beside it are analysed.
#include "native/core/arw/raw_read_budget.h"
#include "native/index/catalog/catalog.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace zorvik;
using namespace zorvik::test::e2e;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A hang guard: a crash costs a worker's start, some milliseconds.
constexpr auto kCrashFails = std::chrono::seconds(20);

fs::path abortFixture() {
    const char* repository = std::getenv("ZORVIK_SOURCE_DIR");
    EXPECT_NE(repository, nullptr);
    return fs::path(repository != nullptr ? repository : ".") /
           "tests/fixtures/raw-libraw-abort.ARW";
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string expectedFailure(const fs::path& file) {
    return std::string(kRawDecoderCrashed) + ": " + file.string();
}

class CrashingRawExports : public ::testing::Test {
protected:
    test::TempDirectory folder_;
    const std::string models_ = modelDirectory();
};

// The folder scan with the file beside two JPEGs: the JPEGs are analysed and
// stored, the RAW file is stored as failed with the crash named; the focus
// and face analysis and the clarity score of a JPEG still work afterwards.
TEST_F(CrashingRawExports, AScanBesideJpegsStoresTheJpegsAndNamesTheRawAsFailed) {
    ASSERT_EQ(fs::file_size(abortFixture()), 168u);
    const Place place = placeFile(folder_.path(), abortFixture(), 0, models_);
    const fs::path portrait = place.card / "P0002.jpg";
    const fs::path landscape = place.card / "P0003.jpg";
    writeFile(portrait, astronautJpeg());
    writeFile(landscape, landscapeJpeg(640, 480));

    const std::unique_ptr<ZorvikScanRequest, decltype(&zorvik_scan_request_free)> request(
        zorvik_scan_request_create(), &zorvik_scan_request_free);
    const auto start = Clock::now();
    const std::unique_ptr<char, decltype(&zorvik_free)> reply(
        zorvik_scan_request_json(place.card.c_str(), place.catalog.c_str(), request.get(), nullptr,
                                 0),
        &zorvik_free);
    EXPECT_LT(Clock::now() - start, kCrashFails);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply.get(),
                 R"({"discovered":3,"analyzed":2,"failed":1,"cancelled":false,"failures":[]})");
    auto catalog = Catalog::open(place.catalog.string());
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    for (const fs::path& jpeg : {portrait, landscape}) {
        auto record = catalog->getPhoto(jpeg.string());
        ASSERT_TRUE(record.ok() && record->has_value()) << jpeg;
        EXPECT_EQ((*record)->analysisError, "") << jpeg;
    }
    auto raw = catalog->getPhoto(place.file.string());
    ASSERT_TRUE(raw.ok() && raw->has_value());
    EXPECT_EQ((*raw)->analysisError, expectedFailure(place.file));

    const RequestHandle focus = newRequest();
    char* error = nullptr;
    const AnalysisHandle analysed(
        zorvik_focus_face_analyze(portrait.c_str(), models_.c_str(), focus.get(), &error));
    EXPECT_NE(analysed, nullptr) << takeMessage(error);
    const SnapshotHandle frozen = snapshotOf(astronautJpeg(), folder_.path(), "clarity.jpg");
    double score = -1;
    error = nullptr;
    EXPECT_TRUE(zorvik_clarity_score_snapshot(frozen.get(), 0, models_.c_str(), focus.get(), &score,
                                              &error))
        << takeMessage(error);
}

// Every export that reads a photo, alone on the file: each fails (none
// produces a picture or stops), the ones with messages name the file, and
// this process goes on to the next.
TEST_F(CrashingRawExports, EachFailsNamingTheFile) {
    for (const Export& e : stallingRawExports()) {
        SCOPED_TRACE(e.name);
        fs::remove_all(folder_.path());
        const Place place = placeFile(folder_.path(), abortFixture(), 0, models_);
        Stopper stopper;
        const auto start = Clock::now();
        const Outcome outcome = e.call(place, stopper);
        EXPECT_LT(Clock::now() - start, kCrashFails);
        EXPECT_FALSE(outcome.produced);
        EXPECT_FALSE(outcome.stopped) << outcome.message;
        switch (e.message) {
        case Export::Message::NamesTheFile:
            EXPECT_EQ(outcome.message, expectedFailure(place.file));
            break;
        case Export::Message::None:
            EXPECT_EQ(outcome.message, "");
            break;
        case Export::Message::Any:
            EXPECT_NE(outcome.message, "");
            break;
        }
    }
}

} // namespace
