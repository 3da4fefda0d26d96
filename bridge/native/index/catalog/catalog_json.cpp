#include "native/index/catalog/catalog_json.h"

#include "native/core/c_boundary.h"
#include "native/core/json_escape.h"
#include "native/core/large_pages.h"
#include "native/core/number_text.h"
#include "native/index/catalog/capture_order.h"
#include "native/index/catalog/catalog.h"

#include <algorithm>
#include <vector>

namespace zorvik {
namespace {

// The reply is handed to its sink in pieces of about this size.
constexpr std::size_t kPageBytes = 64 * 1024;

const char* stateWord(AnalysisState state) {
    switch (state) {
    case AnalysisState::Complete:
        return "complete";
    case AnalysisState::Failed:
        return "failed";
    default:
        return "unknown";
    }
}

const char* exposureWord(const std::optional<ExposureVerdict>& verdict) {
    if (!verdict) {
        return "unknown";
    }
    switch (*verdict) {
    case ExposureVerdict::Good:
        return "good";
    case ExposureVerdict::Suspect:
        return "suspect";
    case ExposureVerdict::Bad:
        return "bad";
    }
    return "unknown";
}

void appendOptionalString(std::string& out, const std::optional<std::string_view>& value) {
    if (value) {
        cli::appendJsonString(out, *value);
    } else {
        out += "null";
    }
}

} // namespace

void appendPhotoJson(std::string& out, const PhotoListing& r) {
    out += "{\"path\":";
    cli::appendJsonString(out, r.path);
    out += ",\"mtime_ns\":";
    cli::appendInteger(out, r.mtimeNs);
    out += ",\"size_bytes\":";
    cli::appendInteger(out, r.sizeBytes);
    out += ",\"capture_time\":";
    cli::appendJsonString(out, r.captureTime);
    out += ",\"camera_model\":";
    cli::appendJsonString(out, r.cameraModel);
    out += ",\"width\":";
    cli::appendInteger(out, r.width);
    out += ",\"height\":";
    cli::appendInteger(out, r.height);
    out += ",\"iso\":";
    cli::appendInteger(out, r.iso);
    out += ",\"analysis_state\":";
    cli::appendJsonString(out, stateWord(r.analysisState));
    if (!r.analysisError.empty()) {
        // Why the analysis failed, for the person looking at the photo.
        out += ",\"analysis_error\":";
        cli::appendJsonString(out, r.analysisError);
    }
    out += ",\"exposure\":";
    cli::appendJsonString(out, exposureWord(r.exposure));
    out += ",\"face_state\":";
    cli::appendJsonString(out, stateWord(r.faceState));
    out += ",\"face_count\":";
    if (r.faceCount) {
        cli::appendInteger(out, *r.faceCount);
    } else {
        out += "null";
    }
    out += ",\"eye_state\":";
    cli::appendJsonString(out, stateWord(r.eyeState));
    out += ",\"focus_state\":";
    cli::appendJsonString(out, stateWord(r.focusState));
    out += ",\"preview_focus_score\":";
    if (r.focusScore) {
        cli::appendGeneral(out, static_cast<double>(*r.focusScore));
    } else {
        out += "null";
    }
    out += ",\"cluster_id\":";
    appendOptionalString(out, r.clusterId);
    out += ",\"cluster_kind\":";
    appendOptionalString(out, r.clusterKind);
    out.push_back('}');
}

void appendPhotoJson(std::string& out, const PhotoRecord& r) {
    PhotoListing listing;
    listing.path = r.path;
    listing.mtimeNs = r.mtimeNs;
    listing.sizeBytes = r.sizeBytes;
    listing.captureTime = r.captureTime;
    listing.cameraModel = r.cameraModel;
    listing.width = r.width;
    listing.height = r.height;
    listing.iso = r.iso;
    listing.analysisState = r.analysisState;
    listing.exposure = r.exposure;
    listing.faceState = r.faceState;
    listing.faceCount = r.faceCount;
    listing.eyeState = r.eyeState;
    listing.focusState = r.focusState;
    listing.focusScore = r.focusScore;
    listing.analysisError = r.analysisError;
    if (r.clusterId) {
        listing.clusterId = *r.clusterId;
    }
    if (r.clusterKind) {
        listing.clusterKind = *r.clusterKind;
    }
    appendPhotoJson(out, listing);
}

namespace {

// The reply's rows as read, their texts kept, and their order. Only the
// values are kept, not their JSON, which is written once in order straight
// into the reply: the keys make up most of the reply, and a second copy of
// it would cost more in fresh memory than writing it.
class PhotoRows {
public:
    explicit PhotoRows(std::size_t expected) { rows_.reserve(expected); }

