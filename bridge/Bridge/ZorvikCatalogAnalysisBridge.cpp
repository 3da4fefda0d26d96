// The catalogue analysis, folder scan and clustering exports of
// ZorvikBridge.h. Each opens its own catalogue connection and closes it
// before returning; no failure, not even memory exhaustion, crosses the C
// boundary as an exception.
#include "Bridge/ZorvikCatalogAnalysisBridge.h"

#include "Bridge/ZorvikBridge.h"
#include "native/core/c_boundary.h"
#include "native/core/json_escape.h"
#include "native/core/number_text.h"
#include "native/core/scan_request.h"
#include "native/index/catalog/catalog.h"
#include "native/index/cluster/cluster_catalog.h"

#include <exception>
#include <new>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

// Inclusive limit on the exclusion list a scan accepts: 256 entries pass, 257 are refused before
// the array is read.
constexpr std::size_t kMaximumExclusions = 256;

// Turns a caught exception into the text that goes back across the C boundary. The text is copied
// into a string because the pointer from what() lives only as long as the exception object.
std::string exceptionMessage(const std::exception& error) {
    // The wording of what() for bad_alloc depends on the standard library, so memory exhaustion
    // gets one fixed message here. The cast also matches types derived from bad_alloc, such as
    // bad_array_new_length.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return "out of memory";
    }
    return error.what();
}

// Builds the handle in steps that each stop at the first failure: inspect the photo, open the
// catalogue, then ask whether analysis is needed. The photo comes first, so a path that fails
// inspection never opens the catalogue. Both pointers must be non-null, which the exported caller
// checks.
zorvik::Result<ZorvikCatalogAnalysis*> prepare(const char* photoPath, const char* catalogPath) {
    auto photo = zorvik::inspectPhotoPath(std::string(photoPath));
    if (!photo) {
        return photo.failure();
    }
    auto catalog = zorvik::Catalog::open(std::string(catalogPath));
    if (!catalog) {
        return catalog.failure();
    }
    auto needed = zorvik::needsPhotoAnalysis(*photo, *catalog);
    // This tests whether the question could be answered, not the answer itself. A photo that needs
    // no analysis still gets a handle, with needed set to false.
    if (!needed) {
        return needed.failure();
    }
    auto* analysis = new (std::nothrow) ZorvikCatalogAnalysis();
    if (analysis == nullptr) {
        return zorvik::Failure{"analysis allocation failed"};
    }
    analysis->photo = photo.take();
    analysis->needed = *needed;
    return analysis;
}

// Formats the reply for one stored photo. Discovered is fixed at 1 and cancelled at false because
// a commit covers exactly one photo and has no cancel path. With analyzed 1 and failed 0 the text
// is {"discovered":1,"analyzed":1,"failed":0,"cancelled":false}.
std::string commitJson(const zorvik::ScanSummary& summary) {
    std::string out = "{\"discovered\":1,\"analyzed\":";
    zorvik::cli::appendInteger(out, summary.analyzed);
    out += ",\"failed\":";
    zorvik::cli::appendInteger(out, summary.failed);
    out += ",\"cancelled\":false}";
    return out;
}

// Checks the whole batch before opening the catalogue, so one null, uncomputed or repeated handle
// rejects it with nothing stored. The store entries point into the handles, which must therefore
// stay alive and unchanged until this returns.
zorvik::Result<std::string> commitAll(std::span<const ZorvikCatalogAnalysis* const> analyses,
                                      const char* catalogPath) {
    std::vector<zorvik::AnalysisToStore> stores;
    stores.reserve(analyses.size());
    std::set<const ZorvikCatalogAnalysis*> seen;
    for (const ZorvikCatalogAnalysis* analysis : analyses) {
        if (analysis == nullptr) {
            return zorvik::Failure{"analysis handle or database missing"};
        }
        // Computed and result answer different questions: a result may be present and still hold a
        // failed analysis. Such a handle passes this check and its failure goes on to the store
        // call with the others.
        if (!analysis->needed || !analysis->computed || !analysis->result) {
            return zorvik::Failure{"analysis was not computed"};
        }
        // The same photo twice would be stored twice in one transaction and
        // counted twice.
        if (!seen.insert(analysis).second) {
            return zorvik::Failure{"same analysis twice in one commit"};
        }
        stores.push_back(zorvik::AnalysisToStore{&analysis->photo, &*analysis->result});
    }
    std::string out = "{\"commits\":[";
    // An empty batch skips the catalogue altogether and replies {"commits":[]}.
    if (!stores.empty()) {
        auto catalog = zorvik::Catalog::open(std::string(catalogPath));
        if (!catalog) {
            return catalog.failure();
        }
        auto summaries = zorvik::storePhotoAnalyses(stores, *catalog);
        if (!summaries) {
            return summaries.failure();
        }
        // The comma goes before each entry except the first, so two summaries give [a,b] with no
        // trailing comma.
        for (std::size_t i = 0; i < summaries->size(); ++i) {
            if (i > 0) {
                out.push_back(',');
            }
            out += commitJson((*summaries)[i]);
        }
    }
    out += "]}";
    return out;
}

