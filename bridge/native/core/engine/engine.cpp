#include "native/core/engine/engine.h"

#include "native/core/engine/photo_failure.h"

#include "native/analysis/raw_exposure/raw_exposure_analyzer.h"
#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/io/file_snapshot.h"
#include "native/core/jpeg/jpeg_decoder.h"
#include "native/core/jpeg/jpeg_metadata.h"
#include "native/core/jpeg/turbo_decoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zorvik {
namespace {

constexpr std::uint32_t kPreviewSide = 512;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nanoseconds since construction, read as often as needed.
class Stopwatch {
public:
    std::int64_t elapsed() const { return nowNs() - start_; }
    // The time since the last lap (or construction), restarting the count.
    std::int64_t lap() {
        const std::int64_t now = nowNs();
        const std::int64_t span = now - start_;
        start_ = now;
        return span;
    }

private:
    std::int64_t start_ = nowNs();
};

bool pollCancelled(void* context) {
    const auto& cancelled = *static_cast<const std::function<bool()>*>(context);
    return cancelled && cancelled();
}

bool isCancelled(const EngineOptions& options) {
    return options.cancelled && options.cancelled();
}

Result<FileSnapshot> readPhoto(const SourcePhoto& photo, const EngineOptions& options) {
    if (!options.readSnapshot) {
        return FileSnapshot::readPath(photo.path, FileSnapshot::kMaximumBytes,
                                      FileReadCancellation{});
    }
    const FileReadCancellation cancellation{&pollCancelled,
                                            const_cast<std::function<bool()>*>(&options.cancelled)};
    auto file = FileSnapshot::open(photo.path, FileSnapshot::kMaximumBytes, cancellation);
    struct stat status {};
    if (!file && ::lstat(photo.path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        // "Too many levels of symbolic links" says nothing to a photographer.
        return Failure{"photo is a symbolic link, which scans do not follow: " + photo.path};
    }
    return file;
}

// The failures of the RAW container steps, said so that a photographer knows
// what is wrong with which file; LibRaw's own words stay in brackets.
Failure rawContainerFailure(const SourcePhoto& photo, const std::string& message) {
    if (message == "LibRaw open_buffer: Input/output error" ||
        message == "LibRaw open_datastream: Input/output error") {
        // LibRaw reads past the end of a short file of any kind: a file that
        // does not even start as a RAW file is not a cut-off one.
        if (!startsLikeRawFile(photo.path)) {
            return Failure{"not a RAW file this program can read: " + photo.path};
        }
        return Failure{"RAW file is truncated: " + photo.path};
    }
    if (message.starts_with("LibRaw open_buffer: ") ||
        message.starts_with("LibRaw open_datastream: ")) {
        return Failure{"not a RAW file this program can read: " + photo.path + " (" + message +
                       ")"};
    }
    if (message.starts_with("LibRaw unpack_thumb: ")) {
        return Failure{"RAW file has no readable embedded preview: " + photo.path + " (" + message +
                       ")"};
    }
    return Failure{message + ": " + photo.path};
}

// The RAW clipping figures of sensor data LibRaw unpacked; a failure becomes
// the analysis's rawExposureError and never fails the analysis.
void measureRawExposure(const LibRawBayerView& bayer, PhotoAnalysis& analysis) {
    RawExposureView view;
    view.data = bayer.data;
    view.sampleCount = bayer.count;
    view.width = bayer.rawWidth;
    view.height = bayer.rawHeight;
    view.stride = bayer.stride;
    view.cropLeft = bayer.left;
    view.cropTop = bayer.top;
    view.cropWidth = bayer.width;
    view.cropHeight = bayer.height;
    // LibRaw's pattern is already indexed by buffer position, margins
    // included (libraw_adapter.h), as RawExposureView expects.
    view.pattern = bayer.cfa;
    view.blackLevel = bayer.black;
    view.whiteLevel = bayer.maximum;
    view.uniformBlack = bayer.uniformBlack;
    auto evidence = analyzeRawExposure(view);
    if (!evidence) {
        analysis.rawExposureError = evidence.error();
        return;
    }
    analysis.rawExposure = evidence.take();
}

// An open descriptor, closed when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Opens a RAW file for the analysis: read-only, close-on-exec, without
// following a link when the read is a cancellable snapshot (as
// FileSnapshot::open), and checked to be a regular file within the read limit.
Result<struct stat> openRaw(const SourcePhoto& photo, const EngineOptions& options,
                            Descriptor& file) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (options.readSnapshot ? O_NOFOLLOW : 0);
    file.fd = ::open(photo.path.c_str(), flags);
    if (file.fd < 0) {
        const int error = errno;
        struct stat link {};
        if (::lstat(photo.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return Failure{"photo is a symbolic link, which scans do not follow: " + photo.path};
        }
        return Failure{std::string("snapshot open: ") + std::strerror(error)};
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        return Failure{std::string("snapshot stat descriptor: ") + std::strerror(errno)};
    }
    if (!S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > FileSnapshot::kMaximumBytes) {
        return Failure{"snapshot requires a regular file within its byte limit"};
    }
    if (status.st_size == 0) {
        return Failure{"RAW file is empty: " + photo.path};
    }
    return status;
}

Result<PhotoAnalysis> analyze(const SourcePhoto& photo, const EngineOptions& options) {
    PhotoAnalysis analysis;
    Stopwatch clock;
    const bool raw = photo.format == PhotoFormat::Raw;
    const FileReadCancellation cancellation =
        options.readSnapshot
            ? FileReadCancellation{&pollCancelled,
                                   const_cast<std::function<bool()>*>(&options.cancelled)}
            : FileReadCancellation{};

    std::optional<FileSnapshot> file;
    Descriptor rawFile;
    struct stat rawStatus {}; // the RAW file as opened
    // Declared before the preview LibRaw holds, so it goes after it.
    std::optional<DescriptorDatastream> containerStream;
    LibRawBorrowedPreview embedded;
    ByteSpan preview;
    if (raw) {
        // LibRaw reads only what it needs of the file for its facts and
        // preview; the sensor data (most of the file) is read only when
        // the clipping measure needs it.
        analysis.decoder = "libraw";
        auto before = openRaw(photo, options, rawFile);
        if (!before) {
            return photoFailure(photo, AnalysisStep::read, before.error());
        }
        rawStatus = *before;
        analysis.openNs = clock.lap();
        DescriptorDatastream& stream = containerStream.emplace(
            rawFile.fd, static_cast<std::uint64_t>(before->st_size), cancellation);
        // One LibRaw open for both: each open parses the whole container.
        auto container = inspectAndBorrowPreviewWithLibRaw(stream);
        if (stream.cancelled()) {
            return Failure{"snapshot read cancelled"};
        }
        if (!container && stream.overBudget()) {
            return rawContainerFailure(photo, container.error());
        }
        struct stat after {};
        if (stream.failed() || ::fstat(rawFile.fd, &after) != 0 || !sameVersion(*before, after)) {
            return photoFailure(photo, AnalysisStep::read, "snapshot source changed during read");
        }
        if (!container) {
            return rawContainerFailure(photo, container.error());
        }
        LibRawFileInfo& info = container->info;
        analysis.metadata = PhotoMetadata{std::move(info.model), std::move(info.captureTime),
                                          info.width, info.height, info.iso};
        embedded = std::move(container->preview);
        preview = embedded.bytes();
        analysis.containerNs = clock.lap();
    } else {
        analysis.decoder = "jpeg";
        auto read = readPhoto(photo, options);
        if (!read) {
            return photoFailure(photo, AnalysisStep::read, read.error());
        }
        file.emplace(read.take());
        preview = file->view().bytes();
        analysis.openNs = clock.lap();
    }
    if (preview.empty() || preview.data() == nullptr) {
        return photoFailure(photo, AnalysisStep::preview, "empty JPEG preview");
    }

    clock.lap();
    auto metadata = inspectJpegMetadata(preview);
    if (!metadata) {
        return photoFailure(photo, AnalysisStep::metadata, metadata.error());
    }
    if (!raw) {
        analysis.metadata =
            PhotoMetadata{std::move(metadata->model), std::move(metadata->captureTime),
                          metadata->width, metadata->height, metadata->iso};
    }
    analysis.metadataNs = clock.lap();

    // The platform decoder turns the picture upright and converts its
    // profile; a plain JPEG takes the cheaper TurboJPEG path.
    const bool needsPlatformDecoder = metadata->orientation != 1 || metadata->hasIccProfile;
    // The decode asks for the stop too: a JPEG of hundreds of scans takes
    // seconds even under the scan limit.
    const FileReadCancellation decodeStop{&pollCancelled,
                                          const_cast<std::function<bool()>*>(&options.cancelled)};
    auto image = needsPlatformDecoder ? decodeJpeg(preview, kPreviewSide, decodeStop)
                                      : decodeJpegTurbo(preview, kPreviewSide, decodeStop);
    if (!image) {
        return photoFailure(photo, AnalysisStep::decode, image.error());
    }
    analysis.previewWidth = image->width;
    analysis.previewHeight = image->height;
    analysis.decodeNs = clock.lap();
    // The compressed preview is no longer needed; a RAW decode may follow.
    embedded = LibRawBorrowedPreview{};

    auto exposure = analyzeExposure(image->view());
    if (!exposure) {
        return photoFailure(photo, AnalysisStep::measure, exposure.error());
    }
    analysis.exposure = exposure.take();
    analysis.exposureNs = clock.lap();

    auto focus = analyzePreviewFocus(image->view());
    if (!focus) {
        return photoFailure(photo, AnalysisStep::measure, focus.error());
    }
    analysis.focus = focus.take();
    analysis.focusNs = clock.lap();

    if (raw && analysis.exposure.verdict != ExposureVerdict::Good) {
        image = OwnedImage{};
        // LibRaw unpacks the sensor data straight from the file: a copy of
        // the whole file first would cost as much memory again, and its
        // fresh pages, per dark RAW file.
        DescriptorDatastream sensor(rawFile.fd, static_cast<std::uint64_t>(rawStatus.st_size),
                                    cancellation);
        auto decoded = decodeBorrowedWithLibRaw(sensor);
        struct stat after {};
        if (sensor.cancelled()) {
            return Failure{"snapshot read cancelled"};
        }
        if (!decoded && sensor.overBudget()) {
            analysis.rawExposureError = decoded.error() + ": " + photo.path;
        } else if (sensor.failed() || ::fstat(rawFile.fd, &after) != 0 ||
                   !sameVersion(rawStatus, after)) {
            analysis.rawExposureError = "snapshot source changed during read: " + photo.path;
        } else if (!decoded) {
            analysis.rawExposureError = decoded.error() + ": " + photo.path;
        } else {
            measureRawExposure(decoded->view(), analysis);
        }
        analysis.rawNs = clock.lap();
    }
    return analysis;
}

void addDurations(ScanSummary& summary, const PhotoAnalysis& analysis) {
    summary.openNs += analysis.openNs;
    summary.containerNs += analysis.containerNs;
    summary.metadataNs += analysis.metadataNs;
    summary.decodeNs += analysis.decodeNs;
    summary.exposureNs += analysis.exposureNs;
    summary.focusNs += analysis.focusNs;
    summary.rawNs += analysis.rawNs;
}

void addCounts(ScanSummary& summary, const ScanSummary& photo) {
    summary.inserted += photo.inserted;
    summary.changed += photo.changed;
    summary.unchanged += photo.unchanged;
    summary.analyzed += photo.analyzed;
    summary.failed += photo.failed;
    summary.catalogNs += photo.catalogNs;
}

} // namespace

std::string analysisVersion() {
    return std::string("exposure-v1-focus-v1-raw-v1-") + "libraw" + "-" + "turbojpeg";
}

Result<PhotoAnalysis> analyzePhoto(const SourcePhoto& photo, const EngineOptions& options) {
    try {
        return analyze(photo, options);
    } catch (const std::bad_alloc&) {
        // One photo too large for the memory left must not end a whole scan:
        // it is stored as a failure like any other unreadable photo.
        return photoFailure(photo, AnalysisStep::read, "out of memory");
    }
}

Result<bool> needsPhotoAnalysis(const SourcePhoto& photo, Catalog& catalog) {
    auto row = catalog.getPhoto(photo.path);
    if (!row) {
        return row.failure();
    }
    if (!row->has_value()) {
        return true;
    }
    const PhotoRecord& record = **row;
    const bool current = record.mtimeNs == photo.mtimeNs && record.sizeBytes == photo.sizeBytes &&
                         record.analysisState == AnalysisState::Complete &&
                         record.analysisVersion == analysisVersion();
    return !current;
}

namespace {

// storePhotoAnalysis inside a write transaction the caller holds.
Result<ScanSummary> storeOne(const SourcePhoto& photo, const Result<PhotoAnalysis>& result,
                             Catalog& catalog) {
    ScanSummary summary;
    summary.discovered = 1;

    PhotoRecord record;
    record.path = photo.path;
    record.mtimeNs = photo.mtimeNs;
    record.sizeBytes = photo.sizeBytes;
    if (result) {
        const PhotoMetadata& metadata = result->metadata;
        record.cameraModel = metadata.cameraModel;
        record.captureTime = metadata.captureTime;
        record.width = metadata.width;
        record.height = metadata.height;
        record.iso = metadata.iso;
    }
    Stopwatch clock;
    auto outcome = catalog.upsertPhoto(record);
    if (!outcome) {
        return outcome.failure();
    }
    summary.catalogNs += clock.lap();
    switch (*outcome) {
    case UpsertOutcome::Inserted:
        summary.inserted = 1;
        break;
    case UpsertOutcome::Changed:
        summary.changed = 1;
        break;
    case UpsertOutcome::Unchanged:
        summary.unchanged = 1;
        break;
    }

    auto current = inspectPhotoPath(photo.path);
    const bool sameRevision =
        current && current->mtimeNs == photo.mtimeNs && current->sizeBytes == photo.sizeBytes;
    clock.lap();
    if (sameRevision && result) {
        const PhotoAnalysis& analysis = *result;
        auto stored = catalog.setAnalysisResult(photo.path, photo.mtimeNs, photo.sizeBytes,
                                                analysis.exposure.verdict, analysis.focus.score,
                                                analysis.rawExposure, analysis.rawExposureError,
                                                analysisVersion());
        if (!stored) {
            return stored.failure();
        }
        if (!*stored) {
            return Failure{"catalog revision changed during analysis"};
        }
        summary.analyzed = 1;
    } else {
        const std::string& message =
            sameRevision ? result.error() : std::string("source changed during analysis");
        auto stored =
            catalog.setAnalysisFailure(photo.path, photo.mtimeNs, photo.sizeBytes, message);
        if (!stored) {
            return stored.failure();
        }
        summary.failed = 1;
    }
    summary.catalogNs += clock.lap();
    return summary;
}

} // namespace

Result<ScanSummary> storePhotoAnalysis(const SourcePhoto& photo,
                                       const Result<PhotoAnalysis>& result, Catalog& catalog) {
    auto stored = storePhotoAnalyses({AnalysisToStore{&photo, &result}}, catalog);
    if (!stored) {
        return stored.failure();
    }
    return std::move(stored->front());
}

Result<std::vector<ScanSummary>> storePhotoAnalyses(const std::vector<AnalysisToStore>& analyses,
                                                    Catalog& catalog) {
    // Each row and its result commit together, so no reader sees a row
    // without its result; the photos commit together, so the catalogue's
    // syncs (several per transaction) are paid once for all of them.
    auto scope = catalog.beginWrite();
    if (!scope) {
        return scope.failure();
    }
    std::vector<ScanSummary> summaries;
    summaries.reserve(analyses.size());
    for (const AnalysisToStore& analysis : analyses) {
        auto stored = storeOne(*analysis.photo, *analysis.result, catalog);
        if (!stored) {
            return stored.failure();
        }
        summaries.push_back(stored.take());
    }
    auto committed = scope->commit();
    if (!committed) {
        return committed.failure();
    }
    return summaries;
}

namespace {

// The analyses of a scan, run on worker threads in path order and handed to
// the scanning thread, which stores them in that order.
class AnalysisQueue {
public:
    AnalysisQueue(const std::vector<const SourcePhoto*>& photos, const EngineOptions& options)
        : photos_(photos), options_(options), results_(photos.size()) {}

