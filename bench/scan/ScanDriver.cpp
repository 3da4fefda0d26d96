#include "bench/scan/ScanDriver.h"

#include "Bridge/ZorvikBridge.h"
#include "Bridge/ZorvikCatalogAnalysisBridge.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/io/file_snapshot.h"

#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>

namespace zorvik::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Runs `work(index)` for every index below `count` on `threads` workers.
template <class Work>
void parallel(std::size_t count, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                try {
                    work(i);
                } catch (...) {
                    const std::lock_guard lock(failureLock);
                    failure = std::current_exception();
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::uint64_t statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stoull(line.substr(prefix.size()));
        }
    }
    return 0;
}

} // namespace

namespace {

// The photos whose compute has ended and that wait for the catalogue, as the
// program's analyzer gathers them: whoever finds nobody committing commits
// every waiting photo in one transaction; the others wait for that commit's
// replies.
class CommitQueue {
public:
    explicit CommitQueue(std::mutex& catalogue) : catalogue_(catalogue) {}

    // Commits `analysis` alone or with others; its own reply and the time
    // its thread spent in a commit and waiting for one.
    std::string commit(ZorvikCatalogAnalysis* analysis, const std::string& catalog,
                       std::int64_t& commitNs, std::int64_t& waitNs) {
        Entry own{analysis, {}, false};
        const auto asked = Clock::now();
        std::unique_lock lock(mutex_);
        pending_.push_back(&own);
        while (!own.done) {
            if (committing_) {
                changed_.wait(lock);
                continue;
            }
            committing_ = true;
            std::vector<Entry*> group;
            group.swap(pending_);
            lock.unlock();
            std::vector<const ZorvikCatalogAnalysis*> handles;
            for (const Entry* entry : group) {
                handles.push_back(entry->analysis);
            }
            std::string reply;
            {
                const std::lock_guard held(catalogue_);
                waitNs += since(asked);
                const auto begun = Clock::now();
                char* text = zorvik_catalog_analysis_commit_all_json(handles.data(), handles.size(),
                                                                     catalog.c_str());
                commitNs += since(begun);
                reply = text != nullptr ? text : "";
                zorvik_free(text);
            }
            const std::vector<std::string> replies = split(reply, group.size());
            lock.lock();
            for (std::size_t i = 0; i < group.size(); ++i) {
                group[i]->reply = replies[i];
                group[i]->done = true;
            }
            committing_ = false;
            changed_.notify_all();
            return own.reply;
        }
        waitNs += since(asked);
        return own.reply;
    }

private:
    struct Entry {
        ZorvikCatalogAnalysis* analysis;
        std::string reply;
        bool done;
    };

    // The commit replies of {"commits":[...]} (flat objects), or the whole
    // reply for each when it is not one.
    static std::vector<std::string> split(const std::string& reply, std::size_t count) {
        std::vector<std::string> parts;
        const std::string prefix = "{\"commits\":[";
        if (reply.rfind(prefix, 0) == 0) {
            std::size_t at = prefix.size();
            while (parts.size() < count) {
                const std::size_t end = reply.find('}', at);
                if (end == std::string::npos) {
                    break;
                }
                parts.push_back(reply.substr(at, end + 1 - at));
                at = end + 2;
            }
        }
        parts.resize(count, reply);
        return parts;
    }

    std::mutex& catalogue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::vector<Entry*> pending_;
    bool committing_ = false;
};

} // namespace

