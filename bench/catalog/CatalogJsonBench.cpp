// The whole-catalogue reply the program reads when a project opens, at 10,000,
// 40,000 and 100,000 photos: it must stay linear in the rows (ns/row flat)
// and short, since every writer of the same catalogue waits for it. Its
// floor is SQLite's own JSON of the same rows, run in the same iteration.
#include "Bridge/ZorvikBridge.h"
#include "native/index/catalog/catalog.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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

// The floor: SQLite's own JSON of the same rows, in the same order, with the
// same keys (json_object over the reply's query), read into memory.
constexpr const char* kFloorQuery =
    "SELECT json_object('total',(SELECT COUNT(*) FROM photos),'photos',json_group_array("
    "json(row))) FROM (SELECT json_object('path',photos.path,'mtime_ns',mtime_ns,"
    "'size_bytes',size_bytes,'capture_time',capture_time,'camera_model',camera_model,"
    "'width',width,'height',height,'iso',iso,'analysis_state',analysis_state,"
    "'exposure',exposure,'face_state',face_state,'face_count',face_count,"
    "'eye_state',eye_result_state,'focus_state',focus_state,"
    "'preview_focus_score',focus_score,'cluster_id',cluster_memberships.cluster_id,"
    "'cluster_kind',cluster_memberships.kind,'raw',raw_exposure.pixel_count) AS row "
    "FROM photos LEFT JOIN raw_exposure ON raw_exposure.photo_path=photos.path "
    "LEFT JOIN cluster_memberships ON cluster_memberships.photo_path=photos.path "
    "ORDER BY capture_time, photos.path)";

double floorSeconds(const std::string& path, std::size_t& bytes) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open the catalogue");
    }
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kFloorQuery, -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        throw std::runtime_error(error);
    }
    const std::string reply(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    bytes = reply.size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Each iteration runs the reply and its floor back to back; the figures are
// the medians of the iterations and the ratio of the two.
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
    std::size_t floorBytes = 0;
    std::vector<double> replies;
    std::vector<double> floors;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        char* reply = zorvik_catalog_json(path.c_str());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        replies.push_back(seconds);
        bytes = reply != nullptr ? std::string_view(reply).size() : 0;
        zorvik_free(reply);
        floors.push_back(floorSeconds(path, floorBytes));
    }
    const double reply = median(replies);
    const double floor = median(floors);
    state.counters["rows"] = rows;
    state.counters["median_ms"] = reply * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["x_floor"] = reply / floor;
    state.counters["ns/row"] = reply * 1e9 / rows;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["floor_MB"] = static_cast<double>(floorBytes) / 1e6;
    state.SetLabel("load " + loadAverage());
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
