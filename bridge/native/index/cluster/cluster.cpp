/*
 * Assigns photos to groups in one greedy pass over their capture order. Options and ids are
 * checked first, then pointers to the photos are sorted, and each photo either joins the best open
 * group or starts its own. The pass relies on the sort: times only increase, so a group that has
 * fallen out of the span can be dropped from `open` for good. join() updates a group's span,
 * distance and kind as members arrive, and the finished groups are moved out at the end.
 */
#include "native/index/cluster/cluster.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace zorvik {
namespace {

// A result group with the state needed while photos are still being placed. For a photo lacking a
// time or fingerprint the extra fields keep their defaults and are not read, since its group never
// enters `open`.
struct WorkingGroup {
    ClusterGroup group;
    std::int64_t firstSeconds = 0;
    std::int64_t lastSeconds = 0;
    std::uint64_t anchorFingerprint = 0;
    std::int32_t groupKey = 0;
    // The members' fingerprints while the group may still be a near-duplicate.
    std::vector<std::uint64_t> fingerprints;
    bool nearDuplicate = true;
};

// The first two conditions also make the span non-negative, so both limits keep their values when
// cast to unsigned.
bool validOptions(const ClusterOptions& o) {
    return o.joinGapSeconds >= 0 && o.joinGapSeconds <= o.groupSpanSeconds &&
           o.nearDuplicateBits <= o.joinBits && o.joinBits <= 64;
}

// later - earlier for later >= earlier, exact over the whole signed range.
std::uint64_t secondsBetween(std::int64_t earlier, std::int64_t later) {
    // Unsigned subtraction wraps to the right answer where a signed one could overflow: from -5 to
    // 3 gives 8.
    return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
}

std::uint8_t distance(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint8_t>(std::popcount(a ^ b));
}

void join(WorkingGroup& working, const ClusterPhoto& photo, std::uint8_t bits,
          const ClusterOptions& options) {
    const std::int64_t seconds = *photo.captureSeconds;
    const std::uint64_t fingerprint = *photo.fingerprint;
    ClusterGroup& group = working.group;
    group.members.push_back(photo.id);
    // The cast back to signed fits, because groups beyond groupSpanSeconds were dropped from
    // `open` before this call.
    group.spanSeconds = static_cast<std::int64_t>(secondsBetween(working.firstSeconds, seconds));
    group.maxDistanceBits = std::max(group.maxDistanceBits, bits);
    working.lastSeconds = seconds;
    if (!working.nearDuplicate) {
        return;
    }
    // Nearness to the anchor is not enough. With a limit of 6, a photo 5 bits from the anchor but
    // 10 from another member still joins, yet turns the group into a Burst. Equality with the
    // anchor merely saves the scan, as earlier members were already within the limit of it.
    const bool alike =
        fingerprint == working.anchorFingerprint ||
        std::all_of(working.fingerprints.begin(), working.fingerprints.end(),
                    [&](std::uint64_t other) {
                        return distance(fingerprint, other) <= options.nearDuplicateBits;
                    });
    if (alike) {
        working.fingerprints.push_back(fingerprint);
        group.kind = ClusterKind::NearDuplicate;
    } else {
        // Not reversible: the fingerprints are dropped, and later joins return before the
        // comparison.
        working.nearDuplicate = false;
        working.fingerprints.clear();
        group.kind = ClusterKind::Burst;
    }
}

} // namespace

ClusterResult clusterPhotos(const std::vector<ClusterPhoto>& photos,
                            const ClusterOptions& options) {
    ClusterResult result;
    if (!validOptions(options)) {
        result.error = "invalid cluster options";
        return result;
    }
    // Ids are checked for repeats in increasing order: callers number their
    // photos in order, so the sort is usually skipped.
    {
        std::vector<std::uint64_t> ids;
        ids.reserve(photos.size());
        for (const auto& photo : photos) {
            ids.push_back(photo.id);
        }
        if (!std::is_sorted(ids.begin(), ids.end())) {
            std::sort(ids.begin(), ids.end());
        }
        if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
            result.error = "duplicate photo ID";
            return result;
        }
    }

    std::vector<const ClusterPhoto*> ordered;
    ordered.reserve(photos.size());
    for (const auto& photo : photos) {
        ordered.push_back(&photo);
    }
    const auto earlier = [](const ClusterPhoto* a, const ClusterPhoto* b) {
        // After this test both times are present or both absent, so checking one is enough below.
        // Unique ids settle equal times, which makes the order independent of the input order.
        if (a->captureSeconds.has_value() != b->captureSeconds.has_value()) {
            return a->captureSeconds.has_value();
        }
        if (a->captureSeconds && *a->captureSeconds != *b->captureSeconds) {
            return *a->captureSeconds < *b->captureSeconds;
        }
        return a->id < b->id;
    };
    // Photos read in capture-time order usually arrive sorted.
    if (!std::is_sorted(ordered.begin(), ordered.end(), earlier)) {
        std::sort(ordered.begin(), ordered.end(), earlier);
    }

    // Every group in creation order; `open` indexes the groups still open, in
    // creation order (oldest first).
    std::vector<WorkingGroup> groups;
    // Indexes rather than pointers, because `groups` may reallocate as it grows.
    std::vector<std::size_t> open;
    const auto span = static_cast<std::uint64_t>(options.groupSpanSeconds);
    const auto gap = static_cast<std::uint64_t>(options.joinGapSeconds);

    for (const ClusterPhoto* photo : ordered) {
        if (photo->captureSeconds) {
            const std::int64_t seconds = *photo->captureSeconds;
            // With the default gap of 2 and span of 8, matching shots at 0, 2, 4, 6 and 8 share a
            // group; one at 10 closes it. Erasing keeps the oldest-first order that ties depend
            // on.
            std::erase_if(open, [&](std::size_t index) {
                return secondsBetween(groups[index].firstSeconds, seconds) > span;
            });
        }
        const bool placeable = photo->captureSeconds && photo->fingerprint;
        // groups.size() stands for "no group found".
        std::size_t best = groups.size();
        std::uint8_t bestBits = 0;
        if (placeable) {
            for (std::size_t index : open) {
                const WorkingGroup& candidate = groups[index];
                if (candidate.groupKey != photo->groupKey ||
                    secondsBetween(candidate.lastSeconds, *photo->captureSeconds) > gap) {
                    continue;
                }
                const std::uint8_t bits =
                    distance(*photo->fingerprint, candidate.anchorFingerprint);
                // The strict comparison leaves a tie with the older group: distances 9, 4, 4 pick
                // the second.
                if (bits <= options.joinBits && (best == groups.size() || bits < bestBits)) {
                    best = index;
                    bestBits = bits;
                }
            }
        }
        if (best != groups.size()) {
            join(groups[best], *photo, bestBits, options);
            continue;
        }
        WorkingGroup started;
        started.group.anchorId = photo->id;
        started.group.members.push_back(photo->id);
        if (placeable) {
            started.firstSeconds = *photo->captureSeconds;
            started.lastSeconds = *photo->captureSeconds;
            started.anchorFingerprint = *photo->fingerprint;
            started.fingerprints.push_back(*photo->fingerprint);
            started.groupKey = photo->groupKey;
            // Taken before the push below, the size is the index the new group will get.
            open.push_back(groups.size());
        }
        groups.push_back(std::move(started));
    }

    result.groups.reserve(groups.size());
    for (auto& working : groups) {
        result.groups.push_back(std::move(working.group));
    }
    return result;
}

} // namespace zorvik
