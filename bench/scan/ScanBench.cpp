// What a photographer waits for after a shoot: the catalogue scan of a folder
// of 24-megapixel camera files (prepare, compute, commit at 1, 2, 4 and all
// threads, with the durations of each stage; and a shoot of JPEGs only on 8
// threads), its floor (the same previews decoded by TurboJPEG at the same DCT
// scale and nothing else), the clustering of 48 camera files and 10,000
// photos cold and of 10,000 and 100,000 with reused fingerprints, and the
// peak resident memory of a scan of 2,000 photos. The photo files are generated once into the build
// folder (BenchPhotos.h). Photo files are read from the page cache (the figures are the library's
// work, not the card's or the disk's); catalogue commits are synced to the disk as always.
#include "bench/scan/BenchPhotos.h"
#include "bench/scan/ScanDriver.h"

#include "Bridge/ZorvikBridge.h"
#include "native/analysis/similarity/dhash.h"
#include "native/core/engine/engine.h"
#include "native/core/io/discovery.h"
#include "native/index/catalog/catalog.h"
#include "native/index/cluster/cluster_catalog.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace zorvik;
using namespace zorvik::bench;

unsigned allThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// A fresh, empty catalogue file at `path`, in SQLite's default rollback
// journal mode, or in write-ahead-log mode with full syncs as the program's
// catalogue is: the project database, which the project repository opens so.
std::string freshCatalogue(const fs::path& path, bool writeAheadLog = false) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        fs::remove(path.string() + suffix);
    }
    auto catalog = Catalog::open(path.string());
    if (!catalog) {
        throw std::runtime_error(catalog.error());
    }
    if (writeAheadLog && sqlite3_exec(catalog->connection(), "PRAGMA journal_mode=WAL", nullptr,
                                      nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(catalog->connection()));
    }
    return path.string();
}

double perPhotoMs(std::int64_t ns, std::uint64_t photos) {
    return photos == 0 ? 0.0 : static_cast<double>(ns) / 1e6 / static_cast<double>(photos);
}

// The figures of the closing table: each scan against the decode floor of
// the same photos measured in the same run, in wall and in CPU time.
struct FloorRow {
    std::string what;
    double scanMs = 0;
    double floorMs = 0;
    double scanCpuMs = 0;
    double floorCpuMs = 0;
    // The median of the runs' own ratios; 0: scanMs / floorMs.
    double ratio = 0;
};
std::vector<FloorRow>& floorRows() {
    static std::vector<FloorRow> rows;
    return rows;
}

// The best (least wall time) of three floor passes.
FloorRun bestFloor(const std::vector<std::vector<std::uint8_t>>& previews, unsigned threads) {
    FloorRun best{1e30, 0};
    for (int pass = 0; pass < 3; ++pass) {
        const FloorRun run = floorRun(previews, threads);
        if (run.seconds < best.seconds) {
            best = run;
        }
    }
    return best;
}

std::string take(char* reply) {
    std::string text = reply != nullptr ? reply : "";
    zorvik_free(reply);
    return text;
}

std::uint64_t jsonCount(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) {
        throw std::runtime_error("unexpected reply " + json);
    }
    return std::stoull(json.substr(at + key.size() + 3));
}

// The middle value of three (or of any odd count).
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The photos of a Scan case: the 48 camera files, or a shoot of JPEGs
// only (192 hard links onto the 24 JPEGs), where nothing but the JPEG
// decode is inherent work and the catalogue's share shows most.
std::vector<std::string> scanPhotos(bool jpegsOnly) {
    const auto photos = photoFiles(benchFolders().photos);
    if (!jpegsOnly) {
        return photos;
    }
    std::vector<std::string> jpegs;
    for (const auto& photo : photos) {
        if (photoFormat(photo) == PhotoFormat::Jpeg) {
            jpegs.push_back(photo);
        }
    }
    return photoFiles(linkFolder(benchFolders().work / "links-jpeg-192", jpegs, 192));
}