// Formats a folder scan as one JSON object. Three photos with one failure "x" give
// {"discovered":3,"analyzed":2,"failed":1,"cancelled":false,"failures":["x"]}.
std::string scanJson(const zorvik::ScanSummary& summary) {
    std::string out = "{\"discovered\":";
    zorvik::cli::appendInteger(out, summary.discovered);
    out += ",\"analyzed\":";
    zorvik::cli::appendInteger(out, summary.analyzed);
    out += ",\"failed\":";
    zorvik::cli::appendInteger(out, summary.failed);
    out += summary.cancelled ? ",\"cancelled\":true" : ",\"cancelled\":false";
    out += ",\"failures\":[";
    for (std::size_t i = 0; i < summary.failures.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        // Failure texts are free-form, so they go through the JSON string writer; the numbers and
        // literals above need no escaping.
        zorvik::cli::appendJsonString(out, summary.failures[i]);
    }
    out += "]}";
    return out;
}

// Expects count to be within the limit and exclusions to be readable for count entries; the
// exported function checks both before calling.
zorvik::Result<std::string> scan(const char* root, const char* catalogPath,
                                 const ZorvikScanRequest* request, const char* const* exclusions,
                                 std::size_t count) {
    zorvik::EngineOptions options;
    options.excludedDirectories.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A null entry fails the whole scan before the catalogue is opened, since building a
        // string from it would be undefined behaviour.
        if (exclusions[i] == nullptr) {
            return zorvik::Failure{"null scan exclusion"};
        }
        options.excludedDirectories.emplace_back(exclusions[i]);
    }
    // The callback keeps the raw request pointer and polls it, so the caller must keep the request
    // alive until the scan returns.
    options.cancelled = [request] {
        return zorvik::isCancelled(request);
    };
    options.readSnapshot = true;
    auto catalog = zorvik::Catalog::open(std::string(catalogPath));
    if (!catalog) {
        return catalog.failure();
    }
    auto summary = zorvik::scanPhotos(std::string(root), *catalog, 0, options);
    if (!summary) {
        return summary.failure();
    }
    return scanJson(*summary);
}

} // namespace

