#pragma once

#include "native/core/result.h"
#include "native/index/catalog/catalog_types.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct sqlite3;

namespace zorvik {

// One open connection to a project's photo catalogue, a SQLite file whose
// path the caller chooses. Opened for one operation and closed when that
// operation ends: nothing is cached between calls, and concurrent operations
// on one file each use their own connection, ordered by SQLite's locks and a
// 5000 ms busy timeout.
//
// The process that loaded the library opens the file through SQLite's unix
// file system; a forked child through catalog_file_system.h, which shares
// nothing with the parent's connections to it.
//
// The connection runs in serialized mode with foreign keys on, so RAW
// clipping and cluster rows never outlive their photo. Multi-statement writers
// hold the write lock from "BEGIN IMMEDIATE" to "COMMIT": another connection
// sees none or all of their changes. Every statement is finalized before its
// operation returns.
class Catalog {
public:
    static constexpr int kSchemaVersion = 7;

    // Opens (creating when missing) and migrates to kSchemaVersion in one
    // transaction. Failures: "catalog path is empty", "cannot open SQLite
    // catalog", "unsupported catalog schema version" (user version below 0 or
    // above 7; the file is left as it was), or the database's message.
    static Result<Catalog> open(const std::string& path);

    ~Catalog();
    Catalog(Catalog&& other) noexcept;
    Catalog& operator=(Catalog&& other) noexcept;
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // --- Writing (catalog_write.cpp) ---------------------------------------

    // Inserts new rows and rewrites changed or incomplete ones; all records
    // are validated first ("invalid photo path or size": nothing written).
    // A changed record drops its photo's cluster membership, and its whole
    // cluster when the photo anchors it; other memberships stay.
    Result<UpsertCounts> upsertPhotos(const std::vector<PhotoRecord>& records);
    Result<UpsertOutcome> upsertPhoto(const PhotoRecord& record);

    // Setters: true when the row with exactly this revision (path, mtime,
    // size) was updated, false when none matched (not an error).
    Result<bool> setAnalysisResult(const std::string& path, std::int64_t mtimeNs,
                                   std::uint64_t sizeBytes, ExposureVerdict exposure,
                                   std::optional<float> focusScore,
                                   const std::optional<RawExposureEvidence>& rawExposure,
                                   const std::string& rawExposureError,
                                   const std::string& analysisVersion);
    Result<bool> setAnalysisResult(const std::string& path, std::int64_t mtimeNs,
                                   std::uint64_t sizeBytes, ExposureVerdict exposure,
                                   std::optional<float> focusScore,
                                   const std::string& analysisVersion);
    Result<bool> setExposure(const std::string& path, std::int64_t mtimeNs, std::uint64_t sizeBytes,
                             ExposureVerdict exposure, const std::string& analysisVersion);
    Result<bool> setAnalysisFailure(const std::string& path, std::int64_t mtimeNs,
                                    std::uint64_t sizeBytes, const std::string& error);
    Result<bool> setFaceResult(const std::string& path, std::int64_t mtimeNs,
                               std::uint64_t sizeBytes, std::uint32_t faceCount,
                               std::optional<float> topConfidence, const std::string& version);
    Result<bool> setFaceFailure(const std::string& path, std::int64_t mtimeNs,
                                std::uint64_t sizeBytes, const std::string& error,
                                const std::string& version);
    Result<bool> setSemanticResult(const std::string& path, std::int64_t mtimeNs,
                                   std::uint64_t sizeBytes, const std::string& category,
                                   std::optional<float> confidence, const std::string& version);
    Result<bool> setSemanticFailure(const std::string& path, std::int64_t mtimeNs,
                                    std::uint64_t sizeBytes, const std::string& error,
                                    const std::string& version);
    Result<bool> setEyeResult(const std::string& path, std::int64_t mtimeNs,
                              std::uint64_t sizeBytes, EyeVerdict verdict,
                              std::optional<float> confidence, const std::string& version);
    Result<bool> setEyeFailure(const std::string& path, std::int64_t mtimeNs,
                               std::uint64_t sizeBytes, const std::string& error,
                               const std::string& version);
    Result<bool> setFocusResult(const std::string& path, std::int64_t mtimeNs,
                                std::uint64_t sizeBytes, CatalogFocusVerdict verdict,
                                std::optional<float> confidence, const std::string& version);
    Result<bool> setFocusFailure(const std::string& path, std::int64_t mtimeNs,
                                 std::uint64_t sizeBytes, const std::string& error,
                                 const std::string& version);

    // --- Reading (catalog_read.cpp) ----------------------------------------

