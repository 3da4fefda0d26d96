#include "native/index/catalog/catalog_json.h"

#include "native/core/c_boundary.h"
#include "native/core/json_escape.h"
#include "native/core/number_text.h"
#include "native/index/catalog/catalog.h"

#include <algorithm>
#include <vector>

namespace zorvik {
namespace {

// A photo of the reply takes about 400 bytes with a path of 60; room for a
// little more is only address space until it is written.
constexpr std::size_t kExpectedBytesPerPhoto = 512;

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

void appendOptionalString(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        cli::appendJsonString(out, *value);
    } else {
        out += "null";
    }
}

} // namespace

void appendPhotoJson(std::string& out, const PhotoRecord& r) {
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

namespace {

// The reply's rows as read, each written once, and their order.
class PhotoRows {
public:
    explicit PhotoRows(std::size_t expected) {
        json_.reserve(expected * kExpectedBytesPerPhoto);
        keys_.reserve(expected * 64);
        rows_.reserve(expected);
    }

    void add(const PhotoRecord& record) {
        Row row;
        row.key = keys_.size();
        row.timeSize = record.captureTime.size();
        row.pathSize = record.path.size();
        keys_ += record.captureTime;
        keys_ += record.path;
        row.json = json_.view().size();
        page_.clear();
        appendPhotoJson(page_, record);
        json_.append(page_);
        row.jsonSize = page_.size();
        rows_.push_back(row);
    }

    // Capture time, then path, both compared by their bytes, as SQLite's
    // BINARY collation orders them (paths are unique).
    void sort() {
        const auto time = [this](const Row& row) {
            return std::string_view(keys_).substr(row.key, row.timeSize);
        };
        const auto path = [this](const Row& row) {
            return std::string_view(keys_).substr(row.key + row.timeSize, row.pathSize);
        };
        std::sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
            const int byTime = time(a).compare(time(b));
            return byTime != 0 ? byTime < 0 : path(a) < path(b);
        });
    }

    std::size_t count() const { return rows_.size(); }
    std::size_t bytes() const { return json_.view().size(); }
    std::string_view json(std::size_t i) const {
        return json_.view().substr(rows_[i].json, rows_[i].jsonSize);
    }

private:
    struct Row {
        std::size_t key = 0; // capture time, then path, in keys_
        std::size_t timeSize = 0;
        std::size_t pathSize = 0;
        std::size_t json = 0;
        std::size_t jsonSize = 0;
    };

    MallocText json_; // large: kept in large pages
    std::string keys_;
    std::string page_;
    std::vector<Row> rows_;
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
    auto stats = catalog->stats();
    if (!stats) {
        return stats.failure();
    }
    // The rows are read in the table's order, each written as JSON once, and
    // ordered here: SQLite's own sort would carry every whole record through
    // temporary files. One statement stepped to the end; paging with an
    // offset sorts the whole table again for every page, which made large
    // catalogues quadratic and held the read lock (and so every writer) for
    // minutes.
    PhotoRows rows(static_cast<std::size_t>(stats->total));
    auto read = catalog->forEachPhoto([&](PhotoRecord&& record) {
        rows.add(record);
        if (afterPage && rows.count() % kCatalogJsonPage == 0) {
            afterPage(rows.count());
        }
        return true;
    });
    if (!read) {
        return read.failure();
    }
    if (afterPage) {
        afterPage(rows.count());
    }
    rows.sort();

    std::string head = "{\"total\":";
    cli::appendInteger(head, static_cast<std::uint64_t>(stats->total));
    head += ",\"photos\":[";
    sink.expect(head.size() + rows.bytes() + rows.count() + 2);
    sink.write(head);
    for (std::size_t i = 0; i < rows.count(); ++i) {
        if (i > 0) {
            sink.write(",");
        }
        sink.write(rows.json(i));
    }
    sink.write("]}");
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
