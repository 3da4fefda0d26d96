// The whole-catalogue reply the program reads when a project opens, at 10,000,
// 40,000 and 100,000 photos: it must stay linear in the rows (ns/row flat)
// and short, since every writer of the same catalogue waits for it.
#include "Bridge/ZorvikBridge.h"
#include "native/index/catalog/catalog.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zorvik;

// Capture times of a shoot spread over a year, not in path order, so the
// reply's sort has real work.
std::vector<PhotoRecord> shoot(int count) {
    std::vector<PhotoRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int scrambled = static_cast<int>((static_cast<std::uint64_t>(i) * 7919) % 100000);
        const int day = 1 + scrambled % 28;
        const int month = 1 + (scrambled / 28) % 12;
        const int second = scrambled % 60;
        char time[32];
        std::snprintf(time, sizeof time, "2024:%02d:%02d 10:%02d:%02d", month, day,
                      (scrambled / 60) % 60, second);
        PhotoRecord record;
        record.path = "/Volumes/Card/DCIM/" + std::to_string(100 + i / 9999) + "MSDCF/DSC" +
                      std::to_string(10000 + i) + (i % 2 == 0 ? ".ARW" : ".JPG");
        record.mtimeNs = 1'700'000'000'000'000'000 + i;
        record.sizeBytes = 24'000'000 + static_cast<std::uint64_t>(i);
        record.cameraModel = "ILCE-7M3";
        record.captureTime = time;
        record.width = 6000;
        record.height = 4000;
        record.iso = 100;
        records.push_back(std::move(record));
    }
    return records;
}

void CatalogJson(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    static zorvik::test::TempDirectory dir;
    const std::string path = (dir / ("catalog-" + std::to_string(rows) + ".sqlite")).string();
    {
        auto catalog = Catalog::open(path);
        if (!catalog) {
            throw std::runtime_error(catalog.error());
        }
        auto stored = catalog->upsertPhotos(shoot(rows));
        if (!stored) {
            throw std::runtime_error(stored.error());
        }
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        char* reply = zorvik_catalog_json(path.c_str());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes = reply != nullptr ? std::string_view(reply).size() : 0;
        zorvik_free(reply);
    }
    state.counters["rows"] = rows;
    state.counters["ns/row"] = benchmark::Counter(static_cast<double>(rows),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(CatalogJson)
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