// Each iteration runs the program's path (on a catalogue in the program's
// journal mode) and then its floor (the same previews decoded at the same
// thread count), so both see the same load; the figures are the medians of
// the iterations. range(0): threads; range(1): 1 for the JPEG shoot
// (scanPhotos).
void Scan(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    const bool jpegsOnly = state.range(1) == 1;
    const auto photos = scanPhotos(jpegsOnly);
    const auto previews = previewBytes(photos);
    const fs::path catalog = benchFolders().work / "scan.sqlite";
    PipelineRun total;
    std::vector<double> scanSeconds;
    std::vector<double> scanCpu;
    std::vector<double> floorSeconds;
    std::vector<double> floorCpu;
    std::vector<double> ratios;
    for (auto _ : state) {
        const std::string path = freshCatalogue(catalog, true);
        // The project repository keeps its connection open while the scan
        // runs, so the library's connections never close the last one (which
        // would checkpoint the log into the database each time).
        auto repository = Catalog::open(path);
        if (!repository) {
            state.SkipWithError(repository.error().c_str());
            return;
        }
        const PipelineRun run = runPipeline(photos, path, threads);
        if (run.analyzed != photos.size()) {
            state.SkipWithError("not every photo was analysed");
            return;
        }
        state.SetIterationTime(run.seconds);
        const FloorRun floor = floorRun(previews, threads);
        scanSeconds.push_back(run.seconds);
        scanCpu.push_back(run.cpuSeconds);
        floorSeconds.push_back(floor.seconds);
        floorCpu.push_back(floor.cpuSeconds);
        ratios.push_back(run.seconds / floor.seconds);
        total.photos += run.photos;
        total.rawDecoded += run.rawDecoded;
        total.seconds += run.seconds;
        total.cpuSeconds += run.cpuSeconds;
        total.prepareNs += run.prepareNs;
        total.commitNs += run.commitNs;
        total.waitNs += run.waitNs;
        total.openNs += run.openNs;
        total.containerNs += run.containerNs;
        total.metadataNs += run.metadataNs;
        total.decodeNs += run.decodeNs;
        total.exposureNs += run.exposureNs;
        total.focusNs += run.focusNs;
        total.rawNs += run.rawNs;
    }
    const std::uint64_t n = total.photos;
    state.counters["scan_ms"] = median(scanSeconds) * 1e3;
    state.counters["floor_ms"] = median(floorSeconds) * 1e3;
    state.counters["x_floor"] = median(ratios);
    state.counters["cpu_x_floor"] = median(scanCpu) / median(floorCpu);
    floorRows().push_back(FloorRow{std::string(jpegsOnly ? "JPEG shoot" : "scan") + ", " +
                                       std::to_string(threads) + " threads",
                                   median(scanSeconds) * 1e3, median(floorSeconds) * 1e3,
                                   median(scanCpu) * 1e3, median(floorCpu) * 1e3, median(ratios)});
    state.counters["prepare"] = perPhotoMs(total.prepareNs, n);
    state.counters["read"] = perPhotoMs(total.openNs, n);
    state.counters["container"] = perPhotoMs(total.containerNs, n);
    state.counters["metadata"] = perPhotoMs(total.metadataNs, n);
    state.counters["decode"] = perPhotoMs(total.decodeNs, n);
    state.counters["exposure"] = perPhotoMs(total.exposureNs, n);
    state.counters["focus"] = perPhotoMs(total.focusNs, n);
    state.counters["raw"] = perPhotoMs(total.rawNs, n);
    state.counters["commit"] = perPhotoMs(total.commitNs, n);
    state.counters["wait"] = perPhotoMs(total.waitNs, n);
    state.SetLabel(
        std::to_string(photos.size()) + " photos, " +
        std::to_string(total.rawDecoded / std::max<std::int64_t>(1, state.iterations())) +
        " RAW decoded; stages in ms per photo");
}

