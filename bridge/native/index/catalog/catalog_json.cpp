#include "native/index/catalog/catalog_json.h"

#include "native/core/json_escape.h"
#include "native/core/number_text.h"
#include "native/index/catalog/catalog.h"

namespace zorvik {
namespace {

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

Result<std::string> catalogJson(const std::string& path,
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
    std::string reply = "{\"total\":";
    cli::appendInteger(reply, static_cast<std::uint64_t>(stats->total));
    reply += ",\"photos\":[";
    // One ordered statement stepped to the end: paging with an offset sorts
    // the whole table again for every page, which made large catalogues
    // quadratic and held the read lock (and so every writer) for minutes.
    std::uint64_t written = 0;
    auto read = catalog->forEachPhoto([&](PhotoRecord&& record) {
        if (written > 0) {
            reply.push_back(',');
        }
        appendPhotoJson(reply, record);
        ++written;
        if (afterPage && written % kCatalogJsonPage == 0) {
            afterPage(written);
        }
        return true;
    });
    if (!read) {
        return read.failure();
    }
    if (afterPage) {
        afterPage(written);
    }
    reply += "]}";
    return reply;
}

} // namespace zorvik
