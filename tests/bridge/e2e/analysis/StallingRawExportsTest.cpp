// Every export that reads a photo, against the RAW file whose damaged
// container sends LibRaw round a loop of reads and seeks
// (fuzz/corpus/WholeAnalysisFuzzer/raw-probe-stall.ARW): each gives up
// within a moment, and the ones that report a message name the file. The
// clarity score once read it with a LibRaw of its own, outside the budgeted
// stream, for two and a half minutes, and let a stop wait as long; the focus
// and face analysis ran its budget out after a stop and then reported the
// stop as a failure without naming the file.
#include "native/core/arw/raw_read_budget.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace zorvik;
using namespace zorvik::test::e2e;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Hang guards, not speed measures: the stall took minutes, its budget takes
// a tenth of a second, and a stop ends it at the stream's next poll.
constexpr auto kFails = std::chrono::seconds(10);
constexpr auto kStops = std::chrono::seconds(1);

class StallingRawExports : public ::testing::Test {
protected:
    // The stalling file in a fresh card folder (see placeStall).
    Place place(std::uintmax_t padding = 0) {
        fs::remove_all(folder_.path());
        return placeStall(folder_.path(), padding, models_);
    }

    test::TempDirectory folder_;
    const std::string models_ = modelDirectory();
};

TEST_F(StallingRawExports, EachFailsAtOnceNamingTheFile) {
    ASSERT_EQ(fs::file_size(stallFixture()), 3364u);
    const std::string tooLong = kRawReadTooLong;
    for (const Export& e : stallingRawExports()) {
        SCOPED_TRACE(e.name);
        const Place file = place();
        Stopper stopper;
        const auto start = Clock::now();
        const Outcome outcome = e.call(file, stopper);
        EXPECT_LT(Clock::now() - start, kFails);
        EXPECT_FALSE(outcome.produced);
        EXPECT_FALSE(outcome.stopped);
        switch (e.message) {
        case Export::Message::NamesTheFile:
            EXPECT_EQ(outcome.message, tooLong + ": " + file.file.string());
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

// A stop while LibRaw loops returns at once, as a stop. The file is padded to
// 128 MiB, which gives the budget many seconds of LibRaw's work, so the stop
// surely comes first; it comes past the export's read of the file.
TEST_F(StallingRawExports, AStopReturnsAtOnce) {
    for (const Export& e : stallingRawExports()) {
        if (!e.stoppable) {
            continue;
        }
        SCOPED_TRACE(e.name);
        const Place file = place(std::uintmax_t{128} << 20);
        const StoppedCall stopped = stopDuring(e, file);
        const Outcome& outcome = stopped.outcome;
        EXPECT_LT(stopped.afterStop, kStops);
        EXPECT_TRUE(outcome.stopped) << outcome.message;
        EXPECT_FALSE(outcome.produced);
        EXPECT_EQ(outcome.message, "");
    }
}

} // namespace
