// Removal of photos, and the fingerprints and cluster memberships of a
// clustering run.
#include "native/index/catalog/catalog.h"

#include "native/index/catalog/capture_order.h"
#include "native/index/catalog/catalog_schema.h"
#include "native/index/catalog/sqlite_support.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <sqlite3.h>
#include <unordered_map>
#include <unordered_set>

namespace zorvik {
namespace {

// 16 lower-case hexadecimal digits with leading zeros.
std::string fingerprintText(std::uint64_t fingerprint) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, fingerprint, 16);
    const auto length = static_cast<std::size_t>(result.ptr - digits);
    return std::string(16 - length, '0') + std::string(digits, length);
}

std::optional<std::uint64_t> parseFingerprint(std::string_view text) {
    if (text.size() != 16) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::string columnText(sqlite3_stmt* s, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, column));
    return bytes != nullptr
               ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
               : std::string();
}

bool isIdentifierText(const std::string& text) {
    return !text.empty() && sqlite::fitsSqliteText(text);
}

bool isValidMembership(const ClusterMembership& m) {
    if (!isIdentifierText(m.photoPath) || !isIdentifierText(m.clusterId) ||
        !isIdentifierText(m.fingerprintVersion) || m.sourceSizeBytes < 0) {
        return false;
    }
    if (m.kind == "burst" || m.kind == "near_duplicate") {
        return true;
    }
    const bool alone =
        m.kind == "singleton" || m.kind == "unknown_time" || m.kind == "unknown_fingerprint";
    return alone && m.clusterId == m.photoPath;
}

// Rows that break the clustering: an anchor that is missing, in another
// cluster or of another kind, or a second member of a one-photo kind.
constexpr const char* kBrokenClusters =
    "SELECT COUNT(*) FROM cluster_memberships m "
    "LEFT JOIN cluster_memberships a ON a.photo_path=m.cluster_id "
    "WHERE a.photo_path IS NULL OR a.cluster_id<>m.cluster_id OR a.kind<>m.kind "
    "OR (m.kind IN ('singleton','unknown_time','unknown_fingerprint') "
    "AND m.photo_path<>m.cluster_id)";

Result<std::int64_t> countOf(sqlite3* db, const char* sql) {
    auto statement = sqlite::prepare(db, sql);
    if (!statement) {
        return statement.failure();
    }
    if (sqlite3_step(statement->get()) != SQLITE_ROW) {
        return Failure{sqlite::dbError(db)};
    }
    return sqlite3_column_int64(statement->get(), 0);
}

} // namespace

Result<bool> Catalog::removePhoto(const std::string& path) {
    auto transaction = sqlite::WriteTransaction::begin(db_);
    if (!transaction) {
        return transaction.failure();
    }
    auto& tx = **transaction;
    auto remove = sqlite::prepare(db_, "DELETE FROM photos WHERE path=?1");
    if (!remove) {
        return tx.fail(remove.error());
    }
    if (!sqlite::bindText(remove->get(), 1, path) || sqlite3_step(remove->get()) != SQLITE_DONE) {
        return tx.failWithDbError();
    }
    const bool removed = sqlite3_changes(db_) > 0;
    if (removed) {
        // The photo's own membership went with its row.
        auto drop = sqlite::prepare(db_, catalog_schema::dropPhotoCluster);
        if (!drop) {
            return tx.fail(drop.error());
        }
        if (!sqlite::bindText(drop->get(), 1, path) || sqlite3_step(drop->get()) != SQLITE_DONE) {
            return tx.failWithDbError();
        }
    }
    auto committed = tx.commit();
    if (!committed) {
        return committed.failure();
    }
    return removed;
}

