// The retry rule alone (native/core/arw/pool/call_retry.h): a fault of the
// worker's is tried again on a fresh worker, boundedly; the file's is not.
#include "native/core/arw/pool/call_retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvik::libraw_worker {
namespace {

TEST(CallRetry, AWorkersFaultIsTriedAgainOnAFreshWorkerAtMostThreeTimesInAll) {
    using F = WorkerFault;
    struct Row {
        const char* name;
        std::vector<F> faults; // of the tries in turn
        int tries;
    };
    const std::vector<Row> rows = {
        {"answered", {F::None}, 1},
        {"confused, then answered", {F::Confused, F::None}, 2},
        {"killed, confused, then answered", {F::Lost, F::Confused, F::None}, 3},
        {"confused every time", {F::Confused, F::Confused, F::Confused, F::None}, kMostAttempts},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<bool> fresh;
        const int last = retryOnWorkerFaults([&](bool isFresh, WorkerFault& fault) {
            fault = row.faults.at(fresh.size());
            fresh.push_back(isFresh);
            return static_cast<int>(fresh.size());
        });
        EXPECT_EQ(last, row.tries);
        ASSERT_EQ(fresh.size(), static_cast<std::size_t>(row.tries));
        EXPECT_FALSE(fresh.front());
        for (std::size_t again = 1; again < fresh.size(); ++again) {
            EXPECT_TRUE(fresh[again]) << again;
        }
    }
}

} // namespace
} // namespace zorvik::libraw_worker