PipelineRun runPipeline(const std::vector<std::string>& photos, const std::string& catalog,
                        unsigned threads) {
    PipelineRun run;
    run.photos = photos.size();
    std::mutex catalogue; // prepare and commit one at a time
    CommitQueue commits(catalogue);
    std::mutex totals;
    ZorvikScanRequest* request = zorvik_scan_request_create();
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    parallel(photos.size(), threads, [&](std::size_t i) {
        PipelineRun own;
        ZorvikCatalogAnalysis* analysis = nullptr;
        {
            const auto asked = Clock::now();
            const std::lock_guard lock(catalogue);
            own.waitNs += since(asked);
            const auto begun = Clock::now();
            char* error = nullptr;
            analysis = zorvik_catalog_analysis_prepare(photos[i].c_str(), catalog.c_str(), &error);
            own.prepareNs = since(begun);
            if (analysis == nullptr) {
                const std::string message = error != nullptr ? error : "out of memory";
                zorvik_free(error);
                throw std::runtime_error("prepare " + photos[i] + ": " + message);
            }
        }
        if (!zorvik_catalog_analysis_needed(analysis)) {
            own.skipped = 1;
        } else {
            const auto begun = Clock::now();
            zorvik_catalog_analysis_compute(analysis, request);
            own.computeNs = since(begun);
            if (analysis->result && analysis->result->ok()) {
                const PhotoAnalysis& a = analysis->result->value();
                own.openNs = a.openNs;
                own.containerNs = a.containerNs;
                own.metadataNs = a.metadataNs;
                own.decodeNs = a.decodeNs;
                own.exposureNs = a.exposureNs;
                own.focusNs = a.focusNs;
                own.rawNs = a.rawNs;
                own.rawDecoded = a.rawNs > 0 ? 1 : 0;
            }
            const std::string reply = commits.commit(analysis, catalog, own.commitNs, own.waitNs);
            if (reply.find("\"analyzed\":1") != std::string::npos) {
                own.analyzed = 1;
            } else if (reply.find("\"failed\":1") != std::string::npos) {
                own.failed = 1;
            } else {
                zorvik_catalog_analysis_free(analysis);
                throw std::runtime_error("commit " + photos[i] + ": " + reply);
            }
        }
        zorvik_catalog_analysis_free(analysis);
        const std::lock_guard lock(totals);
        run.analyzed += own.analyzed;
        run.failed += own.failed;
        run.skipped += own.skipped;
        run.rawDecoded += own.rawDecoded;
        run.prepareNs += own.prepareNs;
        run.computeNs += own.computeNs;
        run.commitNs += own.commitNs;
        run.waitNs += own.waitNs;
        run.openNs += own.openNs;
        run.containerNs += own.containerNs;
        run.metadataNs += own.metadataNs;
        run.decodeNs += own.decodeNs;
        run.exposureNs += own.exposureNs;
        run.focusNs += own.focusNs;
        run.rawNs += own.rawNs;
    });
    run.seconds = static_cast<double>(since(start)) / 1e9;
    run.cpuSeconds = processCpuSeconds() - cpuStart;
    zorvik_scan_request_free(request);
    return run;
}

std::vector<std::vector<std::uint8_t>> previewBytes(const std::vector<std::string>& photos) {
    std::vector<std::vector<std::uint8_t>> previews;
    for (const auto& path : photos) {
        auto file = FileSnapshot::readPath(path, FileSnapshot::kMaximumBytes, {});
        if (!file) {
            throw std::runtime_error(file.error());
        }
        if (photoFormat(path) == PhotoFormat::Raw) {
            auto preview = extractJpegPreviewWithLibRaw(file->view());
            if (!preview) {
                throw std::runtime_error(path + ": " + preview.error());
            }
            previews.push_back(preview.take());
        } else {
            previews.emplace_back(file->data(), file->data() + file->size());
        }
    }
    return previews;
}

double floorSeconds(const std::vector<std::vector<std::uint8_t>>& previews, unsigned threads) {
    return floorRun(previews, threads).seconds;
}

FloorRun floorRun(const std::vector<std::vector<std::uint8_t>>& previews, unsigned threads) {
    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    parallel(previews.size(), threads, [&](std::size_t i) {
        const auto& jpeg = previews[i];
        tjhandle handle = tjInitDecompress();
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colorspace = 0;
        if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                                &colorspace) != 0) {
            tjDestroy(handle);
            throw std::runtime_error("floor: unreadable preview");
        }
        const int longer = std::max(width, height);
        tjscalingfactor chosen{1, 1};
        int best = longer;
        for (int f = 0; f < factorCount; ++f) {
            const int scaled = TJSCALED(longer, factors[f]);
            if (scaled >= 512 && scaled < best) {
                chosen = factors[f];
                best = scaled;
            }
        }
        const int scaledWidth = TJSCALED(width, chosen);
        const int scaledHeight = TJSCALED(height, chosen);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(scaledWidth) * scaledHeight * 3);
        const int status =
            tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), scaledWidth,
                          scaledWidth * 3, scaledHeight, TJPF_RGB, TJFLAG_STOPONWARNING);
        tjDestroy(handle);
        if (status != 0) {
            throw std::runtime_error("floor: decode failed");
        }
    });
    FloorRun run;
    run.seconds = static_cast<double>(since(start)) / 1e9;
    run.cpuSeconds = processCpuSeconds() - cpuStart;
    return run;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::uint64_t residentKb() {
    return statusKb("VmRSS");
}

std::uint64_t peakResidentKb() {
    return statusKb("VmHWM");
}

} // namespace zorvik::bench