    void add(const PhotoListing& photo) {
        PhotoListing& kept = rows_.emplace_back(photo);
        kept.path = texts_.keep(photo.path);
        kept.captureTime = texts_.keep(photo.captureTime);
        kept.cameraModel = texts_.keepRepeated(photo.cameraModel);
        if (photo.clusterId) {
            // A cluster's id is its anchor's path, often the row's own.
            kept.clusterId =
                *photo.clusterId == photo.path ? kept.path : texts_.keep(*photo.clusterId);
        }
        if (photo.clusterKind) {
            kept.clusterKind = texts_.keepRepeated(*photo.clusterKind);
        }
        if (!photo.analysisError.empty()) {
            kept.analysisError = texts_.keep(photo.analysisError);
        }
        // The most one photo's JSON can take: every text byte escaped as
        // \u00XX, the numbers at their widest.
        const std::size_t texts =
            photo.path.size() + photo.captureTime.size() + photo.cameraModel.size() +
            (photo.clusterId ? photo.clusterId->size() : 0) +
            (photo.clusterKind ? photo.clusterKind->size() : 0) + photo.analysisError.size();
        most_ += kMostJsonBytes + 6 * texts;
    }

    void sort() { order_ = captureOrder(rows_); }

    std::size_t count() const { return rows_.size(); }
    // At least the bytes of every photo's JSON.
    std::size_t mostBytes() const { return most_; }
    // The i-th photo in order (after sort).
    const PhotoListing& operator[](std::size_t i) const { return rows_[order_[i]]; }

private:
    // Everything of one photo's JSON but its texts, with the numbers at
    // their widest (20 characters an integer, 13 the score).
    static constexpr std::size_t kMostJsonBytes = 512;

    // Megabytes at 100,000 photos, written once: in large pages.
    LargeVector<PhotoListing> rows_;
    TextArena texts_;
    LargeVector<std::uint32_t> order_;
    std::size_t most_ = 0;
};

} // namespace

Status writeCatalogJson(const std::string& path, CatalogJsonSink& sink,
                        const std::function<void(std::uint64_t)>& afterPage) {
    auto catalog = Catalog::open(path);
    if (!catalog) {
        return catalog.failure();
    }
    auto snapshot = catalog->beginRead();
    if (!snapshot) {
        return snapshot.failure();
    }
    // The rows are read in the table's order and ordered here: SQLite's own
    // sort would carry every whole record through temporary files. One
    // statement stepped to the end; paging with an offset sorts the whole
    // table again for every page, which made large catalogues quadratic and
    // held the read lock (and so every writer) for minutes.
    auto total = catalog->photoCount();
    if (!total) {
        return total.failure();
    }
    PhotoRows rows(static_cast<std::size_t>(*total));
    auto read = catalog->forEachListing([&](const PhotoListing& photo) {
        rows.add(photo);
        if (afterPage && rows.count() % kCatalogJsonPage == 0) {
            afterPage(rows.count());
        }
    });
    if (!read) {
        return read.failure();
    }
    if (afterPage) {
        afterPage(rows.count());
    }
    rows.sort();

    // The rows read in this transaction are the photos: the total is theirs.
    std::string page = "{\"total\":";
    cli::appendInteger(page, rows.count());
    page += ",\"photos\":[";
    // Room for the most the reply can take; what stays unwritten is never
    // touched.
    sink.expect(page.size() + rows.mostBytes() + rows.count() + 2);
    for (std::size_t i = 0; i < rows.count(); ++i) {
        if (i > 0) {
            page.push_back(',');
        }
        appendPhotoJson(page, rows[i]);
        if (page.size() >= kPageBytes) {
            sink.write(page);
            page.clear();
        }
    }
    page += "]}";
    sink.write(page);
    return success();
}

Result<std::string> catalogJson(const std::string& path,
                                const std::function<void(std::uint64_t)>& afterPage) {
    struct Text final : CatalogJsonSink {
        std::string text;
        void expect(std::size_t bytes) override { text.reserve(bytes); }
        void write(std::string_view part) override { text += part; }
    } sink;
    auto written = writeCatalogJson(path, sink, afterPage);
    if (!written) {
        return written.failure();
    }
    return std::move(sink.text);
}

} // namespace zorvik
