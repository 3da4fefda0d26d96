// Request numbers alone (native/core/arw/pool/request_number.h): never 0,
// never repeated, and not one from the last by any fixed step, from any
// number of threads.
#include "native/core/arw/pool/request_number.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zorvik::libraw_worker {
namespace {

TEST(RequestNumber, NeverZeroNeverRepeatedNeverAStepFromTheLast) {
    std::mutex mutex;
    std::set<std::uint64_t> seen;
    std::set<std::uint64_t> steps;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            std::vector<std::uint64_t> numbers;
            for (int i = 0; i < 2000; ++i) {
                numbers.push_back(newRequestNumber());
            }
            const std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                seen.insert(numbers[i]);
                if (i > 0) {
                    steps.insert(numbers[i] - numbers[i - 1]);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(seen.count(0), 0u);
    EXPECT_EQ(seen.size(), 8000u);
    // A worker that knew the step could send the next call's answer early.
    EXPECT_GT(steps.size(), 7900u);
}

} // namespace
} // namespace zorvik::libraw_worker
