#include "ZorvikApp/Images/HistogramService.h"

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include "tests/ZorvikApp/Images/DecodeGate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

namespace histogram_service_test {

using namespace zorvik;
using app::HistogramService;
using app::PreviewHistogramResult;
using Kind = PreviewHistogramResult::Kind;

// The real count behind the tests' gate (calls counted, held while closed,
// failing as a native count would after `fail`).
class Counts : public test::DecodeGate {
public:
    HistogramService::Decoder decoder() {
        return [this](const app::ThumbnailBitmap& bitmap,
                      const app::NativeFocusRequest& cancellation) {
            const Passage passage(*this);
            return app::PreviewHistogram::calculate(bitmap, cancellation);
        };
    }
};

class Histograms : public ::testing::Test {
protected:
    PreviewHistogramResult histogram(const AssetReadRequest& request) {
        return test::finish(main, spawn(main, service.histogram(request)));
    }
    AssetReadRequest photo(const char* name, const std::vector<std::uint8_t>& bytes) {
        return test::assetReadRequest(dir.write(name, bytes.data(), bytes.size()));
    }
    int heldSlots() { return test::finish(main, spawn(main, gate.activeCount())); }
    std::int64_t cached() {
        return test::finish(main, spawn(main, service.statistics())).resources;
    }
    std::size_t running() { return test::finish(main, spawn(main, service.runningWork())); }
    // Steps the main thread until `count` callers wait on computations: a
    // caller joins only after its own proof and preview steps on the pool.
    void awaitConsumers(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (test::finish(main, spawn(main, service.waitingConsumers())) < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never joined";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const test::TempDirectory dir;
    ThreadPool blocking{2, "test-io"};
    Executor& lane = blocking.lane(Lane::utility);
    ManualExecutor main;
    app::SourceProofCache proofs{main};
    app::ThumbnailSlots gate{main, 3, true};
    app::ThumbnailService thumbnails{app::ThumbnailService::Environment{main, lane, proofs, gate},
                                     app::ThumbnailService::defaultByteLimit, nullptr, true};
    Counts counts;
    HistogramService service{HistogramService::Environment{main, lane, proofs, gate, thumbnails},
                             HistogramService::defaultByteLimit, counts.decoder()};
};

TEST_F(Histograms, TwoPanelsShareOneComputationAndARepeatIsServedFromMemory) {
    const auto request = photo("A.JPG", test::testJpeg(3000, 2000));
    const auto one = spawn(main, service.histogram(request));
    const auto two = spawn(main, service.histogram(request));
    const PreviewHistogramResult first = test::finish(main, one);
    const PreviewHistogramResult second = test::finish(main, two);
    ASSERT_EQ(first.kind(), Kind::available) << first.message();
    ASSERT_EQ(second.kind(), Kind::available) << second.message();
    EXPECT_EQ(first.histogram(), second.histogram()) << "one object for both";
    EXPECT_EQ(counts.started(), 1);
    EXPECT_EQ(first.histogram()->width(), 2048);
    EXPECT_EQ(first.histogram()->height(), 1365);
    const auto& bins = first.histogram()->bins();
    for (std::size_t channel = 0; channel < 4; ++channel) {
        const auto begin = bins.begin() + static_cast<long>(channel * 256);
        EXPECT_EQ(std::accumulate(begin, begin + 256, std::uint64_t{0}), 2'795'520u) << channel;
    }

    // The remembered key answers from memory after a proof check only.
    const PreviewHistogramResult again = histogram(request);
    EXPECT_EQ(again.histogram(), first.histogram());
    EXPECT_EQ(counts.started(), 1);
    EXPECT_EQ(cached(), 1);
    EXPECT_EQ(heldSlots(), 0);
    EXPECT_EQ(running(), 0u);

    // Under pressure the result is returned but not kept.
    test::finish(main, spawn(main, service.setMemoryPressure(true)));
    EXPECT_EQ(cached(), 0);
    EXPECT_EQ(histogram(request).kind(), Kind::available);
    EXPECT_EQ(histogram(request).kind(), Kind::available);
    EXPECT_EQ(counts.started(), 3);
    EXPECT_EQ(cached(), 0);
}

TEST_F(Histograms, AFileChangedBeforePublicationGivesNothingCached) {
    const auto path = dir / "A.JPG";
    const auto request = photo("A.JPG", test::testJpeg(1200, 800, 1));
    counts.close();
    const auto asked = spawn(main, service.histogram(request));
    counts.awaitStart(main, 1);
    {
        // Rewritten in place: same file, other bytes.
        const auto other = test::testJpeg(1200, 800, 2);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(other.data()),
                  static_cast<std::streamsize>(other.size()));
    }
    counts.open();
    const PreviewHistogramResult result = test::finish(main, asked);
    EXPECT_EQ(result.kind(), Kind::unavailable);
    EXPECT_EQ(result.message(), "Photo content changed before histogram publication");
    EXPECT_EQ(cached(), 0);
    EXPECT_EQ(heldSlots(), 0);
}

TEST_F(Histograms, FailuresAndCancellations) {
    // A file that is no photo has no preview.
    const std::vector<std::uint8_t> junk(4000, 0x5a);
    const PreviewHistogramResult unreadable = histogram(photo("B.JPG", junk));
    EXPECT_EQ(unreadable.kind(), Kind::unavailable);
    EXPECT_EQ(unreadable.message(), "Photo preview is unavailable");

    // Cancelling one of two waiting consumers leaves the count running for
    // the other; cancelling both cancels it.
    const auto request = photo("A.JPG", test::testJpeg(1200, 800));
    counts.close();
    const auto one = spawn(main, service.histogram(request));
    const auto two = spawn(main, service.histogram(request));
    counts.awaitStart(main, 1);
    // Both wait on the count before one leaves; a caller arriving after the
    // only waiter left would rightly start a count of its own.
    awaitConsumers(2);
    one.cancel();
    main.runUntilIdle();
    counts.open();
    EXPECT_EQ(test::finish(main, one).kind(), Kind::cancelled);
    EXPECT_EQ(test::finish(main, two).kind(), Kind::available);
    EXPECT_EQ(counts.started(), 1);

    // A clear during the count leaves every waiter with "cancelled" and
    // nothing cached.
    const auto next = photo("C.JPG", test::testJpeg(1200, 800, 4));
    counts.close();
    const auto three = spawn(main, service.histogram(next));
    const auto four = spawn(main, service.histogram(next));
    counts.awaitStart(main, 2);
    // Both wait on the count before the clear: a caller still on its way
    // would start a count of its own after it.
    awaitConsumers(2);
    test::finish(main, spawn(main, service.clearCache()));
    counts.open();
    EXPECT_EQ(test::finish(main, three).kind(), Kind::cancelled);
    EXPECT_EQ(test::finish(main, four).kind(), Kind::cancelled);
    EXPECT_EQ(test::finish(main, three).message(), "");
    EXPECT_EQ(cached(), 0);

    // A failed count shows only the service's own words.
    counts.fail();
    const PreviewHistogramResult failed = histogram(next);
    EXPECT_EQ(failed.kind(), Kind::unavailable);
    EXPECT_EQ(failed.message(), "Cannot compute preview histogram");
    EXPECT_EQ(cached(), 0);
    EXPECT_EQ(heldSlots(), 0);
    EXPECT_EQ(running(), 0u);
}

} // namespace histogram_service_test