Result<std::vector<CachedFingerprint>> Catalog::getCachedFingerprints(const std::string& version) {
    if (!isIdentifierText(version)) {
        return Failure{"invalid fingerprint version"};
    }
    auto statement = sqlite::prepare(
        db_, "SELECT m.photo_path,m.source_mtime_ns,m.source_size_bytes,m.fingerprint_hash "
             "FROM cluster_memberships m JOIN photos p ON p.path=m.photo_path "
             "WHERE m.fingerprint_version=?1 AND m.source_mtime_ns=p.mtime_ns "
             "AND m.source_size_bytes=p.size_bytes ORDER BY m.photo_path");
    if (!statement) {
        return statement.failure();
    }
    sqlite3_stmt* s = statement->get();
    if (!sqlite::bindText(s, 1, version)) {
        return Failure{sqlite::dbError(db_)};
    }
    std::vector<CachedFingerprint> fingerprints;
    while (true) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_DONE) {
            return fingerprints;
        }
        if (step != SQLITE_ROW) {
            return Failure{sqlite::dbError(db_)};
        }
        CachedFingerprint entry;
        const auto* path = static_cast<const char*>(sqlite3_column_blob(s, 0));
        entry.path = path != nullptr
                         ? std::string(path, static_cast<std::size_t>(sqlite3_column_bytes(s, 0)))
                         : std::string();
        entry.mtimeNs = sqlite3_column_int64(s, 1);
        entry.sizeBytes = sqlite3_column_int64(s, 2);
        if (sqlite3_column_type(s, 3) != SQLITE_NULL) {
            const auto* hash = static_cast<const char*>(sqlite3_column_blob(s, 3));
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(s, 3));
            entry.fingerprint = parseFingerprint(std::string_view(hash, length));
            if (!entry.fingerprint) {
                continue; // an unreadable stored fingerprint is left out
            }
        }
        fingerprints.push_back(std::move(entry));
    }
}

namespace {

// A membership from its seven columns starting at `first`.
ClusterMembership readMembership(sqlite3_stmt* s, int first, std::string path) {
    ClusterMembership m;
    m.photoPath = std::move(path);
    m.sourceMtimeNs = sqlite3_column_int64(s, first);
    m.sourceSizeBytes = sqlite3_column_int64(s, first + 1);
    m.fingerprintVersion = columnText(s, first + 3);
    if (sqlite3_column_type(s, first + 2) != SQLITE_NULL) {
        m.fingerprint = parseFingerprint(columnText(s, first + 2));
        if (!m.fingerprint) {
            m.fingerprintVersion.clear(); // unreadable: never equal, never reused
        }
    }
    m.clusterId = columnText(s, first + 4);
    m.kind = columnText(s, first + 5);
    return m;
}

std::string_view columnView(sqlite3_stmt* s, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, column));
    return bytes != nullptr
               ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
               : std::string_view();
}

// The rows' indices by path: open addressing over a power-of-two table, so
// that a lookup costs one hash and (almost always) one comparison, and
// building it allocates once.
class PathIndex {
public:
    explicit PathIndex(const LargeVector<ClusterSource>& rows) : rows_(rows) {
        std::size_t size = 16;
        while (size < rows.size() * 2) {
            size *= 2;
        }
        slots_.assign(size, kEmpty);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::size_t slot = hash(rows[i].path);
            while (slots_[slot] != kEmpty) {
                slot = (slot + 1) & (slots_.size() - 1);
            }
            slots_[slot] = i;
        }
    }

    // The index of the row with this path, or kEmpty.
    std::size_t find(std::string_view path) const {
        for (std::size_t slot = hash(path);; slot = (slot + 1) & (slots_.size() - 1)) {
            const std::size_t row = slots_[slot];
            if (row == kEmpty || rows_[row].path == path) {
                return row;
            }
        }
    }

    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);

private:
    std::size_t hash(std::string_view path) const {
        return std::hash<std::string_view>{}(path) & (slots_.size() - 1);
    }

    const LargeVector<ClusterSource>& rows_;
    LargeVector<std::size_t> slots_;
};

bool sameMembership(const ClusterMembership& stored, const ClusterMembership& m) {
    return stored.sourceMtimeNs == m.sourceMtimeNs && stored.sourceSizeBytes == m.sourceSizeBytes &&
           stored.fingerprint == m.fingerprint &&
           stored.fingerprintVersion == m.fingerprintVersion && stored.clusterId == m.clusterId &&
           stored.kind == m.kind;
}

