#pragma once

// Grouping of photos into bursts (shots taken in quick succession) and
// near-duplicates (quick shots that also look alike), from capture times and
// difference hashes alone: no files, no catalogue. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

struct ClusterPhoto {
    std::uint64_t id = 0;                       // unique within one call
    std::optional<std::int64_t> captureSeconds; // absent: no usable capture time
    std::optional<std::uint64_t> fingerprint;   // absent: none could be made
    std::int32_t groupKey = 0; // a photo joins only groups whose anchor has its key
};

// Valid when 0 <= joinGapSeconds <= groupSpanSeconds and nearDuplicateBits <=
// joinBits <= 64.
struct ClusterOptions {
    std::int64_t joinGapSeconds = 2;    // most seconds after a group's latest shot
    std::int64_t groupSpanSeconds = 8;  // most seconds after a group's first shot
    std::uint8_t nearDuplicateBits = 6; // pairwise distance of a near-duplicate
    std::uint8_t joinBits = 16;         // most distance from the anchor to join
};

enum class ClusterKind : std::int32_t { Single = 0, NearDuplicate = 1, Burst = 2 };

struct ClusterGroup {
    std::uint64_t anchorId = 0;
    std::vector<std::uint64_t> members; // the anchor, then in joining order
    ClusterKind kind = ClusterKind::Single;
    std::int64_t spanSeconds = 0;     // anchor to latest member
    std::uint8_t maxDistanceBits = 0; // largest anchor distance of a member
};

// `groups` in creation order, every photo in exactly one; on failure `error`
// is set ("invalid cluster options", "duplicate photo ID") and `groups` is
// empty.
struct ClusterResult {
    std::vector<ClusterGroup> groups;
    std::string error;
};

// Orders the photos by capture time (then id; photos without a time last, by
// id) and walks them once: a photo with a time and a fingerprint joins the
// open group of its key whose latest shot is at most joinGapSeconds before it
// and whose anchor fingerprint is nearest (at most joinBits; ties go to the
// oldest group); otherwise it starts a group. A group closes once its first
// shot lies more than groupSpanSeconds back. A group stays NearDuplicate
// while all its members lie pairwise within nearDuplicateBits (or equal the
// anchor), and becomes a Burst for good otherwise.
ClusterResult clusterPhotos(const std::vector<ClusterPhoto>& photos, const ClusterOptions& options);

} // namespace zorvik
