/*
 * Measures how long a set of photos takes to analyse through the catalogue exports, and how long
 * the bare JPEG decoding of their previews takes on its own. In a pipeline run, one preparer
 * thread feeds a bounded queue, workers compute from it and fill a second queue, and one committer
 * stores from that in groups. Ownership of an analysis handle travels with its queue entry, and
 * whichever stage holds it last frees it. The stages share a catalogue lock for prepares and
 * commits and a totals lock for the figures and the first failure. The floor run decodes preview
 * bytes loaded beforehand, so reading files is not part of its time. Both runs take CPU time as
 * the difference of two readings that include child processes.
 */
#include "bench/scan/ScanDriver.h"

#include "Bridge/ZorvikBridge.h"
#include "Bridge/ZorvikCatalogAnalysisBridge.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/io/file_snapshot.h"

#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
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
            // The shared counter gives each index to one worker, so slow items do not hold up the
            // others. A throwing item does not end the loop: the remaining indices still run. With
            // count 3 and two workers the counter ends at 5, as each worker draws one index past
            // the end before it stops.
            for (std::size_t i = next++; i < count; i = next++) {
                try {
                    work(i);
                } catch (...) {
                    const std::lock_guard lock(failureLock);
                    // A later failure replaces an earlier one, so the caller sees the last one
                    // stored.
                    failure = std::current_exception();
                }
            }
        });
    }
    // The workers hold references to this function's locals, so they must all be joined before it
    // returns or throws. After the joins `failure` can be read without its lock.
    for (auto& worker : workers) {
        worker.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Returns the number on the line that starts with `key` and a colon, or 0 when there is none. For
// "VmRSS:    1234 kB" the prefix "VmRSS:" is cut off, and stoull skips the blanks and stops before
// " kB", giving 1234. The colon keeps a key from matching a longer name that begins with it.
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

// A queue between two stages of the pipeline, holding at most `capacity`
// items: put() waits for room, take() for items; after close() put() keeps
// nothing and take() hands out what is left and then nothing.
template <class T>
class Handoff {
public:
    explicit Handoff(std::size_t capacity) : capacity_(capacity) {}

    // False when the queue was closed (the item stays the caller's). Adds
    // the time spent waiting for room to `waitNs`.
    bool put(T item, std::int64_t& waitNs) {
        const auto asked = Clock::now();
        std::unique_lock lock(mutex_);
        // Being closed also ends the wait; otherwise a producer facing a full queue would hang
        // once its consumer had stopped.
        changed_.wait(lock, [this] { return items_.size() < capacity_ || closed_; });
        waitNs += since(asked);
        if (closed_) {
            return false;
        }
        items_.push_back(std::move(item));
        // Producers and consumers wait on the same condition variable, so waking just one thread
        // could wake one that cannot proceed while the one that could sleeps on.
        changed_.notify_all();
        return true;
    }

    // Up to `most` items, oldest first, once at least one is there; none
    // once closed and empty. Adds the time spent waiting to `waitNs`.
    std::vector<T> take(std::size_t most, std::int64_t& waitNs) {
        const auto asked = Clock::now();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !items_.empty() || closed_; });
        waitNs += since(asked);
        // Takes what is there rather than waiting for a full batch: with 3 items queued and `most`
        // 64 it returns 3. A closed, empty queue gives a count of 0 and so the empty vector that
        // consumers read as the end.
        const std::size_t count = std::min(most, items_.size());
        std::vector<T> taken(std::make_move_iterator(items_.begin()),
                             std::make_move_iterator(items_.begin() + count));
        items_.erase(items_.begin(), items_.begin() + count);
        changed_.notify_all();
        return taken;
    }

    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::deque<T> items_;
    bool closed_ = false;
};

// A plain copyable entry, so copying it does not share or transfer ownership by itself: exactly
// one holder must free `analysis`. `photo` is the index into the run's photo list, used to name
// the photo in a commit failure.
struct Pending {
    ZorvikCatalogAnalysis* analysis;
    std::size_t photo;
};

