// Removal of photos, and the fingerprints and cluster memberships of a
// clustering run.
#include "native/index/catalog/catalog.h"

#include "native/index/catalog/sqlite_support.h"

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
        const std::string error = sqlite::execute(db_, "DELETE FROM cluster_memberships");
        if (!error.empty()) {
            return tx.fail(error);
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

} // namespace

Result<std::vector<ClusterSource>> Catalog::clusterSources() {
    auto statement = sqlite::prepare(
        db_, "SELECT p.path,p.mtime_ns,p.size_bytes,p.capture_time,m.photo_path,"
             "m.source_mtime_ns,m.source_size_bytes,m.fingerprint_hash,m.fingerprint_version,"
             "m.cluster_id,m.kind FROM photos p "
             "LEFT JOIN cluster_memberships m ON m.photo_path=p.path "
             "ORDER BY p.capture_time, p.path");
    if (!statement) {
        return statement.failure();
    }
    sqlite3_stmt* s = statement->get();
    std::vector<ClusterSource> sources;
    while (true) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_DONE) {
            return sources;
        }
        if (step != SQLITE_ROW) {
            return Failure{sqlite::dbError(db_)};
        }
        ClusterSource source;
        source.path = columnText(s, 0);
        source.mtimeNs = sqlite3_column_int64(s, 1);
        source.sizeBytes = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
        source.captureTime = columnText(s, 3);
        if (sqlite3_column_type(s, 4) != SQLITE_NULL) {
            source.stored = readMembership(s, 5, source.path);
        }
        sources.push_back(std::move(source));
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
                                      const std::vector<std::string>& leftOut,
                                      const std::vector<const ClusterMembership*>* known,
                                      std::int64_t knownVersion) {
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
    if (known != nullptr && known->size() != memberships.size()) {
        return Failure{"invalid cluster membership"};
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
    if (known != nullptr) {
        auto version = dataVersion();
        if (!version) {
            return tx.fail(version.error());
        }
        if (*version != knownVersion) {
            known = nullptr;
        }
    }
    std::vector<ClusterMembership> read;
    std::vector<const ClusterMembership*> aligned;
    if (known == nullptr) {
        auto fresh = clusterMemberships();
        if (!fresh) {
            return tx.fail(fresh.error());
        }
        read = fresh.take();
        std::unordered_map<std::string_view, const ClusterMembership*> byPath;
        byPath.reserve(read.size());
        for (const auto& m : read) {
            byPath.emplace(m.photoPath, &m);
        }
        aligned.reserve(memberships.size());
        for (const auto& m : memberships) {
            const auto found = byPath.find(m.photoPath);
            aligned.push_back(found != byPath.end() ? found->second : nullptr);
        }
        known = &aligned;
    }
    bool wrote = false;
    const auto same = [](const ClusterMembership& a, const ClusterMembership& b) {
        return a.sourceMtimeNs == b.sourceMtimeNs && a.sourceSizeBytes == b.sourceSizeBytes &&
               a.fingerprint == b.fingerprint && a.fingerprintVersion == b.fingerprintVersion &&
               a.clusterId == b.clusterId && a.kind == b.kind;
    };
    auto remove = sqlite::prepare(db_, "DELETE FROM cluster_memberships WHERE photo_path=?1");
    if (!remove) {
        return tx.fail(remove.error());
    }
    const auto removeOne = [&](const std::string& path) {
        sqlite3_reset(remove->get());
        return sqlite::bindText(remove->get(), 1, path) &&
               sqlite3_step(remove->get()) == SQLITE_DONE;
    };
    for (const auto& path : leftOut) {
        if (!removeOne(path)) {
            return tx.failWithDbError();
        }
        wrote = wrote || sqlite3_changes(db_) > 0;
    }
    auto insert = sqlite::prepare(
        db_, "INSERT INTO cluster_memberships(photo_path,source_mtime_ns,source_size_bytes,"
             "fingerprint_hash,fingerprint_version,cluster_id,kind) "
             "SELECT path,mtime_ns,size_bytes,?4,?5,?6,?7 FROM photos "
             "WHERE path=?1 AND mtime_ns=?2 AND size_bytes=?3");
    if (!insert) {
        return tx.fail(insert.error());
    }
    sqlite3_stmt* s = insert->get();
    for (std::size_t i = 0; i < memberships.size(); ++i) {
        const ClusterMembership& m = memberships[i];
        if (const ClusterMembership* stored = (*known)[i]) {
            if (same(*stored, m)) {
                continue;
            }
            if (!removeOne(m.photoPath)) {
                return tx.failWithDbError();
            }
        }
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        const bool fingerprintBound = m.fingerprint
                                          ? sqlite::bindText(s, 4, fingerprintText(*m.fingerprint))
                                          : sqlite::bindNull(s, 4);
        if (!sqlite::bindText(s, 1, m.photoPath) || !sqlite::bindInt64(s, 2, m.sourceMtimeNs) ||
            !sqlite::bindInt64(s, 3, m.sourceSizeBytes) || !fingerprintBound ||
            !sqlite::bindText(s, 5, m.fingerprintVersion) || !sqlite::bindText(s, 6, m.clusterId) ||
            !sqlite::bindText(s, 7, m.kind)) {
            return tx.failWithDbError();
        }
        if (sqlite3_step(s) != SQLITE_DONE) {
            return tx.failWithDbError();
        }
        if (sqlite3_changes(db_) != 1) {
            tx.abandon();
            return false;
        }
        wrote = true;
    }
    // Unchanged rows were consistent when stored; only a write can break
    // the clusters.
    if (wrote) {
        auto broken = countOf(db_, kBrokenClusters);
        if (!broken) {
            return tx.fail(broken.error());
        }
        if (*broken != 0) {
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

} // namespace zorvik