// The whole-folder scan (zorvik_scan_request_json's work: analyses on all
// cores, stored in path order by the calling thread), with the time shares
// its summary records, against the decode floor of the same photos on all
// cores.
void WholeFolderScan(benchmark::State& state) {
    const fs::path folder = benchFolders().photos;
    const fs::path catalogPath = benchFolders().work / "whole.sqlite";
    ScanSummary summary;
    double cpuSeconds = 0;
    for (auto _ : state) {
        freshCatalogue(catalogPath);
        auto catalog = Catalog::open(catalogPath.string());
        EngineOptions options;
        options.cancelled = [] {
            return false;
        };
        const double cpuStart = processCpuSeconds();
        auto scanned = scanPhotos(folder.string(), *catalog, 0, options);
        cpuSeconds = processCpuSeconds() - cpuStart;
        if (!scanned) {
            state.SkipWithError(scanned.error().c_str());
            return;
        }
        summary = *scanned;
        state.SetIterationTime(static_cast<double>(summary.totalNs) / 1e9);
    }
    const std::uint64_t n = summary.discovered;
    state.counters["photos/s"] =
        static_cast<double>(n) / (static_cast<double>(summary.totalNs) / 1e9);
    // The floor of the same photos on all cores, best of three passes.
    const auto previews = previewBytes(photoFiles(folder));
    const FloorRun floor = bestFloor(previews, allThreads());
    const double seconds = static_cast<double>(summary.totalNs) / 1e9;
    state.counters["x_floor"] = seconds / floor.seconds;
    state.counters["cpu_x_floor"] = cpuSeconds / floor.cpuSeconds;
    floorRows().push_back(
        FloorRow{"whole-folder scan, " + std::to_string(allThreads()) + " threads", seconds * 1e3,
                 floor.seconds * 1e3, cpuSeconds * 1e3, floor.cpuSeconds * 1e3});
    state.counters["discovery"] = static_cast<double>(summary.discoveryNs) / 1e6;
    state.counters["catalog"] = perPhotoMs(summary.catalogNs, n);
    state.counters["analysis"] = perPhotoMs(summary.analysisNs, n);
    state.SetLabel(std::to_string(allThreads()) +
                   " threads; discovery in ms, the rest in ms per photo (summed over threads)");
}

// "2024:06:DD HH:MM:SS", `seconds` after 2024-06-01 09:00:00 (within June).
std::string clusterCaptureTime(std::uint32_t seconds) {
    const std::uint32_t at = 9 * 3600 + seconds;
    auto two = [](std::uint32_t v) {
        return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    };
    return "2024:06:" + two(1 + at / 86400) + " " + two(at / 3600 % 24) + ":" + two(at / 60 % 60) +
           ":" + two(at % 60);
}

// A catalogue of the photos under `links` with capture times in bursts of
// five shots a second apart, 20 s between bursts (every time valid, so every
// photo is fingerprinted).
std::string clusterCatalogue(const fs::path& path, const fs::path& links) {
    const std::string catalogPath = freshCatalogue(path);
    auto catalog = Catalog::open(catalogPath);
    std::vector<PhotoRecord> records;
    std::size_t i = 0;
    for (const auto& file : photoFiles(links)) {
        auto photo = inspectPhotoPath(file);
        if (!photo) {
            throw std::runtime_error(photo.error());
        }
        PhotoRecord record;
        record.path = photo->path;
        record.mtimeNs = photo->mtimeNs;
        record.sizeBytes = photo->sizeBytes;
        record.cameraModel = "ILCE-7M3";
        record.captureTime = clusterCaptureTime(static_cast<std::uint32_t>(i / 5 * 20 + i % 5));
        records.push_back(std::move(record));
        ++i;
    }
    auto upserted = catalog->upsertPhotos(records);
    if (!upserted) {
        throw std::runtime_error(upserted.error());
    }
    return catalogPath;
}

void forgetFingerprints(const std::string& catalogPath) {
    auto catalog = Catalog::open(catalogPath);
    sqlite3_exec(catalog->connection(), "DELETE FROM cluster_memberships", nullptr, nullptr,
                 nullptr);
}