// The writes of a clustering run inside its transaction.
class MembershipWriter {
public:
    static Result<MembershipWriter> prepare(sqlite3* db) {
        auto remove = sqlite::prepare(db, "DELETE FROM cluster_memberships WHERE photo_path=?1");
        if (!remove) {
            return remove.failure();
        }
        // Inserted only while the photo still has the revision the
        // membership was made for.
        auto insert = sqlite::prepare(
            db, "INSERT INTO cluster_memberships(photo_path,source_mtime_ns,source_size_bytes,"
                "fingerprint_hash,fingerprint_version,cluster_id,kind) "
                "SELECT path,mtime_ns,size_bytes,?4,?5,?6,?7 FROM photos "
                "WHERE path=?1 AND mtime_ns=?2 AND size_bytes=?3");
        if (!insert) {
            return insert.failure();
        }
        return MembershipWriter(db, remove.take(), insert.take());
    }

    // Removes the photo's membership; true when there was one.
    Result<bool> remove(const std::string& path) {
        sqlite3_reset(remove_.get());
        if (!sqlite::bindText(remove_.get(), 1, path) ||
            sqlite3_step(remove_.get()) != SQLITE_DONE) {
            return Failure{sqlite::dbError(db_)};
        }
        return sqlite3_changes(db_) > 0;
    }

    // Inserts the membership; false when its photo no longer has that
    // revision (nothing inserted).
    Result<bool> insert(const ClusterMembership& m) {
        sqlite3_stmt* s = insert_.get();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        const bool fingerprintBound = m.fingerprint
                                          ? sqlite::bindText(s, 4, fingerprintText(*m.fingerprint))
                                          : sqlite::bindNull(s, 4);
        if (!sqlite::bindText(s, 1, m.photoPath) || !sqlite::bindInt64(s, 2, m.sourceMtimeNs) ||
            !sqlite::bindInt64(s, 3, m.sourceSizeBytes) || !fingerprintBound ||
            !sqlite::bindText(s, 5, m.fingerprintVersion) || !sqlite::bindText(s, 6, m.clusterId) ||
            !sqlite::bindText(s, 7, m.kind) || sqlite3_step(s) != SQLITE_DONE) {
            return Failure{sqlite::dbError(db_)};
        }
        return sqlite3_changes(db_) == 1;
    }

private:
    MembershipWriter(sqlite3* db, sqlite::Statement remove, sqlite::Statement insert)
        : db_(db), remove_(std::move(remove)), insert_(std::move(insert)) {}

    sqlite3* db_;
    sqlite::Statement remove_;
    sqlite::Statement insert_;
};

// Unchanged rows were consistent when stored; only a write can break the
// clusters, so this runs after writes only. False when a cluster is broken.
Result<bool> clustersIntact(sqlite3* db) {
    auto broken = countOf(db, kBrokenClusters);
    if (!broken) {
        return broken.failure();
    }
    return *broken == 0;
}

// The writes of a run inside its open transaction, then its commit: the
// photos left out lose their memberships, each membership of `changed`
// replaces its photo's stored one (removed first where `mayBeStored` says
// there can be one), and after any write every cluster must still be whole.
// False, with the transaction abandoned and nothing stored, when a photo's
// row changed since the run read it or a cluster is broken.
template <typename MayBeStored>
Result<bool> writeMemberships(sqlite3* db, sqlite::WriteTransaction& tx,
                              const std::vector<const ClusterMembership*>& changed,
                              const std::vector<std::string>& leftOut, MayBeStored mayBeStored) {
    auto writer = MembershipWriter::prepare(db);
    if (!writer) {
        return tx.fail(writer.error());
    }
    bool wrote = false;
    for (const auto& path : leftOut) {
        auto removed = writer->remove(path);
        if (!removed) {
            return tx.fail(removed.error());
        }
        wrote = wrote || *removed;
    }
    for (const ClusterMembership* m : changed) {
        if (mayBeStored(*m)) {
            auto removed = writer->remove(m->photoPath);
            if (!removed) {
                return tx.fail(removed.error());
            }
        }
        auto inserted = writer->insert(*m);
        if (!inserted) {
            return tx.fail(inserted.error());
        }
        if (!*inserted) {
            tx.abandon();
            return false;
        }
        wrote = true;
    }
    if (wrote) {
        auto intact = clustersIntact(db);
        if (!intact) {
            return tx.fail(intact.error());
        }
        if (!*intact) {
            tx.abandon();
            return false;
        }
    }
    auto committed = tx.commit();
    if (!committed) {
        return committed.failure();
    }
    return true;
}

} // namespace