// The commit replies of {"commits":[...]} (flat objects), or the whole reply
// for each when it is not one.
std::vector<std::string> splitCommits(const std::string& reply, std::size_t count) {
    std::vector<std::string> parts;
    const std::string prefix = "{\"commits\":[";
    if (reply.rfind(prefix, 0) == 0) {
        std::size_t at = prefix.size();
        while (parts.size() < count) {
            // Cutting at the next closing brace works only while the objects hold no nested object
            // and no brace inside a text.
            const std::size_t end = reply.find('}', at);
            if (end == std::string::npos) {
                break;
            }
            parts.push_back(reply.substr(at, end + 1 - at));
            // Steps over the brace and the comma after it. In {"commits":[{"a":1},{"b":2}]} the
            // first object spans positions 12 to 18, so the next search starts at 20.
            at = end + 2;
        }
    }
    // Fills up to one part per handle. An error reply lacks the prefix, so no part was cut and
    // every photo gets the whole error text.
    parts.resize(count, reply);
    return parts;
}

// One run's three stages, as the program's analyzer runs them: the preparer
// keeps up to `threads` photos prepared ahead, `threads` workers compute,
// and the committer stores every photo that waits (at most 64) in one
// transaction; the preparer and the committer take turns on the catalogue
// and compute nothing (the analyzer's prepares and commits run on pool
// threads of their own). A computed photo waits for the committer while its
// worker goes on with the next photo.
class Pipeline {
public:
    // Also the capacity of the computed queue, so a single take can empty it even when it is full.
    static constexpr std::size_t kMostPerCommit = 64;

    Pipeline(const std::vector<std::string>& photos, const std::string& catalog, unsigned threads)
        : photos_(photos), catalog_(catalog), threads_(threads), prepared_(threads),
          computed_(kMostPerCommit) {}

    // Shuts the stages down in the order of the data. The preparer closes the first queue when it
    // is done, which lets the workers drain it and end. The computed queue may be closed only
    // after the last worker is joined, since a put after that would be refused; the committer then
    // stores what is left and ends.
    PipelineRun run() {
        ZorvikScanRequest* request = zorvik_scan_request_create();
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        std::thread preparer([this] { guarded([this] { prepareAll(); }); });
        std::thread committer([this] { guarded([this] { commitAll(); }); });
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < threads_; ++w) {
            workers.emplace_back(
                [this, request] { guarded([this, request] { compute(request); }); });
        }
        preparer.join();
        for (auto& worker : workers) {
            worker.join();
        }
        computed_.close();
        committer.join();
        // What a failed stage left behind.
        for (Handoff<Pending>* left : {&prepared_, &computed_}) {
            std::int64_t unused = 0;
            // Both queues are closed and all stages joined, so take() does not block. A photo is
            // queued at most once, so the photo count is a large enough limit to empty either
            // queue in one call.
            for (const Pending& entry : left->take(photos_.size(), unused)) {
                zorvik_catalog_analysis_free(entry.analysis);
            }
        }
        run_.photos = photos_.size();
        run_.seconds = static_cast<double>(since(start)) / 1e9;
        run_.cpuSeconds = processCpuSeconds() - cpuStart;
        // The workers pass this request to their computes, so it is released only after they have
        // been joined.
        zorvik_scan_request_free(request);
        // Rethrown only after the threads are joined and the leftover handles and the request are
        // freed, so a failed run cleans up as a successful one does.
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return run_;
    }

