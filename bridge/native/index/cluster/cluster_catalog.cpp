#include "native/index/cluster/cluster_catalog.h"

#include "native/analysis/similarity/dhash.h"
#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/io/discovery.h"
#include "native/core/io/file_snapshot.h"
#include "native/core/jpeg/jpeg_decoder.h"
#include "native/core/number_text.h"
#include "native/index/catalog/catalog.h"
#include "native/index/cluster/cluster.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace zorvik {
namespace {

constexpr std::uint32_t kFingerprintSide = 256;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int number(std::string_view text, std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date (negative before it).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CatalogPhotos {
    // Capture-time, then path order, each with its stored membership.
    ClusterSources sources;
    std::int64_t dataVersion = 0; // of the read
};

// The rows with their stored memberships, read into `read` inside one read
// transaction, so that a commit of another connection meanwhile can neither
// list a photo twice nor skip one.
Status readCatalog(Catalog& catalog, CatalogPhotos& read,
                   const std::function<void(std::span<const ClusterSource>)>& photosRead) {
    auto transaction = catalog.beginRead();
    if (!transaction) {
        return transaction.failure();
    }
    auto rows = catalog.clusterSources(read.sources, photosRead);
    if (!rows) {
        return rows.failure();
    }
    auto version = catalog.dataVersion();
    if (!version) {
        return version.failure();
    }
    read.dataVersion = *version;
    return success();
}

bool sameRevision(const struct stat& status, const ClusterSource& row) {
    return S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == row.sizeBytes &&
           std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec ==
               row.mtimeNs;
}

std::optional<std::uint64_t> fingerprintOfJpeg(ByteSpan jpeg) {
    auto image = decodeJpeg(jpeg, kFingerprintSide);
    if (!image) {
        return std::nullopt;
    }
    auto hash = differenceHash(image->view());
    if (!hash) {
        return std::nullopt;
    }
    return *hash;
}

std::optional<std::uint64_t> fingerprintOfBytes(FileView file, bool raw) {
    if (!raw) {
        return fingerprintOfJpeg(file.bytes());
    }
    auto preview = extractJpegPreviewWithLibRaw(file);
    if (!preview) {
        return std::nullopt;
    }
    return fingerprintOfJpeg(ByteSpan(*preview));
}

// The same file, not written meanwhile.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What the run learnt of one row.
struct Checked {
    bool leftOut = false; // the file changed or vanished since its scan
    bool reused = false;
    std::optional<std::int64_t> captureSeconds;
    std::optional<std::uint64_t> fingerprint;
};

// A photo file as the system calls reach it: a name inside an open folder,
// or the whole path (AT_FDCWD).
struct FileName {
    int folder = AT_FDCWD;
    const char* name = nullptr;
};

// The folders of the photos, each opened once for the run: a status call by
// name inside an open folder walks one component, where one by path walks
// every folder from the root again (at 100,000 photos the walks cost more
// than the calls). A folder that cannot be opened leaves its photos to be
// reached by their paths, which then fail as they would have.
class Folders {
public:
    explicit Folders(std::span<const ClusterSource> rows) {
        files_.reserve(rows.size());
        std::string_view last;
        int lastFolder = kUnopened;
        for (const ClusterSource& row : rows) {
            const std::size_t slash = row.path.rfind('/');
            FileName file{AT_FDCWD, row.path.data()};
            if (slash != std::string_view::npos && slash + 1 < row.path.size()) {
                const std::string_view folder = row.path.substr(0, slash == 0 ? 1 : slash);
                if (folder != last) {
                    last = folder;
                    lastFolder = open(folder);
                }
                if (lastFolder >= 0) {
                    file = FileName{lastFolder, row.path.data() + slash + 1};
                }
            }
            files_.push_back(file);
        }
    }
    ~Folders() {
        for (const auto& [path, descriptor] : opened_) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    const FileName& operator[](std::size_t row) const { return files_[row]; }

private:
    static constexpr int kUnopened = -1;
    // Beyond this many folders the rest are reached by path, so that a
    // catalogue of many folders cannot exhaust the descriptors.
    static constexpr std::size_t kMostFolders = 256;

    int open(std::string_view folder) {
        const auto found = opened_.find(folder);
        if (found != opened_.end()) {
            return found->second;
        }
        if (opened_.size() >= kMostFolders) {
            return kUnopened;
        }
        const std::string path(folder);
        const int descriptor = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        opened_.emplace(folder, descriptor);
        return descriptor;
    }

    std::unordered_map<std::string_view, int> opened_;
    std::vector<FileName> files_;
};

// The status call of one row's file: whether it still has the row's
// revision.
bool unchangedSinceScan(const ClusterSource& row, const FileName& where) {
    struct stat status {};
    return ::fstatat(where.folder, where.name, &status, 0) == 0 && sameRevision(status, row);
}

// Checks one row's file once: a stored fingerprint of this revision is
// reused after the status call that found it `unchanged`; a new one is made
// from a descriptor whose status is compared with the row before reading
// (the read itself fails if the file changes meanwhile).
Checked check(const ClusterSource& row, const StoredClusterMembership* stored,
              const FileName& where, bool unchanged) {
    Checked result;
    result.captureSeconds = captureSeconds(row.captureTime);
    const bool reusable = stored != nullptr && stored->fingerprint &&
                          stored->fingerprintVersion == kFingerprintVersion &&
                          stored->sourceMtimeNs == row.mtimeNs &&
                          stored->sourceSizeBytes == static_cast<std::int64_t>(row.sizeBytes);
    if (!result.captureSeconds || reusable) {
        result.leftOut = !unchanged;
        if (!result.leftOut && result.captureSeconds) {
            result.fingerprint = stored->fingerprint;
            result.reused = true;
        }
        return result;
    }
    const int descriptor = ::openat(where.folder, where.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        result.leftOut = true;
        return result;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !sameRevision(status, row)) {
        ::close(descriptor);
        result.leftOut = true;
        return result;
    }
    if (photoFormat(std::filesystem::path(row.path)) == PhotoFormat::Raw) {
        // LibRaw reads the container and the preview through the descriptor,
        // a few megabytes of a file mostly made of sensor data that the
        // fingerprint never needs.
        DescriptorDatastream stream(descriptor, static_cast<std::uint64_t>(status.st_size),
                                    FileReadCancellation{});
        auto preview = extractJpegPreviewWithLibRaw(stream);
        struct stat after {};
        const bool unchanged = ::fstat(descriptor, &after) == 0 && sameFile(status, after);
        ::close(descriptor);
        // A read that failed on a file that did not change leaves the photo
        // without a fingerprint, as an unreadable one.
        result.leftOut = !unchanged;
        if (unchanged && !stream.failed() && preview) {
            result.fingerprint = fingerprintOfJpeg(ByteSpan(*preview));
        }
        return result;
    }
    auto file = FileSnapshot::readDescriptor(descriptor, FileSnapshot::kMaximumBytes,
                                             FileReadCancellation{});
    ::close(descriptor);
    if (!file) {
        // Changed during the read, or unreadable: in both cases no
        // fingerprint of the scanned revision can be made now.
        result.leftOut = file.error() == "snapshot source changed during read" ||
                         file.error() == "snapshot source ended before its frozen size";
        return result;
    }
    result.fingerprint = fingerprintOfJpeg(file->view().bytes());
    return result;
}

// Runs `work(row)` for every row on all cores, each worker taking the next
// rows in turn (a few at a time when there are many, most then needing a
// status call only; one at a time when each may be a decode). join() waits
// for them and rethrows the first failure; destruction stops and waits.
class RowWorkers {
public:
    RowWorkers() = default;
    ~RowWorkers() { stop(); }
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;

    // With `besideCaller`, one core is left to the calling thread, which
    // goes on with other work meanwhile.
    void start(std::size_t count, std::function<void(std::size_t)> work, bool besideCaller) {
        count_ = count;
        work_ = std::move(work);
        next_ = 0;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t workers =
            std::min<std::size_t>(count, besideCaller ? std::max(1u, cores - 1) : cores);
        batch_ = std::clamp<std::size_t>(count / (std::max<std::size_t>(workers, 1) * 256), 1, 32);
        failures_.assign(workers, nullptr);
        threads_.reserve(workers);
        try {
            for (std::size_t w = 0; w < workers; ++w) {
                threads_.emplace_back([this, w] { run(w); });
            }
        } catch (...) {
            stop();
            throw;
        }
    }

    void join() {
        for (auto& thread : threads_) {
            thread.join();
        }
        threads_.clear();
        for (const auto& failure : failures_) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
    }

private:
    void run(std::size_t worker) {
        try {
            for (std::size_t first = next_.fetch_add(batch_); first < count_;
                 first = next_.fetch_add(batch_)) {
                for (std::size_t i = first; i < std::min(count_, first + batch_); ++i) {
                    work_(i);
                }
            }
        } catch (...) {
            failures_[worker] = std::current_exception();
            next_ = count_; // the others stop after their current rows
        }
    }

    void stop() noexcept {
        next_ = count_;
        for (auto& thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

    // Set by start() before the threads run.
    std::size_t count_ = 0;
    std::size_t batch_ = 1;
    std::function<void(std::size_t)> work_;
    std::vector<std::exception_ptr> failures_; // one per worker, each its own
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> threads_;
};

// The file checks of a run. The status calls start as soon as the rows are
// read and run while their memberships are read (most rows need nothing
// else); the rest of each check follows once the memberships are known.
class FileChecks {
public:
    // Starts the status calls of `rows`, which must stay where they are
    // until finish() returns.
    void start(std::span<const ClusterSource> rows) {
        folders_.emplace(rows);
        unchanged_.assign(rows.size(), 0);
        workers_.start(
            rows.size(),
            [this, rows](std::size_t i) {
                unchanged_[i] = unchangedSinceScan(rows[i], (*folders_)[i]) ? 1 : 0;
            },
            /*besideCaller=*/true);
    }

    // Checks every row of `read` (the rows start() was given, with their
    // memberships); each worker holds at most one file in memory.
    LargeVector<Checked> finish(const CatalogPhotos& read) {
        const LargeVector<ClusterSource>& rows = read.sources.rows;
        workers_.join();
        LargeVector<Checked> checked(rows.size());
        // The buffers of the files read are kept for the next files rather
        // than cleared and unmapped after each.
        const SnapshotBufferHold buffers;
        workers_.start(
            rows.size(),
            [&](std::size_t i) {
                const ClusterSource& row = rows[i];
                checked[i] = check(row, row.stored ? &*row.stored : nullptr, (*folders_)[i],
                                   unchanged_[i] != 0);
            },
            /*besideCaller=*/false);
        workers_.join();
        return checked;
    }

private:
    std::optional<Folders> folders_;
    LargeVector<std::uint8_t> unchanged_; // 1: the file has the row's revision
    RowWorkers workers_;                  // declared last: stops first
};

const char* kindText(const ClusterGroup& group, const ClusterPhoto& only) {
    switch (group.kind) {
    case ClusterKind::Burst:
        return "burst";
    case ClusterKind::NearDuplicate:
        return "near_duplicate";
    case ClusterKind::Single:
        break;
    }
    if (!only.captureSeconds) {
        return "unknown_time";
    }
    return only.fingerprint ? "singleton" : "unknown_fingerprint";
}

} // namespace

std::optional<std::int64_t> captureSeconds(std::string_view text) {
    if (text.size() < 19) {
        return std::nullopt;
    }
    if (text[4] != text[7] || (text[4] != ':' && text[4] != '-') || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!isDigit(text[i])) {
            return std::nullopt;
        }
    }
    const int year = number(text, 0, 4);
    const int month = number(text, 5, 2);
    const int day = number(text, 8, 2);
    const int hour = number(text, 11, 2);
    const int minute = number(text, 14, 2);
    const int second = number(text, 17, 2);
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<std::uint64_t> photoFingerprint(const std::string& path) {
    auto file = FileSnapshot::readPath(path, FileSnapshot::kMaximumBytes, FileReadCancellation{});
    if (!file) {
        return std::nullopt;
    }
    return fingerprintOfBytes(file->view(), photoFormat(path) == PhotoFormat::Raw);
}

Result<ClusterRunCounts> clusterCatalog(const std::string& catalogPath) {
    auto catalog = Catalog::open(catalogPath);
    if (!catalog) {
        return catalog.failure();
    }
    CatalogPhotos read;
    // Declared after `read`, so that its workers stop before the rows they
    // read go.
    FileChecks files;
    auto readDone = readCatalog(
        *catalog, read, [&files](std::span<const ClusterSource> rows) { files.start(rows); });
    if (!readDone) {
        return readDone.failure();
    }
    const LargeVector<ClusterSource>& rows = read.sources.rows;
    const LargeVector<Checked> checked = files.finish(read);

    ClusterRunCounts counts;
    counts.photos = rows.size();
    // Photos are numbered 1.. in row order; `rowOf` maps a number back.
    std::vector<ClusterPhoto> photos;
    std::vector<std::size_t> rowOf;
    std::vector<std::string> leftOut;
    photos.reserve(rows.size());
    rowOf.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (checked[i].leftOut) {
            leftOut.emplace_back(rows[i].path);
            continue;
        }
        if (checked[i].reused) {
            ++counts.fingerprintsReused;
        }
        ClusterPhoto photo;
        photo.id = photos.size() + 1;
        photo.groupKey = 1;
        photo.captureSeconds = checked[i].captureSeconds;
        photo.fingerprint = checked[i].fingerprint;
        photos.push_back(photo);
        rowOf.push_back(i);
    }
    counts.skipped = leftOut.size();

    const ClusterResult result = clusterPhotos(photos, ClusterOptions{2, 8, 6, 16});
    if (!result.error.empty()) {
        return Failure{result.error};
    }
    for (const ClusterGroup& group : result.groups) {
        if (group.kind != ClusterKind::Single) {
            ++counts.groups;
        }
    }

    const auto membership = [&](const ClusterGroup& group, std::uint64_t id) {
        const ClusterSource& row = rows[rowOf[id - 1]];
        ClusterMembership m;
        m.photoPath = row.path;
        m.sourceMtimeNs = row.mtimeNs;
        m.sourceSizeBytes = static_cast<std::int64_t>(row.sizeBytes);
        m.fingerprint = photos[id - 1].fingerprint;
        m.fingerprintVersion = kFingerprintVersion;
        m.clusterId = rows[rowOf[group.anchorId - 1]].path;
        m.kind = kindText(group, photos[group.anchorId - 1]);
        return m;
    };
    // Most memberships of a repeated run are those stored: only the others
    // are made and written.
    std::vector<ClusterMembership> changed;
    for (const ClusterGroup& group : result.groups) {
        const std::string_view anchorPath = rows[rowOf[group.anchorId - 1]].path;
        const std::string_view kind = kindText(group, photos[group.anchorId - 1]);
        for (std::uint64_t id : group.members) {
            const ClusterSource& row = rows[rowOf[id - 1]];
            const StoredClusterMembership* stored = row.stored ? &*row.stored : nullptr;
            const bool same = stored != nullptr && stored->sourceMtimeNs == row.mtimeNs &&
                              stored->sourceSizeBytes == static_cast<std::int64_t>(row.sizeBytes) &&
                              stored->fingerprint == photos[id - 1].fingerprint &&
                              stored->fingerprintVersion == kFingerprintVersion &&
                              stored->clusterId == anchorPath && stored->kind == kind;
            if (!same) {
                changed.push_back(membership(group, id));
            }
        }
    }
    auto stored = catalog->storeClusterChanges(changed, leftOut, read.dataVersion);
    if (!stored) {
        return stored.failure();
    }
    if (!*stored) {
        // Another connection wrote meanwhile: the whole list is compared
        // with the memberships stored now.
        std::vector<ClusterMembership> memberships;
        memberships.reserve(photos.size());
        for (const ClusterGroup& group : result.groups) {
            for (std::uint64_t id : group.members) {
                memberships.push_back(membership(group, id));
            }
        }
        auto replaced = catalog->replaceClusters(memberships, leftOut);
        if (!replaced) {
            return replaced.failure();
        }
        if (!*replaced) {
            return Failure{"catalog changed during grouping"};
        }
    }
    return counts;
}

std::string clusterCountsJson(const ClusterRunCounts& counts) {
    std::string out = "{\"photos\":";
    cli::appendInteger(out, counts.photos);
    out += ",\"groups\":";
    cli::appendInteger(out, counts.groups);
    out += ",\"fingerprints_reused\":";
    cli::appendInteger(out, counts.fingerprintsReused);
    out += ",\"skipped\":";
    cli::appendInteger(out, counts.skipped);
    out += '}';
    return out;
}

} // namespace zorvik