Status
Catalog::clusterSources(ClusterSources& read,
                        const std::function<void(std::span<const ClusterSource>)>& photosRead) {
    // Two plain table scans joined and ordered here: in SQL the join walks
    // the photos through their path index (a table lookup and a membership
    // lookup per row) and sorts the result again in a temporary tree,
    // several times the cost of the scans themselves.
    auto count = photoCount();
    if (!count) {
        return count.failure();
    }
    auto photoRows =
        sqlite::prepare(db_, "SELECT path,mtime_ns,size_bytes,capture_time FROM photos");
    if (!photoRows) {
        return photoRows.failure();
    }
    // The rows as read, without room for their memberships.
    struct PhotoRow {
        std::string_view path;
        std::string_view captureTime;
        std::int64_t mtimeNs;
        std::uint64_t sizeBytes;
    };
    LargeVector<PhotoRow> unordered;
    unordered.reserve(static_cast<std::size_t>(*count));
    sqlite3_stmt* s = photoRows->get();
    while (true) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_DONE) {
            break;
        }
        if (step != SQLITE_ROW) {
            return Failure{sqlite::dbError(db_)};
        }
        unordered.push_back(PhotoRow{read.texts.keep(columnView(s, 0)),
                                     read.texts.keep(columnView(s, 3)), sqlite3_column_int64(s, 1),
                                     static_cast<std::uint64_t>(sqlite3_column_int64(s, 2))});
    }
    photoRows.take().reset();

    read.rows.reserve(unordered.size());
    for (std::uint32_t i : captureOrder(unordered)) {
        const PhotoRow& row = unordered[i];
        read.rows.push_back(
            ClusterSource{row.path, row.mtimeNs, row.sizeBytes, row.captureTime, {}});
    }
    LargeVector<PhotoRow>().swap(unordered);
    if (photosRead) {
        photosRead(std::span<const ClusterSource>(read.rows.data(), read.rows.size()));
    }
    const PathIndex byPath(read.rows);

    auto memberships =
        sqlite::prepare(db_, "SELECT photo_path,source_mtime_ns,source_size_bytes,fingerprint_hash,"
                             "fingerprint_version,cluster_id,kind FROM cluster_memberships");
    if (!memberships) {
        return memberships.failure();
    }
    s = memberships->get();
    while (true) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_DONE) {
            return success();
        }
        if (step != SQLITE_ROW) {
            return Failure{sqlite::dbError(db_)};
        }
        const std::size_t row = byPath.find(columnView(s, 0));
        if (row == PathIndex::kEmpty) {
            continue;
        }
        StoredClusterMembership& m = read.rows[row].stored.emplace();
        m.sourceMtimeNs = sqlite3_column_int64(s, 1);
        m.sourceSizeBytes = sqlite3_column_int64(s, 2);
        m.fingerprintVersion = read.texts.keepRepeated(columnView(s, 4));
        if (sqlite3_column_type(s, 3) != SQLITE_NULL) {
            m.fingerprint = parseFingerprint(columnView(s, 3));
            if (!m.fingerprint) {
                m.fingerprintVersion = {}; // unreadable: never equal, never reused
            }
        }
        // A cluster's id is the path of its anchor, often the photo itself.
        const std::string_view clusterId = columnView(s, 5);
        m.clusterId =
            clusterId == read.rows[row].path ? read.rows[row].path : read.texts.keep(clusterId);
        m.kind = read.texts.keepRepeated(columnView(s, 6));
    }
}