private:
    // Runs a stage; its failure is kept for run() and closes the queues, so
    // no stage waits for ever.
    template <class Stage>
    void guarded(Stage stage) {
        try {
            stage();
        } catch (...) {
            const std::lock_guard lock(totals_);
            // Keeps the first failure; later ones are often just its consequences.
            if (!failure_) {
                failure_ = std::current_exception();
            }
            // Closing both queues wakes every stage whichever one failed. Entries already queued
            // are still handed out, so the other stages wind down by draining them, and a worker's
            // refused put makes it free its handle.
            prepared_.close();
            computed_.close();
        }
    }

    void prepareAll() {
        for (std::size_t i = 0; i < photos_.size(); ++i) {
            ZorvikCatalogAnalysis* analysis = nullptr;
            std::int64_t prepareNs = 0;
            {
                const std::lock_guard lock(catalogue_);
                // Timed from after the lock is taken, so waiting for a running commit does not
                // count as prepare time.
                const auto begun = Clock::now();
                char* error = nullptr;
                analysis =
                    zorvik_catalog_analysis_prepare(photos_[i].c_str(), catalog_.c_str(), &error);
                prepareNs = since(begun);
                if (analysis == nullptr) {
                    // The message is copied before its buffer is released. A null message on
                    // failure means that even its allocation failed.
                    const std::string message = error != nullptr ? error : "out of memory";
                    zorvik_free(error);
                    throw std::runtime_error("prepare " + photos_[i] + ": " + message);
                }
            }
            {
                const std::lock_guard lock(totals_);
                run_.prepareNs += prepareNs;
            }
            if (!zorvik_catalog_analysis_needed(analysis)) {
                zorvik_catalog_analysis_free(analysis);
                const std::lock_guard lock(totals_);
                ++run_.skipped;
                continue;
            }
            // Required by put() but not added to the totals: the run's wait figure covers the
            // workers, not the preparer.
            std::int64_t waited = 0;
            // A refused put means another stage failed and closed the queue. The handle is still
            // owned here, so it is freed before preparing stops.
            if (!prepared_.put(Pending{analysis, i}, waited)) {
                zorvik_catalog_analysis_free(analysis);
                break;
            }
        }
        prepared_.close();
    }

    void compute(ZorvikScanRequest* request) {
        while (true) {
            // Collects one photo's figures locally, so that the totals lock is taken once per
            // photo. The final wait, which ends with an empty take, is dropped with it.
            PipelineRun own;
            std::vector<Pending> next = prepared_.take(1, own.waitNs);
            if (next.empty()) {
                break;
            }
            ZorvikCatalogAnalysis* analysis = next.front().analysis;
            const auto begun = Clock::now();
            // The result is not checked here: a failed analysis is data that the commit stores,
            // and this run does not cancel its request.
            zorvik_catalog_analysis_compute(analysis, request);
            own.computeNs = since(begun);
            if (analysis->result && analysis->result->ok()) {
                const PhotoAnalysis& a = analysis->result->value();
                // The timings are copied out before the entry is queued, because the committer may
                // free the analysis as soon as put() has accepted it. Nothing may read through `a`
                // or `analysis` after a successful put.
                own.openNs = a.openNs;
                own.containerNs = a.containerNs;
                own.metadataNs = a.metadataNs;
                own.decodeNs = a.decodeNs;
                own.exposureNs = a.exposureNs;
                own.focusNs = a.focusNs;
                own.rawNs = a.rawNs;
                own.rawDecoded = a.rawNs > 0 ? 1 : 0;
            }
            if (!computed_.put(next.front(), own.waitNs)) {
                zorvik_catalog_analysis_free(analysis);
            }
            // Taken only after put() has returned. A worker waiting for room with this lock held
            // could block the committer, which needs it to finish its group before it can make
            // room again.
            const std::lock_guard lock(totals_);
            run_.rawDecoded += own.rawDecoded;
            run_.computeNs += own.computeNs;
            run_.waitNs += own.waitNs;
            run_.openNs += own.openNs;
            run_.containerNs += own.containerNs;
            run_.metadataNs += own.metadataNs;
            run_.decodeNs += own.decodeNs;
            run_.exposureNs += own.exposureNs;
            run_.focusNs += own.focusNs;
            run_.rawNs += own.rawNs;
        }
    }

    void commitAll() {
        while (true) {
            std::int64_t idle = 0;
            std::vector<Pending> group = computed_.take(kMostPerCommit, idle);
            if (group.empty()) {
                break;
            }
            commit(group);
        }
    }

    // Stores `group` in one transaction and frees its analyses.
    void commit(const std::vector<Pending>& group) {
        std::vector<const ZorvikCatalogAnalysis*> handles;
        for (const Pending& entry : group) {
            handles.push_back(entry.analysis);
        }
        std::string reply;
        std::int64_t commitNs = 0;
        {
            // Covers only the call and the copying of its reply, so the preparer can use the
            // catalogue again while the reply is split and counted.
            const std::lock_guard held(catalogue_);
            const auto begun = Clock::now();
            char* text = zorvik_catalog_analysis_commit_all_json(handles.data(), handles.size(),
                                                                 catalog_.c_str());
            commitNs = since(begun);
            reply = text != nullptr ? text : "";
            zorvik_free(text);
        }
        const std::vector<std::string> replies = splitCommits(reply, group.size());
        std::string failure;
        const std::lock_guard lock(totals_);
        run_.commitNs += commitNs;
        for (std::size_t i = 0; i < group.size(); ++i) {
            // The replies come in the order of the handles, so reply i belongs to group[i]. A
            // stored analysis failure counts as failed and the run goes on; a reply with neither
            // mark, such as an error, fails the run.
            if (replies[i].find("\"analyzed\":1") != std::string::npos) {
                ++run_.analyzed;
            } else if (replies[i].find("\"failed\":1") != std::string::npos) {
                ++run_.failed;
            } else if (failure.empty()) {
                failure = "commit " + photos_[group[i].photo] + ": " + replies[i];
            }
            zorvik_catalog_analysis_free(group[i].analysis);
        }
        // Thrown only after the loop, so every handle of the group has been freed. Unwinding
        // releases the totals lock before guarded() takes it again to record the failure.
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
    }

    // References to the caller's objects, which must outlive the pipeline.
    const std::vector<std::string>& photos_;
    const std::string& catalog_;
    const unsigned threads_;
    std::mutex catalogue_; // prepare and commit one at a time
    Handoff<Pending> prepared_;
    Handoff<Pending> computed_;
    std::mutex totals_;
    // Guarded by totals_.
    PipelineRun run_;
    std::exception_ptr failure_;
};

} // namespace

