#pragma once

#include "native/core/large_pages.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The values of the per-project photo catalogue (catalog.h).
namespace zorvik {

// Column texts: "Unknown", "Complete", "Failed". An unknown text reads as
// Unknown; another code is written as "Unknown".
enum class AnalysisState : std::int32_t { Unknown = 0, Complete = 1, Failed = 2 };

// Column texts "Good", "Suspect", "Bad". An unknown text reads as absent;
// another code is written as "Good".
enum class ExposureVerdict : std::int32_t { Good = 0, Suspect = 1, Bad = 2 };

// Column texts "Open", "Closed"; unknown text reads absent, other codes write
// "Open".
enum class EyeVerdict : std::int32_t { Open = 0, Closed = 1 };

// Column texts "Sharp", "Soft", "Missed"; unknown text reads absent, other
// codes write "Sharp".
enum class CatalogFocusVerdict : std::int32_t { Sharp = 0, Soft = 1, Missed = 2 };

// RAW clipping figures of one colour channel; the fractions lie in 0..1.
struct RawChannelEvidence {
    std::int64_t samples = 0;
    float nearBlack = 0;
    float nearWhite = 0;
    float atWhite = 0;
    float p99Signal = 0;
};

// RAW clipping figures of one photo, as the RAW measure produces them and the
// catalogue's raw_exposure table stores them.
struct RawExposureEvidence {
    RawChannelEvidence red;
    RawChannelEvidence green;
    RawChannelEvidence blue;
    std::int64_t pixelCount = 0;
    std::uint32_t blackLevel = 0;
    std::uint32_t whiteLevel = 0;
};

// One catalogue row as written by the upsert and read back. A default record
// has empty texts, zeros, Unknown states and every optional absent.
struct PhotoRecord {
    std::string path;
    std::int64_t mtimeNs = 0;
    std::uint64_t sizeBytes = 0; // at most 2^63 - 1
    std::string cameraModel;
    std::string captureTime;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t iso = 0;
    AnalysisState analysisState = AnalysisState::Unknown;
    std::optional<ExposureVerdict> exposure;
    std::optional<float> focusScore;
    std::optional<RawExposureEvidence> rawExposure;
    std::string rawExposureError;
    AnalysisState faceState = AnalysisState::Unknown;
    std::optional<std::uint32_t> faceCount;
    std::optional<float> faceTopConfidence;
    std::string faceVersion;
    std::string faceError;
    AnalysisState eyeState = AnalysisState::Unknown; // eye_result_state
    std::optional<EyeVerdict> eyeVerdict;
    std::optional<float> eyeConfidence;
    std::string eyeVersion;
    std::string eyeError;
    AnalysisState semanticState = AnalysisState::Unknown;
    std::optional<std::string> semanticCategory;
    std::optional<float> semanticConfidence;
    std::string semanticVersion;
    std::string semanticError;
    AnalysisState focusState = AnalysisState::Unknown;
    std::optional<CatalogFocusVerdict> focusVerdict;
    std::optional<float> focusConfidence;
    std::string focusVersion;
    std::string focusError;
    std::string analysisVersion;
    std::string analysisError;
    std::optional<std::string> clusterId;
    std::optional<std::string> clusterKind;
};

// What the catalogue reply lists of one photo (its JSON keys, see
// zorvik_catalog_json in ZorvikBridge.h), read as PhotoRecord reads it. The
// texts are views of the row being read, valid only while it is visited.
struct PhotoListing {
    std::string_view path;
    std::int64_t mtimeNs = 0;
    std::uint64_t sizeBytes = 0;
    std::string_view captureTime;
    std::string_view cameraModel;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t iso = 0;
    AnalysisState analysisState = AnalysisState::Unknown;
    std::optional<ExposureVerdict> exposure;
    AnalysisState faceState = AnalysisState::Unknown;
    std::optional<std::uint32_t> faceCount;
    AnalysisState eyeState = AnalysisState::Unknown;
    AnalysisState focusState = AnalysisState::Unknown;
    std::optional<float> focusScore;
    std::optional<std::string_view> clusterId;
    std::optional<std::string_view> clusterKind;
    std::string_view analysisError;
};

struct UpsertCounts {
    std::uint64_t inserted = 0;
    std::uint64_t changed = 0;
    std::uint64_t unchanged = 0;
};

enum class UpsertOutcome : std::int32_t { Inserted = 0, Changed = 1, Unchanged = 2 };

struct CatalogStats {
    std::int64_t total = 0;
    std::int64_t unknown = 0;
    std::int64_t complete = 0;
    std::int64_t failed = 0;
};

// Criteria of Catalog::query; an absent criterion does not restrict.
struct QueryFilter {
    std::optional<std::string> date; // "YYYY-MM-DD" or "YYYY-MM-DD..YYYY-MM-DD"
    std::optional<AnalysisState> analysisState;
    std::optional<ExposureVerdict> exposure;
    std::optional<float> minimumFocusScore;
    std::optional<AnalysisState> faceState;
    std::optional<std::uint32_t> minimumFaceCount;
    std::optional<AnalysisState> semanticState;
    std::optional<std::string> semanticCategory;
    std::optional<AnalysisState> eyeState;
    std::optional<EyeVerdict> eyeVerdict;
    std::optional<AnalysisState> focusState;
    std::optional<CatalogFocusVerdict> focusVerdict;
    std::optional<std::string> clusterId;
    std::uint64_t limit = 0;  // 1..10000
    std::uint64_t offset = 0; // at most 2^63 - 1
};

struct CachedFingerprint {
    std::string path;
    std::int64_t mtimeNs = 0;
    std::int64_t sizeBytes = 0;
    std::optional<std::uint64_t> fingerprint;
};

// One photo's place in a clustering run. `kind` is "singleton", "burst",
// "near_duplicate", "unknown_time" or "unknown_fingerprint"; `clusterId` is
// the path of the cluster's anchor photo.
struct ClusterMembership {
    std::string photoPath;
    std::int64_t sourceMtimeNs = 0;
    std::int64_t sourceSizeBytes = 0;
    std::optional<std::uint64_t> fingerprint;
    std::string fingerprintVersion;
    std::string clusterId;
    std::string kind;
};

// A stored membership as a clustering run compares it; the texts are views
// (see ClusterSources).
struct StoredClusterMembership {
    std::int64_t sourceMtimeNs = 0;
    std::int64_t sourceSizeBytes = 0;
    std::optional<std::uint64_t> fingerprint;
    std::string_view fingerprintVersion; // empty when the fingerprint is unreadable
    std::string_view clusterId;
    std::string_view kind;
};

// What a clustering run needs of one photo row: its revision, capture time
// and stored membership. The texts are views (see ClusterSources); `path`
// is followed by a NUL byte, so it can be passed to the system as it is.
struct ClusterSource {
    std::string_view path;
    std::int64_t mtimeNs = 0;
    std::uint64_t sizeBytes = 0;
    std::string_view captureTime;
    std::optional<StoredClusterMembership> stored;
};

// Texts of many rows held in a few large blocks rather than a string each:
// at 100,000 photos the allocations would cost more than reading the rows.
// Move-only; moving keeps the views valid.
class TextArena {
public:
    TextArena() = default;
    ~TextArena();
    TextArena(TextArena&& other) noexcept;
    TextArena& operator=(TextArena&&) = delete;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // A copy of `text` followed by a NUL byte, valid while this object lives.
    std::string_view keep(std::string_view text);
    // The same for texts that repeat from row to row (camera models,
    // cluster kinds, versions): the first kMostRepeated different ones are
    // kept once each.
    std::string_view keepRepeated(std::string_view text);

private:
    static constexpr std::size_t kMostRepeated = 16;
    struct Block {
        char* data;
        std::size_t bytes;
    };
    std::vector<Block> blocks_;
    std::size_t left_ = 0; // free bytes at the end of the last block
    char* next_ = nullptr;
    std::vector<std::string_view> repeated_;
};

// Every photo row of a catalogue for a clustering run, in capture-time, then
// path order, its texts in `texts`. Move-only; moving keeps the views valid.
class ClusterSources {
public:
    LargeVector<ClusterSource> rows;
    TextArena texts;
};

// Column texts of the enumerations.
const char* analysisStateText(AnalysisState state);
const char* exposureVerdictText(ExposureVerdict verdict);
const char* eyeVerdictText(EyeVerdict verdict);
const char* catalogFocusVerdictText(CatalogFocusVerdict verdict);

// True for "landscape", "portrait", "group", "street" and "other".
bool isSemanticCategory(std::string_view category);

// True for a valid "YYYY-MM-DD" calendar date (year 0000 refused).
bool isValidCatalogDate(std::string_view text);

// The capture day of a capture time "YYYY-MM-DD..." or "YYYY:MM:DD...", or
// empty when the text does not start with a valid date.
std::string captureDay(std::string_view captureTime);

} // namespace zorvik
