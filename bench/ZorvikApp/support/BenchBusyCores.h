#pragma once

// What another program that takes every core does to the window benchmarks:
// a busy thread on every core, at normal priority, while the object lives.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace zorvik::bench {

class BusyCores {
public:
    BusyCores() {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
            threads_.emplace_back([this] {
                std::uint64_t x = 1;
                while (!stop_) {
                    for (int step = 0; step < 100000; ++step) {
                        x = x * 6364136223846793005u + 1442695040888963407u;
                    }
                    benchmark::DoNotOptimize(x);
                }
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace zorvik::bench