PipelineRun runPipeline(const std::vector<std::string>& photos, const std::string& catalog,
                        unsigned threads) {
    // At least one thread is needed: with 0 there would be no worker, and the prepared queue would
    // have no room, so the preparer would wait for ever.
    return Pipeline(photos, catalog, std::max(threads, 1u)).run();
}

// Returns one buffer per photo in the order given, and throws at the first photo that cannot be
// read or has no extractable preview.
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
        // Each preview gets its own decompressor, so no handle is shared between threads.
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
        // Starting from full size means the picture is never enlarged, and one whose longer side
        // is 512 or less stays at 1/1. For a longer side of 1616, 3/8 gives 606 and 1/4 gives 404,
        // so 3/8 is chosen.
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
        // Three bytes per pixel without row padding, matching the row length passed to the
        // decoder. The cast comes first so that the product is computed in size_t rather than int.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(scaledWidth) * scaledHeight * 3);
        // Stopping on warnings makes a damaged preview fail the run instead of counting a partial
        // decode as a full one.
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

namespace {

// The CPU seconds the running children of this process have used, from
// their schedstat (nanoseconds on the CPU).
double runningChildrenCpuSeconds() {
    std::uint64_t ns = 0;
    // The kernel lists children under the thread that started them, so every thread's list has to
    // be read.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        while (children >> pid) {
            std::ifstream schedule("/proc/" + pid + "/schedstat");
            std::uint64_t ran = 0;
            // The first number is the time on the CPU. A child that ended since it was listed has
            // no readable file and adds nothing.
            if (schedule >> ran) {
                ns += ran;
            }
        }
    }
    return static_cast<double>(ns) / 1e9;
}

} // namespace

double processCpuSeconds() {
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    rusage self{};
    rusage ended{};
    getrusage(RUSAGE_SELF, &self);
    // Covers only children that have ended and been waited for, which is why the running ones are
    // added separately from /proc.
    getrusage(RUSAGE_CHILDREN, &ended);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(ended.ru_utime) +
           seconds(ended.ru_stime) + runningChildrenCpuSeconds();
}

std::uint64_t residentKb() {
    return statusKb("VmRSS");
}

// The peak covers the whole life of the process, so it includes whatever ran before the part being
// measured.
std::uint64_t peakResidentKb() {
    return statusKb("VmHWM");
}

} // namespace zorvik::bench
