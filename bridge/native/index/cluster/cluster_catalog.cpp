#include "native/index/cluster/cluster_catalog.h"

#include "native/analysis/similarity/dhash.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/io/discovery.h"
#include "native/core/io/file_snapshot.h"
#include "native/core/jpeg/jpeg_decoder.h"
#include "native/core/number_text.h"
#include "native/index/catalog/catalog.h"
#include "native/index/cluster/cluster.h"

#include <unordered_map>
#include <vector>

namespace zorvik {
namespace {

constexpr std::uint64_t kPage = 10000;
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
    std::vector<PhotoRecord> rows;
    std::unordered_map<std::string, CachedFingerprint> cached;
};

// The rows (capture-time, then path order) and the cached fingerprints, read
// in one read transaction so that a commit of another connection between
// pages can neither list a photo twice nor skip one.
Result<CatalogPhotos> readCatalog(Catalog& catalog) {
    auto transaction = catalog.beginRead();
    if (!transaction) {
        return transaction.failure();
    }
    CatalogPhotos read;
    while (true) {
        QueryFilter filter;
        filter.limit = kPage;
        filter.offset = read.rows.size();
        auto page = catalog.query(filter);
        if (!page) {
            return page.failure();
        }
        const std::size_t count = page->size();
        read.rows.insert(read.rows.end(), std::make_move_iterator(page->begin()),
                         std::make_move_iterator(page->end()));
        if (count < kPage) {
            break;
        }
    }
    auto fingerprints = catalog.getCachedFingerprints(kFingerprintVersion);
    if (!fingerprints) {
        return fingerprints.failure();
    }
    read.cached.reserve(fingerprints->size());
    for (auto& entry : *fingerprints) {
        std::string path = entry.path;
        read.cached.emplace(std::move(path), std::move(entry));
    }
    return read;
}

bool matchesRow(const Result<SourcePhoto>& file, const PhotoRecord& row) {
    return file && file->mtimeNs == row.mtimeNs && file->sizeBytes == row.sizeBytes;
}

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
    std::vector<std::uint8_t> embedded;
    ByteSpan jpeg = file->view().bytes();
    if (photoFormat(path) == PhotoFormat::Raw) {
        auto preview = extractJpegPreviewWithLibRaw(file->view());
        if (!preview) {
            return std::nullopt;
        }
        embedded = preview.take();
        jpeg = ByteSpan(embedded);
    }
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

Result<ClusterRunCounts> clusterCatalog(const std::string& catalogPath) {
    auto catalog = Catalog::open(catalogPath);
    if (!catalog) {
        return catalog.failure();
    }
    auto read = readCatalog(*catalog);
    if (!read) {
        return read.failure();
    }
    const std::vector<PhotoRecord>& rows = read->rows;

    ClusterRunCounts counts;
    counts.photos = rows.size();
    std::vector<ClusterPhoto> photos;
    photos.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PhotoRecord& row = rows[i];
        if (!matchesRow(inspectPhotoPath(row.path), row)) {
            return Failure{"source changed since scan: " + row.path};
        }
        ClusterPhoto photo;
        photo.id = i + 1;
        photo.groupKey = 1;
        photo.captureSeconds = captureSeconds(row.captureTime);
        if (photo.captureSeconds) {
            const auto cached = read->cached.find(row.path);
            if (cached != read->cached.end() && cached->second.fingerprint &&
                cached->second.mtimeNs == row.mtimeNs &&
                cached->second.sizeBytes == static_cast<std::int64_t>(row.sizeBytes)) {
                photo.fingerprint = cached->second.fingerprint;
                ++counts.fingerprintsReused;
            } else {
                photo.fingerprint = photoFingerprint(row.path);
            }
        }
        if (!matchesRow(inspectPhotoPath(row.path), row)) {
            return Failure{"source changed during grouping: " + row.path};
        }
        photos.push_back(photo);
    }

    const ClusterResult result = clusterPhotos(photos, ClusterOptions{2, 8, 6, 16});
    if (!result.error.empty()) {
        return Failure{result.error};
    }

    std::vector<ClusterMembership> memberships;
    memberships.reserve(rows.size());
    for (const ClusterGroup& group : result.groups) {
        const ClusterPhoto& anchor = photos[group.anchorId - 1];
        const char* kind = kindText(group, anchor);
        if (group.kind != ClusterKind::Single) {
            ++counts.groups;
        }
        for (std::uint64_t id : group.members) {
            const PhotoRecord& row = rows[id - 1];
            ClusterMembership membership;
            membership.photoPath = row.path;
            membership.sourceMtimeNs = row.mtimeNs;
            membership.sourceSizeBytes = static_cast<std::int64_t>(row.sizeBytes);
            membership.fingerprint = photos[id - 1].fingerprint;
            membership.fingerprintVersion = kFingerprintVersion;
            membership.clusterId = rows[group.anchorId - 1].path;
            membership.kind = kind;
            memberships.push_back(std::move(membership));
        }
    }

    auto replaced = catalog->replaceClusters(memberships);
    if (!replaced) {
        return replaced.failure();
    }
    if (!*replaced) {
        return Failure{"catalog changed during grouping"};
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
    out += '}';
    return out;
}

} // namespace zorvik