// Stores every photo's fingerprint as a one-photo membership, made once per
// file (the links share 200 files), so that the reused case does not first
// pay for 100,000 cold fingerprints; the first clustering run then stores
// the groups.
void seedFingerprints(const std::string& catalogPath) {
    auto catalog = Catalog::open(catalogPath);
    sqlite3* db = catalog->connection();
    std::vector<std::string> paths;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT path FROM photos", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        paths.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
    sqlite3_finalize(select);
    std::map<std::pair<dev_t, ino_t>, std::optional<std::uint64_t>> byFile;
    sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM cluster_memberships", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO cluster_memberships SELECT path,mtime_ns,size_bytes,?2,?3,"
                       "path,?4 FROM photos WHERE path=?1",
                       -1, &insert, nullptr);
    for (const auto& path : paths) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            throw std::runtime_error("cannot stat " + path);
        }
        const auto key = std::pair(status.st_dev, status.st_ino);
        auto found = byFile.find(key);
        if (found == byFile.end()) {
            found = byFile.emplace(key, photoFingerprint(path)).first;
        }
        // 16 lower-case hexadecimal digits, as the catalogue stores them.
        char hex[16];
        if (found->second) {
            std::fill(std::begin(hex), std::end(hex), '0');
            char digits[16];
            const auto end = std::to_chars(digits, digits + 16, *found->second, 16).ptr;
            std::copy(digits, end, hex + (16 - (end - digits)));
        }
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        if (found->second) {
            sqlite3_bind_text(insert, 2, hex, 16, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(insert, 2);
        }
        sqlite3_bind_text(insert, 3, kFingerprintVersion, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, found->second ? "singleton" : "unknown_fingerprint", -1,
                          SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

// The figures of the clustering table: each case's best and median run, and
// for a cold run the decode floor of the same files on all cores.
struct ClusterRow {
    std::string what;
    double ms = 0;
    double medianMs = 0;
    double cpuMs = 0;
    double floorMs = 0; // 0: no floor (fingerprints reused)
    double floorCpuMs = 0;
};
std::vector<ClusterRow>& clusterRows() {
    static std::vector<ClusterRow> rows;
    return rows;
}

// range(0): 0 the 48 photos of 24 MP, 1 the 10,000 small photos, 2 100,000
// small photos (hard links, reused fingerprints only); range(1): 0 cold (no
// fingerprints kept), 1 reusing the last run's. The figures are those of the
// fastest iteration (the machine may be shared): "best_ms" its wall time,
// "cpu_ms" its CPU time on all threads, "x_floor" its wall time over the
// decode floor (best of three) of the same files on all cores; "median_ms" is
// the median of the iterations' wall times.
void Cluster(benchmark::State& state) {
    const auto set = static_cast<std::size_t>(state.range(0));
    const bool many = set >= 1;
    const bool reuse = state.range(1) == 1;
    static std::string catalogs[3];
    std::string& catalogPath = catalogs[set];
    if (catalogPath.empty()) {
        if (many) {
            const std::size_t count = set == 2 ? 100000 : 10000;
            const std::string name = std::to_string(count);
            const fs::path links = linkFolder(benchFolders().work / ("links-" + name),
                                              photoFiles(benchFolders().smallPhotos), count);
            catalogPath =
                clusterCatalogue(benchFolders().work / ("cluster-" + name + ".sqlite"), links);
            if (set == 2) {
                seedFingerprints(catalogPath);
            }
        } else {
            catalogPath =
                clusterCatalogue(benchFolders().work / "cluster-48.sqlite", benchFolders().photos);
        }
    }
    std::string reply;
    double bestSeconds = 1e30;
    double bestCpu = 0;
    std::vector<double> runs;
    if (reuse) {
        reply = take(zorvik_cluster_json(catalogPath.c_str())); // keeps fingerprints
    }
    for (auto _ : state) {
        if (!reuse) {
            forgetFingerprints(catalogPath);
        }
        const double cpu = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        reply = take(zorvik_cluster_json(catalogPath.c_str()));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        runs.push_back(seconds);
        if (seconds < bestSeconds) {
            bestSeconds = seconds;
            bestCpu = processCpuSeconds() - cpu;
        }
    }
    if (reply.find("\"error\"") != std::string::npos) {
        state.SkipWithError(reply.c_str());
        return;
    }
    state.counters["best_ms"] = bestSeconds * 1e3;
    state.counters["cpu_ms"] = bestCpu * 1e3;
    state.counters["median_ms"] = median(runs) * 1e3;
    const std::uint64_t photos = jsonCount(reply, "photos");
    ClusterRow row{std::to_string(photos) + (reuse ? " reused" : " cold"), bestSeconds * 1e3,
                   median(runs) * 1e3, bestCpu * 1e3};
    if (!reuse) {
        // The decode floor of the same files on all cores (the 10,000 links
        // are 50 of each of 200 files), best of three passes.
        const auto previews =
            previewBytes(photoFiles(many ? benchFolders().smallPhotos : benchFolders().photos));
        const FloorRun floor = bestFloor(previews, allThreads());
        const double times = many ? 50.0 : 1.0;
        row.floorMs = floor.seconds * times * 1e3;
        row.floorCpuMs = floor.cpuSeconds * times * 1e3;
        state.counters["floor_ms"] = row.floorMs;
        state.counters["x_floor"] = row.ms / row.floorMs;
    }
    clusterRows().push_back(row);
    state.counters["photos"] = static_cast<double>(photos);
    state.counters["groups"] = static_cast<double>(jsonCount(reply, "groups"));
    state.counters["reused"] = static_cast<double>(jsonCount(reply, "fingerprints_reused"));
    state.SetLabel(
        std::string(many ? "1.7 MP previews (hard links onto 200 files)" : "24 MP camera files") +
        (reuse ? ", fingerprints reused" : ", cold"));
    state.counters["skipped"] = static_cast<double>(jsonCount(reply, "skipped"));
}

// Runs a scan of 2,000 photos in a fresh process of this program, so that
// the peak resident set is the scan's and not the benchmark's. The folder
// holds hard links: 1,952 small files (1.7 MP previews), then the 48
// 24-megapixel files, so every worker holds a large file at the end, on top
// of whatever the earlier photos might have left behind.
void PeakMemory(benchmark::State& state) {
    const auto large = photoFiles(benchFolders().photos);
    const auto small = photoFiles(benchFolders().smallPhotos);
    std::vector<std::string> sources;
    for (std::size_t i = 0; i + large.size() < 2000; ++i) {
        sources.push_back(small[i % small.size()]);
    }
    sources.insert(sources.end(), large.begin(), large.end());
    const fs::path links = linkFolder(benchFolders().work / "links-mixed-2000", sources, 2000);
    const std::string catalog = freshCatalogue(benchFolders().work / "rss.sqlite");
    const std::string threads = std::to_string(allThreads());
    std::string line;
    for (auto _ : state) {
        freshCatalogue(catalog);
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            dup2(channel[1], STDOUT_FILENO);
            close(channel[0]);
            execl("/proc/self/exe", "ScanBench", "--peak-memory-child", links.c_str(),
                  catalog.c_str(), threads.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(channel[1]);
        std::string output;
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(channel[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        }
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("child failed: " + output).c_str());
            return;
        }
        line = output;
        std::istringstream in(line);
        double seconds = 0;
        in >> seconds;
        state.SetIterationTime(seconds);
    }
    std::istringstream in(line);
    double seconds = 0;
    std::uint64_t baseKb = 0, peakKb = 0, endKb = 0, analyzed = 0;
    in >> seconds >> baseKb >> peakKb >> endKb >> analyzed;
    state.counters["photos"] = static_cast<double>(analyzed);
    state.counters["photos/s"] = static_cast<double>(analyzed) / seconds;
    state.counters["base_MiB"] = static_cast<double>(baseKb) / 1024;
    state.counters["peak_MiB"] = static_cast<double>(peakKb) / 1024;
    state.counters["end_MiB"] = static_cast<double>(endKb) / 1024;
    state.SetLabel("fresh process, prepare+compute+commit on " + threads +
                   " threads; 1,952 photos of 1.7 MP, then 48 of 24 MP");
}

// The child of PeakMemory: scans and prints "seconds baseKb peakKb endKb
// analysed".
int peakMemoryChild(const char* folder, const char* catalog, const char* threads) {
    try {
        const std::uint64_t base = residentKb();
        const auto photos = photoFiles(folder);
        const PipelineRun run =
            runPipeline(photos, catalog, static_cast<unsigned>(std::stoul(threads)));
        std::cout << run.seconds << " " << base << " " << peakResidentKb() << " " << residentKb()
                  << " " << run.analyzed << std::endl;
        return run.analyzed == photos.size() ? 0 : 1;
    } catch (const std::exception& error) {
        std::cout << error.what() << std::endl;
        return 1;
    }
}

std::string fixed(double value, int decimals) {
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, end.ptr);
}

// The scans against their floors, as one table: wall times with their
// ratio, then CPU times (all threads of this process) with theirs, and the
// machine's load averages, since other work on the machine stretches wall
// times but hardly CPU times.
void printFloorTable() {
    if (floorRows().empty()) {
        return;
    }
    std::ifstream loadFile("/proc/loadavg");
    std::string one, five, fifteen;
    loadFile >> one >> five >> fifteen;
    std::cout << "\nScan against the TurboJPEG decode floor of the same photos (load " << one << " "
              << five << " " << fifteen << ")\n";
    const auto cell = [](const std::string& text, std::size_t width) {
        return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
    };
    std::cout << cell("", 32) << cell("scan ms", 10) << cell("floor ms", 10) << cell("ratio", 8)
              << cell("scan cpu", 10) << cell("floor cpu", 10) << cell("cpu ratio", 10) << "\n";
    for (const FloorRow& row : floorRows()) {
        std::cout << row.what << std::string(row.what.size() < 32 ? 32 - row.what.size() : 0, ' ')
                  << cell(fixed(row.scanMs, 0), 10) << cell(fixed(row.floorMs, 0), 10)
                  << cell(fixed(row.ratio > 0 ? row.ratio : row.scanMs / row.floorMs, 2), 8)
                  << cell(fixed(row.scanCpuMs, 0), 10) << cell(fixed(row.floorCpuMs, 0), 10)
                  << cell(fixed(row.scanCpuMs / row.floorCpuMs, 2), 10) << "\n";
    }
    std::cout << "(the whole-folder scan is compared with the floor on all threads; goal: each "
                 "ratio within 1.3)\n";
}

// Clustering, as one table: cold runs against the decode floor of the same
// files on all cores (goal: within 1.2), runs reusing every fingerprint
// against their goal (100,000 photos under 300 ms).
void printClusterTable() {
    if (clusterRows().empty()) {
        return;
    }
    std::ifstream loadFile("/proc/loadavg");
    std::string one, five, fifteen;
    loadFile >> one >> five >> fifteen;
    std::cout << "\nClustering, best and median run of each case (load " << one << " " << five
              << " " << fifteen << ")\n";
    const auto cell = [](const std::string& text, std::size_t width) {
        return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
    };
    std::cout << cell("photos", 14) << cell("ms", 10) << cell("median", 10) << cell("floor ms", 10)
              << cell("ratio", 8) << cell("cpu ms", 10) << cell("floor cpu", 10)
              << cell("cpu ratio", 10) << "\n";
    for (const ClusterRow& row : clusterRows()) {
        const bool floor = row.floorMs > 0;
        std::cout << cell(row.what, 14) << cell(fixed(row.ms, 0), 10)
                  << cell(fixed(row.medianMs, 0), 10)
                  << cell(floor ? fixed(row.floorMs, 0) : "-", 10)
                  << cell(floor ? fixed(row.ms / row.floorMs, 2) : "-", 8)
                  << cell(fixed(row.cpuMs, 0), 10)
                  << cell(floor ? fixed(row.floorCpuMs, 0) : "-", 10)
                  << cell(floor ? fixed(row.cpuMs / row.floorCpuMs, 2) : "-", 10) << "\n";
    }
    std::cout << "(goals: cold within 1.2 of the floor; 100000 reused under 300 ms)\n";
}

// In the order the table reads best: the scan and its floor, the
// single-threaded folder scan, clustering, memory.
void registerBenchmarks() {
    std::vector<unsigned> counts = {1, 2, 4, allThreads()};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (unsigned threads : counts) {
        benchmark::RegisterBenchmark("Scan", Scan)
            ->ArgNames({"threads", "jpegs"})
            ->Args({threads, 0})
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Scan", Scan)
        ->ArgNames({"threads", "jpegs"})
        ->Args({8, 1})
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WholeFolderScan", WholeFolderScan)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    // The 10,000 cold photos take seconds a run: one iteration; the rest
    // the best of three.
    const std::array<std::array<int, 3>, 5> clusterCases = {
        {{0, 0, 3}, {0, 1, 3}, {1, 0, 1}, {1, 1, 3}, {2, 1, 3}}};
    for (const auto& [set, reuse, iterations] : clusterCases) {
        benchmark::RegisterBenchmark("Cluster", Cluster)
            ->ArgNames({"set", "reuse"})
            ->Args({set, reuse})
            ->UseManualTime()
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("PeakMemory", PeakMemory)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--peak-memory-child") {
        return peakMemoryChild(argv[2], argv[3], argv[4]);
    }
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printFloorTable();
    printClusterTable();
    return 0;
}
