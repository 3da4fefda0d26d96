#pragma once

// One clustering run over a photo catalogue: reads every row, checks that
// each photo file is still the revision the row describes, reuses or makes
// the photos' fingerprints (on all cores), groups them (cluster.h) and
// stores the cluster memberships that changed. A photo whose file changed or
// vanished since its scan is left out of the groups (its row stays: the
// program reads the facts of moved and trashed photos from it) and counted;
// a rescan brings a changed file back. Keeps no state between runs:
// fingerprints are cached only in the stored memberships.

#include "native/core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

struct ClusterRunCounts {
    std::uint64_t photos = 0;             // rows read
    std::uint64_t groups = 0;             // groups of kind burst or near_duplicate
    std::uint64_t fingerprintsReused = 0; // taken from the previous run
    std::uint64_t skipped = 0;            // left out: file changed or vanished since its scan
};

// Seconds since 1970-01-01 of a capture time "YYYY:MM:DD HH:MM:SS" (or with
// '-' as both date separators), read as UTC; bytes after the 19th are
// ignored. Absent unless the date exists in the Gregorian calendar (years
// 0000-9999) and the time of day is valid.
std::optional<std::int64_t> captureSeconds(std::string_view captureTime);

// The fingerprint of one photo file: the embedded preview of a RAW file (by
// extension), the file's own bytes otherwise, decoded at most 256 pixels on
// its longer side and hashed (dhash.h). Absent when any step fails. The file
// is read into memory, never mapped.
std::optional<std::uint64_t> photoFingerprint(const std::string& path);

// The run on the catalogue at `catalogPath` (opened and closed here). Nothing
// is written unless the whole run succeeds. Failures: the catalogue's
// messages, "catalog changed during grouping" (the rows changed before the
// memberships could be stored).
Result<ClusterRunCounts> clusterCatalog(const std::string& catalogPath);

// {"photos":N,"groups":G,"fingerprints_reused":R,"skipped":S}
std::string clusterCountsJson(const ClusterRunCounts& counts);

} // namespace zorvik
