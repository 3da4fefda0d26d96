#include "ZorvikCore/Caches/EncodedDiskCache.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

template <class T>
T runOn(ManualExecutor& executor, Task<T> task) {
    auto running = spawn(executor, std::move(task));
    executor.runUntilIdle();
    return running.get();
}

struct Bench {
    explicit Bench(std::int64_t entryLimit)
        : cache(executor, (temp.path() / "encoded-images-v1").string(), std::int64_t{2} << 30,
                entryLimit, 64 << 20) {}

    bool store(const std::string& key, const std::vector<std::uint8_t>& payload) {
        const std::uint64_t token = runOn(executor, cache.token());
        auto encode = [&payload](EncodedCacheWriter& writer) {
            writer.write(payload);
        };
        return runOn(executor, cache.store(key, token, encode));
    }

    test::TempDirectory temp;
    ManualExecutor executor;
    EncodedDiskCache cache;
};

// A hit: open and check the entry, hash its whole payload, hand it to the
// decoder (which here takes only its length) and mark it recently used. The
// index is reused from the read before, as between consecutive reads.
void BM_DiskCacheHit(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Bench bench(4096);
    const std::vector<std::uint8_t> payload(size, 0x5a);
    if (!bench.store("preview-2048:key", payload)) {
        state.SkipWithError("store failed");
        return;
    }
    const auto decode = [](EncodedCacheReader& reader) -> std::optional<std::int64_t> {
        return reader.byteCount();
    };
    for (auto _ : state) {
        const auto found = runOn(bench.executor, bench.cache.read("preview-2048:key", decode));
        if (!found) {
            state.SkipWithError("miss");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_DiskCacheHit)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 64 << 20)
    ->Unit(benchmark::kMicrosecond);

// A store into a cache holding 4,096 entries (its entry limit): the store
// scans the whole directory, evicts the least recent entry, writes, hashes
// and syncs a 64 KiB payload.
void BM_DiskCacheStoreWith4096Entries(benchmark::State& state) {
    Bench bench(4096);
    const std::vector<std::uint8_t> small(1024, 0x11);
    for (int i = 0; i < 4096; ++i) {
        if (!bench.store("entry-" + std::to_string(i), small)) {
            state.SkipWithError("setup store failed");
            return;
        }
    }
    const std::vector<std::uint8_t> payload(64 << 10, 0x22);
    int next = 0;
    for (auto _ : state) {
        if (!bench.store("new-" + std::to_string(next++), payload)) {
            state.SkipWithError("store failed");
            break;
        }
    }
    const auto statistics = runOn(bench.executor, bench.cache.statistics());
    state.counters["entries"] = static_cast<double>(statistics.entries);
}
BENCHMARK(BM_DiskCacheStoreWith4096Entries)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zorvik
