#pragma once

// The per-photo analysis that fills the catalogue, and the loop that applies
// it to a folder.
//
// analyzePhoto reads one photo file, takes its capture metadata, decodes a
// preview of at most 512 pixels on the longer side (the JPEG itself or the
// JPEG preview embedded in a RAW file) and measures exposure, preview focus
// and, for RAW files whose preview is not clearly well exposed, the clipping
// of the RAW sensor data. It never touches the catalogue, so any number of
// analyses may run at once on different threads.
//
// needsPhotoAnalysis, storePhotoAnalysis and scanPhotos use the Catalog they
// are given; one Catalog must not be shared between threads.

#include "native/analysis/exposure/exposure_analyzer.h"
#include "native/analysis/focus/focus_analyzer.h"
#include "native/core/io/discovery.h"
#include "native/core/result.h"
#include "native/index/catalog/catalog.h"
#include "native/index/catalog/catalog_types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// "exposure-v1-focus-v1-raw-v1-libraw-turbojpeg": stamped on every stored
// analysis and compared byte for byte, so a change of the recipe makes every
// photo due again.
std::string analysisVersion();

struct EngineOptions {
    // Handed to discovery; each must be absolute.
    std::vector<std::string> excludedDirectories;
    // Polled by discovery, between photos and before every chunk of a file
    // read, on the analysing or scanning thread (a folder scan analyses on
    // several threads at once: the callback must be thread-safe); empty
    // never cancels.
    std::function<bool()> cancelled;
    // Analyses a folder scan runs at once; 0 means one per core.
    unsigned threads = 0;
    // Handed to discovery (DiscoveryOptions::beforeInspection); for tests.
    std::function<void(const std::string&)> beforeInspection;
    // true: the file read polls `cancelled` and is bounded to 512 MiB.
    // false: the file is read in one uncancellable pass (bounded the same
    // way; a user's file is never mapped, since a truncation by another
    // process would fault the reader).
    bool readSnapshot = true;
};

struct PhotoMetadata {
    std::string cameraModel;
    std::string captureTime; // as the metadata gives it, not parsed
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t iso = 0;
};

// A successful analysis. The durations are nanoseconds of the monotonic
// clock; rawNs is 0 when the RAW data was not decoded.
struct PhotoAnalysis {
    PhotoMetadata metadata; // JPEG metadata, or the RAW file's information
    std::uint32_t previewWidth = 0;
    std::uint32_t previewHeight = 0;
    ExposureAnalysis exposure;
    PreviewFocus focus;
    // Absent for JPEG files, for RAW files with a Good verdict, and when the
    // RAW figures could not be computed (then rawExposureError says why).
    std::optional<RawExposureEvidence> rawExposure;
    std::string rawExposureError;
    std::string decoder;          // "jpeg" or "libraw": the source of the preview bytes
    std::int64_t openNs = 0;      // reading the file
    std::int64_t containerNs = 0; // RAW inspection and preview extraction
    std::int64_t metadataNs = 0;  // JPEG metadata of the preview
    std::int64_t decodeNs = 0;    // preview decode
    std::int64_t exposureNs = 0;
    std::int64_t focusNs = 0;
    std::int64_t rawNs = 0; // RAW decode and clipping figures
};

// Counts and durations (nanoseconds) of one store or of a folder scan.
struct ScanSummary {
    std::uint64_t discovered = 0;
    std::uint64_t inserted = 0;
    std::uint64_t changed = 0;
    std::uint64_t unchanged = 0; // photos that needed no analysis included
    std::uint64_t skipped = 0;   // photos that needed no analysis
    std::uint64_t analyzed = 0;  // results stored
    std::uint64_t failed = 0;    // failures stored
    bool cancelled = false;
    // What discovery left out (PhotoDiscovery::failures).
    std::vector<std::string> failures;
    std::int64_t discoveryNs = 0;
    std::int64_t catalogNs = 0;
    std::int64_t analysisNs = 0;
    std::int64_t totalNs = 0;
    // Sums of the PhotoAnalysis durations over the successful analyses.
    std::int64_t openNs = 0;
    std::int64_t containerNs = 0;
    std::int64_t metadataNs = 0;
    std::int64_t decodeNs = 0;
    std::int64_t exposureNs = 0;
    std::int64_t focusNs = 0;
    std::int64_t rawNs = 0;
};

// Analyses one photo revision. Failures name the file and say what is
// wrong with it (photo_failure.h), the message of the step that failed (file
// read, RAW library, JPEG metadata, decoder, measure) in brackets; an empty
// file or RAW preview is "photo file is empty: <path>" or "RAW file has no
// embedded preview: <path>". A stop request fails with "snapshot read
// cancelled". A RAW clipping failure does not fail the analysis: it lands in
// rawExposureError. Reentrant.
Result<PhotoAnalysis> analyzePhoto(const SourcePhoto& photo, const EngineOptions& options);

// False only when the catalogue holds a Complete analysis of exactly this
// revision (path, mtime, size) made with analysisVersion().
Result<bool> needsPhotoAnalysis(const SourcePhoto& photo, Catalog& catalog);

// Writes the photo's row (with its metadata when the analysis succeeded),
// then, only while the file on disk is still the analysed revision, the
// result or the failure message; a file that changed or went away is stored
// as the failure "source changed during analysis". Returns the counts of
// this one photo (discovered 1, one upsert outcome, analyzed or failed 1);
// fails with the catalogue's message, or with "catalog revision changed
// during analysis" when the row no longer has the analysed revision.
Result<ScanSummary> storePhotoAnalysis(const SourcePhoto& photo,
                                       const Result<PhotoAnalysis>& result, Catalog& catalog);

// One photo's analysis to store: the revision inspected before the analysis
// and its outcome, both owned by the caller.
struct AnalysisToStore {
    const SourcePhoto* photo = nullptr;
    const Result<PhotoAnalysis>* result = nullptr;
};

// Stores each photo as storePhotoAnalysis does, all in one write
// transaction: afterwards every one of them is in the catalogue or none is,
// and the catalogue is synced once for the lot instead of once per photo.
// Returns the counts of each photo, in order; any failure (the messages of
// storePhotoAnalysis) rolls every one of them back.
Result<std::vector<ScanSummary>> storePhotoAnalyses(const std::vector<AnalysisToStore>& analyses,
                                                    Catalog& catalog);

// Discovers the photos under `root` and analyses and stores, in path order,
// every one the catalogue needs (at most `limit` upserts, 0 meaning no
// limit). The analyses run on options.threads workers while the calling
// thread stores the results in path order, the results ready at once in one
// transaction. An analysis failure is stored and counted, never an error of
// the scan; only discovery, the needs test and catalogue writes fail it. A
// stop request is polled before every photo; a photo whose read was stopped
// is not stored, nor is any later one. Rows of photos that were not
// discovered stay untouched.
Result<ScanSummary> scanPhotos(const std::string& root, Catalog& catalog, std::uint64_t limit,
                               const EngineOptions& options);

} // namespace zorvik
