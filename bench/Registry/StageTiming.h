#pragma once

// Stage timings of the project database benchmarks, comparable between runs
// on a busy and on a quiet machine: every stage is also given as a ratio to
// one fixed SQLite task (an in-memory table filled, indexed and read back in
// key order) timed in the same process just before. Other work on the
// machine stretches both alike, so the ratio moves only when the stage's
// own cost does. The task runs right after each timed run, so both see the
// same moment's load; the figures are the medians of the runs. Each
// benchmark registers its figures as a row of one closing table
// (printStageTable), with the machine's load averages.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvik::bench {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value (of an odd count; the upper middle of an even one).
inline double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One run of the fixed task: 50,000 rows of a 32-character key and a
// 200-byte value inserted in one transaction under a unique index, then read
// back in key order.
inline double referenceTaskOnce() {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("reference task: cannot open an in-memory database");
    }
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB NOT NULL); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?)", -1, &insert, nullptr);
    const std::string value(200, 'v');
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 50'000; ++i) {
        char key[40];
        state ^= state >> 29;
        state *= 0xbf58476d1ce4e5b9ULL;
        auto end = std::to_chars(key, key + 20, state, 16).ptr;
        end = std::to_chars(end, key + sizeof key, i).ptr;
        sqlite3_bind_text(insert, 1, key, static_cast<int>(end - key), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, "SELECT k,v FROM t ORDER BY k", -1, &read, nullptr);
    std::int64_t bytes = 0;
    while (sqlite3_step(read) == SQLITE_ROW) {
        bytes += sqlite3_column_bytes(read, 0) + sqlite3_column_bytes(read, 1);
    }
    sqlite3_finalize(read);
    const double seconds = secondsSince(start);
    sqlite3_close(db);
    if (bytes < 50'000 * 200) {
        throw std::runtime_error("reference task: rows lost");
    }
    return seconds;
}

inline std::string loadAverages() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct StageRow {
    std::string stage;
    std::int64_t size = 0;
    double medianMs = 0;
    double referenceMs = 0;
    std::string goal;
};

inline std::vector<StageRow>& stageRows() {
    static std::vector<StageRow> rows;
    return rows;
}

// Reports the median of `seconds` (one entry per timed run) and of
// `references` (referenceTaskOnce() after each run) as the benchmark's
// counters and as a row of the closing table.
inline void reportStage(benchmark::State& state, const std::string& stage, std::int64_t size,
                        const std::vector<double>& seconds, const std::vector<double>& references,
                        const std::string& goal) {
    const double ms = median(seconds) * 1e3;
    const double reference = median(references);
    state.counters["median_ms"] = ms;
    state.counters["ref_ms"] = reference * 1e3;
    state.counters["x_ref"] = ms / (reference * 1e3);
    state.SetLabel("load " + loadAverages());
    stageRows().push_back({stage, size, ms, reference * 1e3, goal});
}

inline std::string fixedText(double value, int decimals) {
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, end.ptr);
}

// The closing table of every reported stage, in the order they ran.
inline void printStageTable(const std::string& title) {
    if (stageRows().empty()) {
        return;
    }
    const auto cell = [](const std::string& text, std::size_t width) {
        return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
    };
    std::cout << "\n" << title << " (load " << loadAverages() << ")\n";
    std::cout << "| stage | size | median ms | fixed task ms | ratio | goal |\n"
              << "|---|---|---|---|---|---|\n";
    for (const StageRow& row : stageRows()) {
        std::cout << "| " << row.stage << " | " << row.size << " | "
                  << cell(fixedText(row.medianMs, row.medianMs < 10 ? 2 : 0), 6) << " | "
                  << fixedText(row.referenceMs, 0) << " | "
                  << fixedText(row.medianMs / row.referenceMs, 3) << " | " << row.goal << " |\n";
    }
}

} // namespace zorvik::bench