    // Starts `workers` threads; the calling thread only stores, so storing
    // never waits behind an analysis.
    void start(unsigned workers) {
        for (unsigned w = 0; w < workers; ++w) {
            threads_.emplace_back([this] { work(); });
        }
    }

    // Stops handing out photos and joins the workers (idempotent).
    void stop() {
        stopped_ = true;
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    ~AnalysisQueue() { stop(); }

    // The results from `index` on that are done, in order (at most `most`);
    // with `wait`, first waits for result `index`.
    std::vector<std::pair<Result<PhotoAnalysis>, std::int64_t>> take(std::size_t index,
                                                                     std::size_t most, bool wait) {
        std::unique_lock lock(mutex_);
        if (wait) {
            done_.wait(lock, [&] { return results_[index].has_value(); });
        }
        std::vector<std::pair<Result<PhotoAnalysis>, std::int64_t>> ready;
        for (std::size_t i = index; i < results_.size() && ready.size() < most; ++i) {
            if (!results_[i]) {
                break;
            }
            ready.emplace_back(std::move(*results_[i]), durations_[i]);
            results_[i].reset();
        }
        return ready;
    }

private:
    void work() {
        while (!stopped_) {
            const std::size_t index = next_++;
            if (index >= photos_.size()) {
                return;
            }
            const Stopwatch clock;
            Result<PhotoAnalysis> analysis = Failure{"analysis not run"};
            try {
                analysis = analyzePhoto(*photos_[index], options_);
            } catch (const std::exception& error) {
                analysis = Failure{error.what()};
            }
            const std::int64_t spent = clock.elapsed();
            {
                std::lock_guard lock(mutex_);
                results_[index].emplace(std::move(analysis));
                durations_[index] = spent;
            }
            done_.notify_all();
        }
    }

    const std::vector<const SourcePhoto*>& photos_;
    const EngineOptions& options_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable done_;
    // Guarded by mutex_.
    std::vector<std::optional<Result<PhotoAnalysis>>> results_;
    std::vector<std::int64_t> durations_ = std::vector<std::int64_t>(results_.size());
};

} // namespace

Result<ScanSummary> scanPhotos(const std::string& root, Catalog& catalog, std::uint64_t limit,
                               const EngineOptions& options) {
    const Stopwatch total;
    ScanSummary summary;

    DiscoveryOptions discovery;
    discovery.excludedDirectories = options.excludedDirectories;
    discovery.cancelled = options.cancelled;
    discovery.beforeInspection = options.beforeInspection;
    auto found = discoverPhotos(root, discovery);
    if (!found) {
        return found.failure();
    }
    summary.discovered = found->photos.size();
    summary.failures = std::move(found->failures);
    summary.discoveryNs = total.elapsed();
    if (found->cancelled) {
        summary.cancelled = true;
        summary.totalNs = total.elapsed();
        return summary;
    }

    // Which photos need an analysis, in path order, within the limit.
    std::vector<const SourcePhoto*> due;
    for (const SourcePhoto& photo : found->photos) {
        if (isCancelled(options)) {
            summary.cancelled = true;
            summary.totalNs = total.elapsed();
            return summary;
        }
        if (limit != 0 && summary.unchanged + due.size() >= limit) {
            break;
        }
        Stopwatch clock;
        auto needed = needsPhotoAnalysis(photo, catalog);
        if (!needed) {
            return needed.failure();
        }
        summary.catalogNs += clock.lap();
        if (*needed) {
            due.push_back(&photo);
        } else {
            ++summary.unchanged;
            ++summary.skipped;
        }
    }

    // The analyses run on the workers; this thread stores them in path order,
    // each ready run of results in one transaction, so that the catalogue's
    // syncs keep up with all cores.
    // One file after another: their read buffers are kept for the next.
    const SnapshotBufferHold readBuffers;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = static_cast<unsigned>(
        std::min<std::size_t>(due.size(), options.threads != 0 ? options.threads : cores));
    AnalysisQueue queue(due, options);
    queue.start(workers);
    constexpr std::size_t kMostPerCommit = 64;
    std::size_t next = 0;
    bool cancelled = false;
    while (next < due.size()) {
        // Once stopped, what is already analysed is still stored, without
        // waiting for the analyses in hand.
        auto ready = queue.take(next, kMostPerCommit, /*wait=*/!cancelled);
        if (ready.empty()) {
            break;
        }
        Stopwatch clock;
        auto scope = catalog.beginWrite();
        if (!scope) {
            return scope.failure();
        }
        bool stopped = false;
        for (auto& [analysis, spent] : ready) {
            const SourcePhoto& photo = *due[next];
            if (!analysis && isCancelled(options)) {
                // The read was stopped: the photo is not broken, so it is left
                // for the next scan rather than stored as a failure, and so
                // is every later one.
                stopped = true;
                break;
            }
            summary.analysisNs += spent;
            auto stored = storeOne(photo, analysis, catalog);
            if (!stored) {
                return stored.failure();
            }
            stored->catalogNs = 0; // the group's time is counted once, below
            addCounts(summary, *stored);
            if (analysis) {
                addDurations(summary, *analysis);
            }
            ++next;
        }
        auto committed = scope->commit();
        if (!committed) {
            return committed.failure();
        }
        summary.catalogNs += clock.lap();
        if (stopped || cancelled) {
            break;
        }
        cancelled = next < due.size() && isCancelled(options);
    }
    summary.cancelled = next < due.size() && (cancelled || isCancelled(options));
    queue.stop();
    summary.totalNs = total.elapsed();
    return summary;
}

} // namespace zorvik