Result<std::vector<ClusterMembership>> Catalog::clusterMemberships() {
    auto statement =
        sqlite::prepare(db_, "SELECT photo_path,source_mtime_ns,source_size_bytes,fingerprint_hash,"
                             "fingerprint_version,cluster_id,kind FROM cluster_memberships");
    if (!statement) {
        return statement.failure();
    }
    sqlite3_stmt* s = statement->get();
    std::vector<ClusterMembership> memberships;
    while (true) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_DONE) {
            return memberships;
        }
        if (step != SQLITE_ROW) {
            return Failure{sqlite::dbError(db_)};
        }
        memberships.push_back(readMembership(s, 1, columnText(s, 0)));
    }
}

Result<std::int64_t> Catalog::dataVersion() {
    return countOf(db_, "PRAGMA data_version");
}

Result<bool> Catalog::replaceClusters(const std::vector<ClusterMembership>& memberships,
                                      const std::vector<std::string>& leftOut) {
    std::unordered_set<std::string_view> paths;
    paths.reserve(memberships.size() + leftOut.size());
    for (const auto& membership : memberships) {
        if (!isValidMembership(membership)) {
            return Failure{"invalid cluster membership"};
        }
        if (!paths.insert(membership.photoPath).second) {
            return Failure{"duplicate photo in cluster memberships"};
        }
    }
    for (const auto& path : leftOut) {
        if (!paths.insert(path).second) {
            return Failure{"duplicate photo in cluster memberships"};
        }
    }
    auto transaction = sqlite::WriteTransaction::begin(db_);
    if (!transaction) {
        return transaction.failure();
    }
    auto& tx = **transaction;
    auto photos = countOf(db_, "SELECT COUNT(*) FROM photos");
    if (!photos) {
        return tx.fail(photos.error());
    }
    if (static_cast<std::uint64_t>(*photos) != memberships.size() + leftOut.size()) {
        tx.abandon();
        return false;
    }
    // A stored membership equal to the new one needs no write, and proves
    // that its photo still has that revision: a membership is only ever
    // inserted with its row's revision, and every insert or change of a row
    // removes all memberships.
    auto stored = clusterMemberships();
    if (!stored) {
        return tx.fail(stored.error());
    }
    std::unordered_map<std::string_view, const ClusterMembership*> byPath;
    byPath.reserve(stored->size());
    for (const auto& m : *stored) {
        byPath.emplace(m.photoPath, &m);
    }
    std::vector<const ClusterMembership*> changed;
    changed.reserve(memberships.size());
    for (const ClusterMembership& m : memberships) {
        const auto found = byPath.find(m.photoPath);
        if (found == byPath.end() || !sameMembership(*found->second, m)) {
            changed.push_back(&m);
        }
    }
    return writeMemberships(db_, tx, changed, leftOut, [&byPath](const ClusterMembership& m) {
        return byPath.count(m.photoPath) != 0;
    });
}

Result<bool> Catalog::storeClusterChanges(const std::vector<ClusterMembership>& changed,
                                          const std::vector<std::string>& leftOut,
                                          std::int64_t readVersion) {
    for (const auto& membership : changed) {
        if (!isValidMembership(membership)) {
            return Failure{"invalid cluster membership"};
        }
    }
    auto transaction = sqlite::WriteTransaction::begin(db_);
    if (!transaction) {
        return transaction.failure();
    }
    auto& tx = **transaction;
    // Only other connections change the data version; this one has written
    // nothing since its read. An unchanged version means the photos and
    // memberships are those the run read, and its lists cover them all.
    auto version = dataVersion();
    if (!version) {
        return tx.fail(version.error());
    }
    if (*version != readVersion) {
        tx.abandon();
        return false;
    }
    if (changed.empty() && leftOut.empty()) {
        tx.abandon(); // nothing to write: no commit, no sync
        return true;
    }
    std::vector<const ClusterMembership*> toWrite;
    toWrite.reserve(changed.size());
    for (const ClusterMembership& m : changed) {
        toWrite.push_back(&m);
    }
    return writeMemberships(db_, tx, toWrite, leftOut,
                            [](const ClusterMembership&) { return true; });
}

} // namespace zorvik
