#pragma once

#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Engine/PhotoList.h"
#include "ZorvikApp/Engine/PhotoPositions.h"

#include "ZorvikCore/ProjectModel/BrowserEnumerations.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

// One displayed group of a presentation.
struct PhotoGroup {
    // "cluster:<cluster id>", "other", "pending", or "flat" for the one group
    // of an ungrouped presentation. Stable: tab snapshots store these keys.
    std::string id;
    // The group's visible photos, in display order.
    PhotoList photos;
    // Grouped: photos of the whole input with this key (hidden ones too);
    // ungrouped: the visible photos.
    std::int64_t totalCount = 0;

    friend bool operator==(const PhotoGroup&, const PhotoGroup&) = default;
};

// What one browser tab shows of its project: the photos that pass the tab's
// filter and search in the tab's order, optionally restricted to one group
// and arranged in groups by cluster, with the project-wide counts and an
// index from Photo::id() to position.
struct LibraryPresentation {
    PhotoList visiblePhotos;
    // Their photo lists, concatenated, equal visiblePhotos.
    std::vector<PhotoGroup> groups;
    // Over the whole input: photos decided `selected`; photos without a
    // decision and without a decision conflict.
    std::int64_t selectedCount = 0;
    std::int64_t undecidedCount = 0;
    // First position of each id in visiblePhotos; changes placed in place
    // (applyChanges()) are recorded as its moves.
    PhotoPositions indexByID;
    // Grouped or scoped to a group: the photos of the whole input by group
    // key (what each group's totalCount says), for changes placed in place.
    std::unordered_map<std::string, std::int64_t> groupTotals;

    using Decisions = std::unordered_map<std::string, PhotoDecision>;
    using FaceScores = std::unordered_map<AssetReadRequest, FaceClarityResult>;
    using ModelScores = std::unordered_map<AssetReadRequest, double>;

    // The group key of a photo: "cluster:<id>" for a burst or near-duplicate
    // with a cluster id, "other" for a singleton, else "pending".
    static std::string groupKey(const Photo& photo);

    // Pure. In order: counts over the whole input; the filter; the search
    // (used as given: a file name or folder text containing it, ignoring
    // case); the sort (absent keeps the input order; score sorts put scored
    // photos first, by score in the chosen direction, then the rest by file
    // name ascending; a score outside 0...1 or not finite counts as none;
    // file names and capture times in the file-browser order, ties by path
    // in code-point order of NFC forms; stable); the group scope; group
    // totals over the whole input; grouping (groups in the order their keys
    // first occur, each group's photos adjacent) or one "flat" group (none
    // when nothing is visible); the index. Runs on the main thread at every
    // rebuild: one pass per table, scores and sort keys computed once per
    // photo before sorting.
    static LibraryPresentation build(const PhotoList& photos, const Decisions& decisions,
                                     const std::string& search, BrowserFilter filter,
                                     std::optional<BrowserSort> sort, bool descending, bool grouped,
                                     const std::optional<std::string>& groupScope,
                                     const FaceScores& faceScores, const ModelScores& modelScores);

    // Photos that changed in place: the presentation was built from
    // `before`, and `after` holds the same photos in the same order (each
    // with its id), some of them changed in what does not move a photo:
    // not its decision conflict, folder, file name, group key, nor what the
    // sort `sort` reads (its capture time, preview score or read request);
    // a changed path also must not meet an equal sort key beside it (ties
    // are ordered by path). The positions of the changed photos in the
    // presentation, or absent when any change may move a photo (build the
    // presentation again). Costs one comparison of the two lists; changes
    // nothing. The decisions are not read: they must be the ones it was
    // built with. With `changedAt` (ascending places in `after`) only the
    // photos there are compared: the caller knows every other photo to be
    // as it was, which spares the comparison of every photo of a large
    // folder.
    struct Replacement {
        // Index in `after`, position in visiblePhotos (-1: not shown), its
        // group and the position in that group's photos.
        struct Entry {
            std::size_t photo;
            std::int64_t visible;
            std::size_t group;
            std::size_t inGroup;
        };
        std::vector<Entry> entries;
    };
    std::optional<Replacement>
    replacement(const PhotoList& before, const PhotoList& after, std::optional<BrowserSort> sort,
                const std::vector<std::size_t>* changedAt = nullptr) const;
    // Writes the photos of `replacement` from `after` into place.
    void replace(const Replacement& replacement, const PhotoList& after);

    // One photo of the input that changed: as it was and as it is (absent:
    // not in the input), both with the same Photo::id().
    struct Change {
        std::optional<Photo> before;
        std::optional<Photo> after;
    };
    // Writes `changes` into the presentation as build() would place them
    // from the input with them made, with the same arguments: each photo
    // taken out of its place, counts and group totals, then put where the
    // order puts it (found by halving the shown photos, not by sorting them
    // again), its group made, emptied or moved as its first photo demands.
    // Costs the changed photos' placing and a look at every group; the index
    // records each move instead of writing every later position (see
    // PhotoPositions); no photo is copied or compared but those placed. False,
    // having left the presentation in a state to be built anew, when the
    // result may differ from a build: no sort (the input order is not
    // known here), or a photo placed beside one it cannot be told from (the
    // same file: a build keeps their input order).
    bool applyChanges(const std::vector<Change>& changes, const Decisions& decisions,
                      const std::string& search, BrowserFilter filter,
                      std::optional<BrowserSort> sort, bool descending, bool grouped,
                      const std::optional<std::string>& groupScope, const FaceScores& faceScores,
                      const ModelScores& modelScores);

    // The capacity to give a list of `count` photos into which photos are
    // placed later one by one: a full list reallocated on every arrival
    // moves every photo onto fresh memory.
    static std::size_t capacityFor(std::size_t count) { return count + count / 8 + 64; }

    // Recomputes the two counts over `photos`; nothing else changes. For a
    // change of decisions alone under the `all` filter.
    void updateDecisionCounts(const PhotoList& photos, const Decisions& decisions);

    struct DecisionCounts {
        std::int64_t selected = 0;
        std::int64_t undecided = 0;
    };
    // The two counts over the photos of `photos` that `counted` accepts,
    // without copying any (a recount at every decision over 10,000 photos).
    static DecisionCounts countDecisions(const PhotoList& photos, const Decisions& decisions,
                                         const std::function<bool(const Photo&)>& counted);
};

} // namespace zorvik::app
