/*
 * Support for driving an encoded disk cache deterministically from a test. The harness puts a
 * cache on a folder below a temporary directory and wraps its asynchronous calls as plain ones:
 * each builds a task, spawns it on the manual executor, runs that until idle and takes the result.
 * Siblings share the harness's executor, folder and clock, so their readings form one sequence
 * with those of the main cache. The shell helpers let a test check the files on disk with outside
 * tools.
 */
#pragma once

#include "ZorvikCore/Caches/EncodedDiskCache.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "tests/support/TempDirectory.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

namespace fs = std::filesystem;

// Runs a task on the manual executor to its end.
template <class T>
T runOn(ManualExecutor& executor, Task<T> task) {
    auto running = spawn(executor, std::move(task));
    // Nothing here waits for the task: it has to finish in this call, before its result is taken
    // below.
    executor.runUntilIdle();
    return running.get();
}

// Decoder for text payloads. It never returns nullopt, so an empty result from a read using it was
// not a refusal by this decoder.
inline std::optional<std::string> payloadText(EncodedCacheReader& reader) {
    const auto bytes = reader.data(0, reader.byteCount());
    return std::string(bytes.begin(), bytes.end());
}

inline std::string bytesText(std::string_view text) {
    return std::string(text);
}

// One cache over a fresh folder, driven on a manual executor, with a wall
// clock the test sets (it starts at 1.7e18 ns and moves 1 s per reading
// unless frozen).
class DiskCacheHarness {
public:
    // The folder is only named here, not created, so a test can observe the state before the first
    // store. The path is made absolute because the cache's constructor rejects a relative one.
    explicit DiskCacheHarness(std::int64_t byteLimit = 1 << 20, std::int64_t entryLimit = 64,
                              std::int64_t maximumPayload = 1 << 20)
        : path_(fs::absolute(temp_.path()) / "Zorvik/encoded-images-v1"),
          cache_(std::make_unique<EncodedDiskCache>(executor_, path_.string(), byteLimit,
                                                    entryLimit, maximumPayload,
                                                    [clock = clock_] { return clock->read(); })) {}

    const fs::path& path() const { return path_; }
    TempDirectory& temp() { return temp_; }
    ManualExecutor& executor() { return executor_; }
    EncodedDiskCache& cache() { return *cache_; }

    // Another cache instance on the same directory (as another process would
    // be).
    std::unique_ptr<EncodedDiskCache> sibling(std::int64_t byteLimit = 1 << 20,
                                              std::int64_t entryLimit = 64) {
        // The maximum payload is fixed at 1 MiB here, even if the harness was built with another.
        return std::make_unique<EncodedDiskCache>(executor_, path_.string(), byteLimit, entryLimit,
                                                  1 << 20,
                                                  [clock = clock_] { return clock->read(); });
    }

    bool store(const std::string& key, const std::string& payload) {
        return store(*cache_, key, payload);
    }
    bool store(EncodedDiskCache& cache, const std::string& key, const std::string& payload) {
        // The token is fetched right before the store, since one taken before a clear is refused.
        // A test of stale tokens must call the cache directly.
        const std::uint64_t token = runOn(executor_, cache.token());
        auto encode = [payload](EncodedCacheWriter& writer) {
            writer.write(payload.data(), payload.size());
        };
        return runOn(executor_, cache.store(key, token, encode));
    }
    std::optional<std::string> read(const std::string& key) { return read(*cache_, key); }
    std::optional<std::string> read(EncodedDiskCache& cache, const std::string& key) {
        return runOn(executor_, cache.read(key, payloadText));
    }
    EncodedDiskCacheStatistics statistics() { return runOn(executor_, cache_->statistics()); }
    std::string lastFailure() { return runOn(executor_, cache_->lastFailure()).value_or("none"); }

    // The wall clock: each reading moves it on by `step` (0 freezes it).
    void setClock(std::int64_t nanoseconds, std::int64_t step = 1'000'000'000) {
        clock_->now = nanoseconds;
        clock_->step = step;
    }

    // Entry files (".blob") in the directory.
    std::vector<fs::path> entryFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(path_)) {
            if (entry.path().extension() == ".blob") {
                files.push_back(entry.path());
            }
        }
        return files;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        if (fs::exists(path_)) {
            for (const auto& entry : fs::directory_iterator(path_)) {
                result.push_back(entry.path().filename().string());
            }
        }
        // Directory order is unspecified; sorting lets tests compare whole lists.
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    struct WallClock {
        std::atomic<std::int64_t> now{1'700'000'000'000'000'000};
        std::atomic<std::int64_t> step{1'000'000'000};
        // Returns the time before the step: after setClock(100, 5), readings give 100, 105, 110.
        std::int64_t read() { return now.fetch_add(step.load()); }
    };

    // Declaration order matters: the cache is built last, from the path, executor and clock above
    // it, and destroyed first.
    TempDirectory temp_;
    fs::path path_;
    ManualExecutor executor_;
    std::shared_ptr<WallClock> clock_ = std::make_shared<WallClock>();
    std::unique_ptr<EncodedDiskCache> cache_;
};

// The standard output of a shell command.
inline std::string shell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    ::pclose(pipe);
    return output;
}

inline std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

} // namespace zorvik::test