extern "C" {

// A null return always means failure, never "nothing to do"; ask zorvik_catalog_analysis_needed
// for that. A returned handle belongs to the caller and is released with
// zorvik_catalog_analysis_free.
ZORVIK_EXPORT ZorvikCatalogAnalysis*
zorvik_catalog_analysis_prepare(const char* photo_path, const char* catalog_path, char** error) {
    zorvik::clearError(error);
    if (photo_path == nullptr || catalog_path == nullptr) {
        zorvik::storeError(error, "analysis paths missing");
        return nullptr;
    }
    try {
        auto analysis = prepare(photo_path, catalog_path);
        if (!analysis) {
            zorvik::storeError(error, analysis.error());
            return nullptr;
        }
        return *analysis;
    } catch (const std::exception& failure) {
        zorvik::storeError(error, exceptionMessage(failure));
        return nullptr;
    }
}

ZORVIK_EXPORT bool zorvik_catalog_analysis_needed(const ZorvikCatalogAnalysis* analysis) {
    return analysis != nullptr && analysis->needed;
}

// Runs the analysis once per handle and keeps the outcome there for a later commit. It opens no
// catalogue itself, so the connection used in prepare is already closed while the photo is
// analysed. True means the run finished uncancelled, not that the analysis succeeded: a failure is
// kept in the result and still returns true.
ZORVIK_EXPORT bool zorvik_catalog_analysis_compute(ZorvikCatalogAnalysis* analysis,
                                                   const ZorvikScanRequest* request) {
    // Refusing a handle that is already computed keeps the first result in place. A request
    // cancelled before the start leaves the handle untouched, so it can be computed later with
    // another request.
    if (analysis == nullptr || request == nullptr || !analysis->needed || analysis->computed ||
        zorvik::isCancelled(request)) {
        return false;
    }
    zorvik::EngineOptions options;
    options.cancelled = [request] {
        return zorvik::isCancelled(request);
    };
    options.readSnapshot = true;
    try {
        analysis->result.emplace(zorvik::analyzePhoto(analysis->photo, options));
    } catch (const std::exception& failure) {
        // analyzePhoto reports memory exhaustion itself; this catches what
        // the options' callback or the result's copy might still throw.
        analysis->result.emplace(zorvik::Failure{exceptionMessage(failure)});
    }
    // Set after success, failure and cancellation alike, so a false return caused by a cancel
    // during the run still uses up the handle's single computation.
    analysis->computed = true;
    return !zorvik::isCancelled(request);
}

// Stores one computed handle over its own catalogue connection. Errors come back as JSON in the
// same return value, and the handle remains the caller's to free.
ZORVIK_EXPORT char* zorvik_catalog_analysis_commit_json(const ZorvikCatalogAnalysis* analysis,
                                                        const char* catalog_path) {
    if (analysis == nullptr || catalog_path == nullptr) {
        return zorvik::copyErrorJson("analysis handle or database missing");
    }
    if (!analysis->needed || !analysis->computed || !analysis->result) {
        return zorvik::copyErrorJson("analysis was not computed");
    }
    try {
        auto catalog = zorvik::Catalog::open(std::string(catalog_path));
        if (!catalog) {
            return zorvik::copyErrorJson(catalog.error());
        }
        auto summary = zorvik::storePhotoAnalysis(analysis->photo, *analysis->result, *catalog);
        if (!summary) {
            return zorvik::copyErrorJson(summary.error());
        }
        return zorvik::copyString(commitJson(*summary));
    } catch (const std::exception& failure) {
        return zorvik::copyErrorJson(exceptionMessage(failure));
    }
}

ZORVIK_EXPORT char*
zorvik_catalog_analysis_commit_all_json(const ZorvikCatalogAnalysis* const* analyses, size_t count,
                                        const char* catalog_path) {
    // A null array is accepted only with count 0, which yields the empty reply. The catalogue path
    // is required even then.
    if (catalog_path == nullptr || (analyses == nullptr && count > 0)) {
        return zorvik::copyErrorJson("analysis handle or database missing");
    }
    try {
        auto reply = commitAll(std::span(analyses, count), catalog_path);
        if (!reply) {
            return zorvik::copyErrorJson(reply.error());
        }
        return zorvik::copyString(*reply);
    } catch (const std::exception& failure) {
        return zorvik::copyErrorJson(exceptionMessage(failure));
    }
}

// Deleting null does nothing, so the result of a failed prepare may be passed here.
ZORVIK_EXPORT void zorvik_catalog_analysis_free(ZorvikCatalogAnalysis* analysis) {
    delete analysis;
}

ZORVIK_EXPORT char* zorvik_scan_request_json(const char* root_path, const char* catalog_path,
                                             const ZorvikScanRequest* request,
                                             const char* const* exclusions,
                                             size_t exclusion_count) {
    if (root_path == nullptr || catalog_path == nullptr || request == nullptr) {
        return zorvik::copyErrorJson("scan paths or request missing");
    }
    // This has to run before scan, which reserves space for the count and reads that many entries.
    if (exclusion_count > kMaximumExclusions || (exclusions == nullptr && exclusion_count > 0)) {
        return zorvik::copyErrorJson("invalid scan exclusions");
    }
    try {
        auto reply = scan(root_path, catalog_path, request, exclusions, exclusion_count);
        if (!reply) {
            return zorvik::copyErrorJson(reply.error());
        }
        return zorvik::copyString(*reply);
    } catch (const std::exception& failure) {
        return zorvik::copyErrorJson(exceptionMessage(failure));
    }
}

// Clusters the catalogue at the given path and returns the counts as JSON, or an error JSON on
// failure. It takes no request, so a caller has no way to cancel it through this function.
ZORVIK_EXPORT char* zorvik_cluster_json(const char* catalog_path) {
    if (catalog_path == nullptr) {
        return zorvik::copyErrorJson("database path missing");
    }
    try {
        auto counts = zorvik::clusterCatalog(std::string(catalog_path));
        if (!counts) {
            return zorvik::copyErrorJson(counts.error());
        }
        return zorvik::copyString(zorvik::clusterCountsJson(*counts));
    } catch (const std::exception& failure) {
        return zorvik::copyErrorJson(exceptionMessage(failure));
    }
}

} // extern "C"