    Result<std::optional<PhotoRecord>> getPhoto(const std::string& path);
    // One page in capture-time, then path order.
    Result<std::vector<PhotoRecord>> query(const QueryFilter& filter);
    // Every photo as the catalogue reply lists it, in the table's order,
    // stepped from one statement (the caller orders them: SQLite would sort
    // the whole records, spilling them to temporary files at 100,000
    // photos), without the columns the reply leaves out. Call inside a
    // ReadTransaction to read one snapshot.
    Status forEachListing(const std::function<void(const PhotoListing&)>& visit);
    Result<CatalogStats> stats();
    // The number of photos alone, without reading their rows.
    Result<std::int64_t> photoCount();

    // A read transaction: stats and queries made while it lives see one
    // snapshot of the file (writers of other connections wait or are not
    // seen). Ends with "COMMIT" when destroyed.
    class ReadTransaction {
    public:
        ~ReadTransaction();
        ReadTransaction(ReadTransaction&& other) noexcept;
        ReadTransaction& operator=(ReadTransaction&&) = delete;
        ReadTransaction(const ReadTransaction&) = delete;

    private:
        friend class Catalog;
        explicit ReadTransaction(sqlite3* db) : db_(db) {}
        sqlite3* db_;
    };
    Result<ReadTransaction> beginRead();

    // A write transaction ("BEGIN IMMEDIATE"): the writes made while it
    // lives, each of which would otherwise commit alone, commit together
    // with commit() (one sync of the file instead of one per write), or not
    // at all when it is destroyed first.
    class WriteScope {
    public:
        ~WriteScope();
        WriteScope(WriteScope&& other) noexcept;
        WriteScope& operator=(WriteScope&&) = delete;
        WriteScope(const WriteScope&) = delete;
        // "COMMIT"; a failed commit is rolled back and reported.
        Status commit();

    private:
        friend class Catalog;
        explicit WriteScope(sqlite3* db) : db_(db) {}
        sqlite3* db_;
    };
    Result<WriteScope> beginWrite();

    // --- Removal and clusters (catalog_clusters.cpp) -----------------------

    // True when a row was deleted; its membership goes with it, and its whole
    // cluster when the photo anchored it.
    Result<bool> removePhoto(const std::string& path);
    Result<std::vector<CachedFingerprint>> getCachedFingerprints(const std::string& version);
    // Every photo's path, revision, capture time and stored membership in
    // capture-time, then path order (texts compared by their bytes), read
    // into `read` (empty before). Call inside a ReadTransaction to read one
    // snapshot. `photosRead`, when set, runs once the rows are read and
    // ordered, before their memberships are read: from then on their texts,
    // revisions and times no longer change and stay where they are while
    // `read` lives (also when it is moved), whether or not the rest of the
    // read succeeds, so other threads may read those meanwhile.
    Status
    clusterSources(ClusterSources& read,
                   const std::function<void(std::span<const ClusterSource>)>& photosRead = {});
    // Every stored membership, whatever its version.
    Result<std::vector<ClusterMembership>> clusterMemberships();
    // Stores one membership per photo of the catalogue except the `leftOut`
    // paths, whose memberships are removed, in one transaction; writes only
    // memberships that differ from the stored ones. False (rolled back) when
    // the lists no longer match the catalogue (a photo added, removed or
    // rewritten since they were made). "duplicate photo in cluster
    // memberships" when a path occurs twice in the two lists.
    Result<bool> replaceClusters(const std::vector<ClusterMembership>& memberships,
                                 const std::vector<std::string>& leftOut = {});
    // The same for a run that read the catalogue (clusterSources) at the data
    // version `readVersion` of this connection and lists only the
    // memberships that differ from those it read (`changed`): while no other
    // connection has committed since, the stored rows are exactly those read,
    // so the others stand as they are. False (nothing written) when another
    // connection has committed since, or a membership cannot be stored as
    // given; the run then stores its whole list with replaceClusters.
    // "invalid cluster membership" as replaceClusters.
    Result<bool> storeClusterChanges(const std::vector<ClusterMembership>& changed,
                                     const std::vector<std::string>& leftOut,
                                     std::int64_t readVersion);
    // "PRAGMA data_version": changes when another connection commits.
    Result<std::int64_t> dataVersion();

    // The connection, for tests and diagnostics.
    sqlite3* connection() const { return db_; }

private:
    explicit Catalog(sqlite3* db) : db_(db) {}
    void close() noexcept;

    sqlite3* db_ = nullptr;
};

} // namespace zorvik
