/*
 * Turns a photo list into what the browser shows: filtered, searched, sorted and grouped, with
 * decision counts and an index from photo id to place. build() makes it from scratch, while
 * replacement() with replace(), and applyChanges(), bring an existing one up to date. Its parts
 * must agree: visiblePhotos is the groups' photos joined in group order, and indexByID holds
 * positions in that list. PhotoOrder defines the order for both build() and applyChanges(). When
 * an update answers false or absent, the presentation has to be built again.
 */
#include "ZorvikApp/Engine/LibraryPresentation.h"

#include "ZorvikApp/Engine/LocalizedText.h"

#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string_view>

namespace zorvik::app {

namespace {

// The name of the folder that contains `path`.
std::string_view containingFolderName(std::string_view path) {
    // "/a/b/c.jpg" is cut to "/a/b" and gives "b"; a path without a slash gives an empty name.
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return SourcePaths::lastComponent(path.substr(0, slash));
}

// A photo without an entry in the map has no decision; the filter and the counts both rely on
// this.
std::optional<PhotoDecision> decisionOf(const Photo& photo,
                                        const LibraryPresentation::Decisions& decisions) {
    const auto it = decisions.find(photo.id());
    return it == decisions.end() ? std::nullopt : std::optional(it->second);
}

// Treats a NaN or out-of-range score as no score. A NaN that got into the comparison would break
// the consistent order std::stable_sort requires.
std::optional<double> validScore(std::optional<double> score) {
    if (score && std::isfinite(*score) && *score >= 0 && *score <= 1) {
        return score;
    }
    return std::nullopt;
}

// Paths as plain texts: code points of the NFC forms.
int comparePaths(const Photo& a, const Photo& b) {
    if (a.path == b.path) {
        return 0;
    }
    // Reduced to -1, 0 or 1 so that PhotoOrder::compare() can pass it on or negate it.
    const auto order = unicode::compareCodePoints(a.path, b.path);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Compares plain bytes; whatever the language asks of the order must already be in the keys that
// localizedText::sortKey() made.
int compareKeys(const std::string& a, const std::string& b) {
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// What a photo is sorted by, computed once per photo and comparison run.
struct OrderKey {
    // The sort key of the capture time or of the file name, as textKey() chooses.
    std::string key;
    // Stays absent under the name and capture-time sorts.
    std::optional<double> score;
};

// The order of a sort (LibraryPresentation::build): score sorts put scored
// photos first, by score in the chosen direction, then the rest by file
// name ascending; name and capture-time sorts in the chosen direction; ties
// by path in code-point order. Two photos it cannot tell apart have the same
// path (build keeps their input order).
class PhotoOrder {
public:
    PhotoOrder(BrowserSort sort, bool descending, const LibraryPresentation::FaceScores& faceScores,
               const LibraryPresentation::ModelScores& modelScores)
        : sort_(sort), descending_(descending), faceScores_(faceScores), modelScores_(modelScores) {
    }

    bool scoreSort() const {
        return sort_ == BrowserSort::clarity || sort_ == BrowserSort::faceClarity ||
               sort_ == BrowserSort::previewDetail;
    }
    // The photo's own score under a score sort: absent when it has none or
    // one outside 0...1.
    std::optional<double> scoreOf(const Photo& photo) const {
        std::optional<double> score;
        // This score is stored on the photo itself; the two others are looked up by read request,
        // so a photo without a request has neither.
        if (sort_ == BrowserSort::previewDetail) {
            score = photo.previewFocusScore;
        } else if (photo.readRequest) {
            if (sort_ == BrowserSort::clarity) {
                if (const auto it = modelScores_.find(*photo.readRequest);
                    it != modelScores_.end()) {
                    score = it->second;
                }
            } else if (sort_ == BrowserSort::faceClarity) {
                if (const auto it = faceScores_.find(*photo.readRequest); it != faceScores_.end()) {
                    score = it->second.score;
                }
            }
        }
        return validScore(score);
    }
    // Score sorts get the file name here, which orders equal scores and the photos without one.
    std::string textKey(const Photo& photo) const {
        return localizedText::sortKey(sort_ == BrowserSort::captureTime
                                          ? std::string_view(photo.captureTime)
                                          : SourcePaths::lastComponent(photo.path));
    }
    OrderKey keyOf(const Photo& photo) const {
        return {textKey(photo), scoreSort() ? scoreOf(photo) : std::nullopt};
    }
    // < 0, 0 or > 0 as `a` goes before, with or after `b`.
    int compare(const Photo& a, const OrderKey& ka, const Photo& b, const OrderKey& kb) const {
        // The direction turns round the scores alone. Photos scored 0.9, 0.4 and none come out as
        // 0.9, 0.4, none when descending and 0.4, 0.9, none when ascending; equal scores go by
        // name and then path, ascending both ways.
        if (scoreSort()) {
            if (ka.score && kb.score && *ka.score != *kb.score) {
                return (descending_ ? *ka.score > *kb.score : *ka.score < *kb.score) ? -1 : 1;
            }
            if (ka.score.has_value() != kb.score.has_value()) {
                return ka.score.has_value() ? -1 : 1;
            }
            if (const int order = compareKeys(ka.key, kb.key); order != 0) {
                return order;
            }
            return comparePaths(a, b);
        }
        int order = compareKeys(ka.key, kb.key);
        if (order == 0) {
            order = comparePaths(a, b);
        }
        // The path tie-break is negated as well, so a descending list is the exact mirror of the
        // ascending one as long as the paths differ.
        return descending_ ? -order : order;
    }

private:
    BrowserSort sort_;
    bool descending_;
    // Both maps are borrowed and must outlive the order; build() and applyChanges() use it within
    // one call.
    const LibraryPresentation::FaceScores& faceScores_;
    const LibraryPresentation::ModelScores& modelScores_;
};

// One photo being sorted, with everything its comparisons need computed once.
struct SortEntry {
    const Photo* photo;
    OrderKey key;
};

// Whether the filter and the search (already folded; empty: none) show the
// photo.
bool shownBy(const Photo& photo, const LibraryPresentation::Decisions& decisions,
             BrowserFilter filter, const std::string& needle) {
    const auto decision = decisionOf(photo, decisions);
    // A photo in conflict and without a decision passes under `all` alone: it is neither selected
    // nor undecided.
    const bool passes =
        filter == BrowserFilter::all ||
        (filter == BrowserFilter::selected && decision == PhotoDecision::selected) ||
        (filter == BrowserFilter::undecided && !decision && !photo.decisionConflict);
    if (!passes) {
        return false;
    }
    if (needle.empty()) {
        return true;
    }
    // A relative directory is searched as a whole; without one, just the name of the containing
    // folder is.
    const std::string_view folder = photo.relativeDirectory
                                        ? std::string_view(*photo.relativeDirectory)
                                        : containingFolderName(photo.path);
    // The needle was folded beforehand, so the names must be folded the same way to match.
    return localizedText::folded(SourcePaths::lastComponent(photo.path)).find(needle) !=
               std::string::npos ||
           localizedText::folded(folder).find(needle) != std::string::npos;
}

} // namespace

// Names the group a photo belongs to. A burst or near duplicate with cluster id "7" gives
// "cluster:7", and the prefix keeps such ids apart from the fixed keys "other" and "pending". A
// cluster kind without an id, and a kind not named here, both give "pending".
std::string LibraryPresentation::groupKey(const Photo& photo) {
    if (photo.clusterKind == "burst" || photo.clusterKind == "near_duplicate") {
        return photo.clusterId ? "cluster:" + *photo.clusterId : "pending";
    }
    if (photo.clusterKind == "singleton") {
        return "other";
    }
    return "pending";
}

LibraryPresentation LibraryPresentation::build(const PhotoList& photos, const Decisions& decisions,
                                               const std::string& search, BrowserFilter filter,
                                               std::optional<BrowserSort> sort, bool descending,
                                               bool grouped,
                                               const std::optional<std::string>& groupScope,
                                               const FaceScores& faceScores,
                                               const ModelScores& modelScores) {
    LibraryPresentation result;
    // Counted over the whole input before filtering, so the counts do not depend on what is shown.
    result.updateDecisionCounts(photos, decisions);

    // Filter and search.
    const std::string needle = search.empty() ? std::string() : localizedText::folded(search);
    // Pointers into `photos`, which stays unchanged during the call. Their addresses also serve as
    // keys for the group keys below.
    std::vector<const Photo*> kept;
    kept.reserve(photos.size());
    for (const auto& photo : photos) {
        if (shownBy(photo, decisions, filter, needle)) {
            kept.push_back(&photo);
        }
    }

    if (sort) {
        const PhotoOrder order(*sort, descending, faceScores, modelScores);
        // A later photo with the same path replaces an earlier one's score.
        std::unordered_map<std::string_view, std::optional<double>> scoreByPath;
        if (order.scoreSort()) {
            scoreByPath.reserve(kept.size());
            for (const Photo* photo : kept) {
                scoreByPath.insert_or_assign(std::string_view(photo->path), order.scoreOf(*photo));
            }
        }
        std::vector<SortEntry> entries;
        entries.reserve(kept.size());
        for (const Photo* photo : kept) {
            // The score comes from the table by path and not from keyOf(), so that photos sharing
            // a path also share a score and compare as equal.
            SortEntry entry{photo, {order.textKey(*photo), std::nullopt}};
            if (order.scoreSort()) {
                entry.key.score = scoreByPath.at(photo->path);
            }
            entries.push_back(std::move(entry));
        }
        // Stability matters for photos with the same path: they compare as equal and keep their
        // input order.
        std::stable_sort(entries.begin(), entries.end(),
                         [&order](const SortEntry& a, const SortEntry& b) {
                             return order.compare(*a.photo, a.key, *b.photo, b.key) < 0;
                         });
        for (std::size_t i = 0; i < entries.size(); ++i) {
            kept[i] = entries[i].photo;
        }
    }

    // Group keys of the whole input: the scope, the totals and the grouping
    // read them.
    const bool needKeys = grouped || groupScope.has_value();
    std::unordered_map<const Photo*, std::string> keyOf;
    std::unordered_map<std::string, std::int64_t> totals;
    if (needKeys) {
        keyOf.reserve(photos.size());
        for (const auto& photo : photos) {
            auto key = groupKey(photo);
            // Photos hidden by the filter or the search count too: a group of 5 of which 2 are
            // shown has a total of 5.
            ++totals[key];
            // Keyed by address, which works because `kept` points at these same elements.
            keyOf.emplace(&photo, std::move(key));
        }
    }
    result.groupTotals = totals;
    if (groupScope) {
        // The scope comes after the totals, so groupTotals still lists the groups outside it.
        std::erase_if(kept, [&](const Photo* photo) { return keyOf.at(photo) != *groupScope; });
    }

    if (grouped) {
        // The views point at strings held in keyOf, whose nodes stay in place. Views of the ids in
        // result.groups could dangle when that vector grows.
        std::unordered_map<std::string_view, std::size_t> groupIndex;
        for (const Photo* photo : kept) {
            const std::string& key = keyOf.at(photo);
            // Groups appear in the order of their first photo. Sorted photos with the keys A, B,
            // A, C give the groups A, B, C, and the second A joins the first, so the photos are
            // shown as A, A, B, C.
            auto [it, added] = groupIndex.try_emplace(key, result.groups.size());
            if (added) {
                result.groups.push_back(PhotoGroup{key, {}, totals.at(key)});
            }
            result.groups[it->second].photos.push_back(*photo);
        }
        result.visiblePhotos.reserve(capacityFor(kept.size()));
        // Joined from the groups and not copied from `kept`, because grouping may have changed the
        // order.
        for (const auto& group : result.groups) {
            result.visiblePhotos.insert(result.visiblePhotos.end(), group.photos.begin(),
                                        group.photos.end());
        }
    } else {
        result.visiblePhotos.reserve(capacityFor(kept.size()));
        for (const Photo* photo : kept) {
            result.visiblePhotos.push_back(*photo);
        }
        // An empty result has no group at all. The id "flat" is the one InPlaceChanges::put()
        // looks for.
        if (!result.visiblePhotos.empty()) {
            PhotoGroup flat{"flat", {}, static_cast<std::int64_t>(result.visiblePhotos.size())};
            flat.photos.reserve(result.visiblePhotos.capacity());
            flat.photos.assign(result.visiblePhotos.begin(), result.visiblePhotos.end());
            result.groups.push_back(std::move(flat));
        }
    }

    // Filled last, since the positions are settled only once grouping is done.
    result.indexByID.reserve(result.visiblePhotos.size());
    for (std::size_t i = 0; i < result.visiblePhotos.size(); ++i) {
        result.indexByID.add(result.visiblePhotos[i].id(), static_cast<std::int64_t>(i));
    }
    return result;
}

// Finds out whether the photos that differ between the two lists can be written over where they
// stand, and where that is; replace() does the writing. Decisions, search text and score maps are
// not looked at, so they must be the ones the presentation was built with. An absent result means
// a rebuild.
std::optional<LibraryPresentation::Replacement>
LibraryPresentation::replacement(const PhotoList& before, const PhotoList& after,
                                 std::optional<BrowserSort> sort,
                                 const std::vector<std::size_t>* changedAt) const {
    // The lists are compared position by position, so an added or removed photo rules this out.
    if (before.size() != after.size()) {
        return std::nullopt;
    }
    // With `changedAt` just the listed positions are compared, and the others are taken as
    // unchanged.
    const std::size_t looks = changedAt != nullptr ? changedAt->size() : after.size();
    const bool byName = sort == BrowserSort::filename;
    const bool byTime = sort == BrowserSort::captureTime;
    // These two scores are looked up by read request, so a new request may bring another score.
    // The preview score sits on the photo and is compared directly below.
    const bool byScore = sort == BrowserSort::clarity || sort == BrowserSort::faceClarity;
    auto sortKeyOf = [byTime](const Photo& photo) {
        return localizedText::sortKey(byTime ? std::string_view(photo.captureTime)
                                             : SourcePaths::lastComponent(photo.path));
    };
    // Where each group's photos begin in visiblePhotos.
    std::vector<std::int64_t> groupStarts;
    Replacement result;
    for (std::size_t look = 0; look < looks; ++look) {
        const std::size_t i = changedAt != nullptr ? (*changedAt)[look] : look;
        if (i >= after.size()) {
            return std::nullopt;
        }
        const Photo& old = before[i];
        const Photo& photo = after[i];
        if (old == photo) {
            continue;
        }
        // Whatever filtering, searching, grouping or the current sort reads must be the same in
        // both versions. Capture time, preview score and read request matter just under the sorts
        // that use them.
        const bool stays =
            old.id() == photo.id() && old.decisionConflict == photo.decisionConflict &&
            old.relativeDirectory == photo.relativeDirectory &&
            SourcePaths::lastComponent(old.path) == SourcePaths::lastComponent(photo.path) &&
            groupKey(old) == groupKey(photo) && (!byTime || old.captureTime == photo.captureTime) &&
            (sort != BrowserSort::previewDetail ||
             old.previewFocusScore == photo.previewFocusScore) &&
            (!byScore || old.readRequest == photo.readRequest);
        if (!stays) {
            return std::nullopt;
        }
        // A place of -1 stands for a photo that is not shown, which replace() skips.
        Replacement::Entry entry{i, -1, 0, 0};
        if (const std::optional<std::int64_t> found = indexByID.find(photo.id())) {
            entry.visible = *found;
            if (visiblePhotos[static_cast<std::size_t>(entry.visible)].path != old.path) {
                // Another photo with this id is shown there.
                return std::nullopt;
            }
            if (old.path != photo.path && (byName || byTime)) {
                // Ties of the sort key are ordered by path: a neighbour with
                // the same key may change places with it.
                const std::string key = sortKeyOf(photo);
                // Refuses on an equal key alone, without comparing the paths: the place might
                // still be right, but a rebuild settles it.
                for (const std::int64_t beside : {entry.visible - 1, entry.visible + 1}) {
                    if (beside >= 0 && beside < static_cast<std::int64_t>(visiblePhotos.size()) &&
                        sortKeyOf(visiblePhotos[static_cast<std::size_t>(beside)]) == key) {
                        return std::nullopt;
                    }
                }
            }
            // Worked out at the first shown photo that changed and reused for the later ones.
            if (groupStarts.empty()) {
                std::int64_t start = 0;
                for (const PhotoGroup& group : groups) {
                    groupStarts.push_back(start);
                    start += static_cast<std::int64_t>(group.photos.size());
                }
            }
            // Finds the last group starting at or before the photo. With starts 0, 3 and 5, place
            // 4 finds the 5, steps back to the 3, and gives group 1, place 1 in it.
            const auto group =
                std::upper_bound(groupStarts.begin(), groupStarts.end(), entry.visible) - 1;
            entry.group = static_cast<std::size_t>(group - groupStarts.begin());
            entry.inGroup = static_cast<std::size_t>(entry.visible - *group);
            // Guards the indexing in replace() in case the groups and the index do not agree.
            if (entry.group >= groups.size() ||
                entry.inGroup >= groups[entry.group].photos.size()) {
                return std::nullopt;
            }
        }
        result.entries.push_back(entry);
    }
    return result;
}

// Carries out what replacement() found. The entries hold positions, so the presentation must not
// have changed since, and `after` must be the same list. Ids and group keys are equal in both
// versions, so the index and the totals need no update.
void LibraryPresentation::replace(const Replacement& replacement, const PhotoList& after) {
    for (const Replacement::Entry& entry : replacement.entries) {
        if (entry.visible < 0) {
            continue;
        }
        const Photo& photo = after[entry.photo];
        // Each shown photo is stored twice, here and in its group, and both copies must change
        // together.
        visiblePhotos[static_cast<std::size_t>(entry.visible)] = photo;
        groups[entry.group].photos[entry.inGroup] = photo;
    }
}

namespace {

// The changes of applyChanges(), made on one presentation under one set of
// arguments. Each step keeps the presentation what build() would give for
// the input as changed so far, or answers false.
class InPlaceChanges {
public:
    InPlaceChanges(LibraryPresentation& shown, const LibraryPresentation::Decisions& decisions,
                   const std::string& search, BrowserFilter filter, const PhotoOrder& order,
                   bool grouped, const std::optional<std::string>& groupScope)
        : shown_(shown), decisions_(decisions),
          needle_(search.empty() ? std::string() : localizedText::folded(search)), filter_(filter),
          order_(order), grouped_(grouped), groupScope_(groupScope) {}

    // Takes the photo out of the input.
    bool take(const Photo& photo) {
        // Comes before the lookup because hidden photos are part of the counts too.
        count(photo, -1);
        if (keyed()) {
            const std::string key = LibraryPresentation::groupKey(photo);
            const auto total = shown_.groupTotals.find(key);
            // Without a positive total this photo cannot have been in the input, so the
            // presentation does not match the change.
            if (total == shown_.groupTotals.end() || total->second <= 0) {
                return false;
            }
            --total->second;
            // Must run before the entry is erased, so that a group still shown gets its new total.
            writeTotal(key);
            if (total->second == 0) {
                // build() makes entries just for keys it met, so a total of 0 must not stay
                // behind.
                shown_.groupTotals.erase(total);
            }
        }
        const std::optional<std::int64_t> found = shown_.indexByID.find(photo.id());
        // Hidden by the filter, the search or the scope: the counts and totals above were the
        // whole change.
        if (!found) {
            return true;
        }
        const auto at = static_cast<std::size_t>(*found);
        // The id alone is not enough; what is shown there must equal the photo being taken out.
        if (at >= shown_.visiblePhotos.size() || !(shown_.visiblePhotos[at] == photo)) {
            return false;
        }
        const auto [group, inGroup] = locate(at);
        if (group >= shown_.groups.size()) {
            return false;
        }
        PhotoList& members = shown_.groups[group].photos;
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(inGroup));
        shown_.visiblePhotos.erase(shown_.visiblePhotos.begin() + static_cast<std::ptrdiff_t>(at));
        // Recorded as a move: the later photos' positions are not written.
        shown_.indexByID.erase(photo.id());
        if (members.empty()) {
            // An empty group must go, since groupPlace() reads the first photo of the groups it
            // compares. The remaining groups keep their order.
            shown_.groups.erase(shown_.groups.begin() + static_cast<std::ptrdiff_t>(group));
            return true;
        }
        if (!grouped_) {
            // The flat group's total is the number of photos shown, as in build(), not a count of
            // the input.
            shown_.groups[group].totalCount = static_cast<std::int64_t>(members.size());
            return true;
        }
        // A group stands where its first photo does.
        return inGroup != 0 || reposition(group);
    }

    // Writes `after` over `before`, the same photo, where it is shown, when
    // it stays shown at the same place: shown by the filter and the search,
    // in the same group, and ordered between the same neighbours. Nothing
    // moves, so no place needs counting again (take() and put() look at
    // every shown photo's place); false leaves everything as it was.
    bool replaceInPlace(const Photo& before, const Photo& after) {
        // The tests down to the neighbour check come before the first write, which is what lets a
        // false answer leave things untouched.
        if (before.id() != after.id() || !shownBy(after, decisions_, filter_, needle_) ||
            (keyed() &&
             LibraryPresentation::groupKey(before) != LibraryPresentation::groupKey(after))) {
            return false;
        }
        const std::optional<std::int64_t> found = shown_.indexByID.find(before.id());
        if (!found) {
            return false;
        }
        const auto at = static_cast<std::size_t>(*found);
        if (at >= shown_.visiblePhotos.size() || !(shown_.visiblePhotos[at] == before)) {
            return false;
        }
        const auto [group, inGroup] = locate(at);
        if (group >= shown_.groups.size()) {
            return false;
        }
        PhotoList& members = shown_.groups[group].photos;
        // A grouped presentation places a group by its first photo.
        if (grouped_ && inGroup == 0 && shown_.groups.size() > 1) {
            return false;
        }
        const OrderKey key = order_.keyOf(after);
        // The photo must lie strictly between its neighbours. A tie is refused as well, because
        // equal photos stand in input order, which is not known here.
        if ((inGroup > 0 && order_.compare(members[inGroup - 1], order_.keyOf(members[inGroup - 1]),
                                           after, key) >= 0) ||
            (inGroup + 1 < members.size() &&
             order_.compare(members[inGroup + 1], order_.keyOf(members[inGroup + 1]), after, key) <=
                 0)) {
            return false;
        }
        // The decision is found by id and is the same for both versions, but the conflict flag may
        // differ and move the photo in or out of the undecided count.
        count(before, -1);
        count(after, 1);
        members[inGroup] = after;
        shown_.visiblePhotos[at] = after;
        return true;
    }

    // Puts the photo into the input.
    bool put(const Photo& photo) {
        count(photo, 1);
        std::string key;
        if (keyed()) {
            key = LibraryPresentation::groupKey(photo);
            // A key not met before starts at 0 and becomes 1.
            ++shown_.groupTotals[key];
            writeTotal(key);
        }
        // A photo the view does not show still changed the counts and totals, and nothing more is
        // needed.
        if (!shownBy(photo, decisions_, filter_, needle_) || (groupScope_ && key != *groupScope_)) {
            return true;
        }
        // The index holds one place per id, so a second shown photo with this id cannot be
        // entered.
        if (shown_.indexByID.contains(photo.id())) {
            return false;
        }
        const OrderKey photoKey = order_.keyOf(photo);
        const std::string groupID = grouped_ ? key : std::string("flat");
        std::size_t group = 0;
        while (group < shown_.groups.size() && shown_.groups[group].id != groupID) {
            ++group;
        }
        std::size_t inGroup = 0;
        const bool newGroup = group == shown_.groups.size();
        if (newGroup) {
            // The photo will be the first of its new group, so its own order decides where the
            // group goes.
            const std::optional<std::size_t> place = groupPlace(photo, photoKey, std::nullopt);
            if (!place) {
                return false;
            }
            group = *place;
            // The total of 0 is a placeholder, replaced once the photo is in.
            shown_.groups.insert(shown_.groups.begin() + static_cast<std::ptrdiff_t>(group),
                                 PhotoGroup{groupID, {}, 0});
        } else {
            const std::optional<std::size_t> place =
                placeAmong(shown_.groups[group].photos, photo, photoKey);
            if (!place) {
                return false;
            }
            inGroup = *place;
        }
        // Just the groups before this one are added up, so the empty group that may have been
        // inserted does not disturb the result.
        const std::size_t at = start(group) + inGroup;
        PhotoList& members = shown_.groups[group].photos;
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(inGroup), photo);
        shown_.visiblePhotos.insert(shown_.visiblePhotos.begin() + static_cast<std::ptrdiff_t>(at),
                                    photo);
        shown_.indexByID.insert(photo.id(), static_cast<std::int64_t>(at));
        if (grouped_) {
            // Needed a second time: a group created in this call did not exist when the total was
            // first written.
            writeTotal(key);
        } else {
            shown_.groups[group].totalCount = static_cast<std::int64_t>(members.size());
        }
        // A new group already stands in its place. An existing one has to move only when this
        // photo became its first.
        return newGroup || inGroup != 0 || !grouped_ || reposition(group);
    }

private:
    // The same condition under which build() fills groupTotals, so the totals are kept up exactly
    // when they exist.
    bool keyed() const { return grouped_ || groupScope_.has_value(); }

    // Must sort photos into the two counts by the same rule as countDecisions(), or the counts
    // drift away from a rebuilt presentation.
    void count(const Photo& photo, int sign) {
        const auto decision = decisionOf(photo, decisions_);
        if (decision == PhotoDecision::selected) {
            shown_.selectedCount += sign;
        } else if (!decision && !photo.decisionConflict) {
            shown_.undecidedCount += sign;
        }
    }

    // A grouped presentation's group of `key`, when shown, says its total.
    void writeTotal(const std::string& key) {
        if (!grouped_) {
            return;
        }
        for (PhotoGroup& group : shown_.groups) {
            if (group.id == key) {
                const auto total = shown_.groupTotals.find(key);
                group.totalCount = total == shown_.groupTotals.end() ? 0 : total->second;
                return;
            }
        }
    }

    // Where the group `group` begins in visiblePhotos.
    std::size_t start(std::size_t group) const {
        std::size_t at = 0;
        for (std::size_t i = 0; i < group; ++i) {
            at += shown_.groups[i].photos.size();
        }
        return at;
    }

    // The group holding visiblePhotos[at], and its place in it.
    std::pair<std::size_t, std::size_t> locate(std::size_t at) const {
        // With groups of 3 and 2 photos, place 4 lies in group 1 at place 1. A place past the end
        // gives the number of groups, which the callers test for.
        std::size_t begin = 0;
        for (std::size_t group = 0; group < shown_.groups.size(); ++group) {
            const std::size_t size = shown_.groups[group].photos.size();
            if (at < begin + size) {
                return {group, at - begin};
            }
            begin += size;
        }
        return {shown_.groups.size(), 0};
    }

    // Where `photo` goes among `count` photos sorted by the order, the i-th
    // given by `at(i)`; absent beside a photo the order cannot tell from it.
    template <typename At>
    std::optional<std::size_t> searchPlace(std::size_t count, const At& at, const Photo& photo,
                                           const OrderKey& key) const {
        // Binary search: photos before `low` go before the new one, and those from `high` on go
        // after it. The result runs from 0 to `count`, where `count` means at the end.
        std::size_t low = 0;
        std::size_t high = count;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            const Photo& there = at(middle);
            const int order = order_.compare(there, order_.keyOf(there), photo, key);
            // Equal photos follow their input order, which cannot be told here, so the search
            // gives up instead of guessing.
            if (order == 0) {
                return std::nullopt;
            }
            if (order < 0) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }

    // Where `photo` goes among `photos`, sorted by the order.
    std::optional<std::size_t> placeAmong(const PhotoList& photos, const Photo& photo,
                                          const OrderKey& key) const {
        return searchPlace(
            photos.size(), [&](std::size_t i) -> const Photo& { return photos[i]; }, photo, key);
    }

    // Where a group whose first photo is `photo` goes among the groups
    // (`skipped` left out: the group being placed), counted in the groups
    // without it.
    std::optional<std::size_t> groupPlace(const Photo& photo, const OrderKey& key,
                                          std::optional<std::size_t> skipped) const {
        const auto first = [&](std::size_t i) -> const Photo& {
            // Steps over the skipped group: with four groups and group 1 skipped, 0, 1 and 2 stand
            // for the groups 0, 2 and 3.
            return shown_.groups[skipped && i >= *skipped ? i + 1 : i].photos.front();
        };
        return searchPlace(shown_.groups.size() - (skipped ? 1 : 0), first, photo, key);
    }

    // Moves the group whose first photo changed to where that photo puts
    // it, its photos with it.
    bool reposition(std::size_t group) {
        // A reference into the groups, so it must not be used after the rotations below.
        const Photo& first = shown_.groups[group].photos.front();
        const std::optional<std::size_t> place = groupPlace(first, order_.keyOf(first), group);
        if (!place) {
            return false;
        }
        // Counted without the group itself, this is also the group's index after the move, so an
        // equal index means it already stands right.
        const std::size_t target = *place;
        if (target == group) {
            return true;
        }
        // Positions are taken while the groups still stand in their old order, because start()
        // adds up their sizes.
        const std::size_t from = start(group);
        const std::size_t size = shown_.groups[group].photos.size();
        auto& visible = shown_.visiblePhotos;
        const auto at = [](auto& list, std::size_t i) {
            return list.begin() + static_cast<std::ptrdiff_t>(i);
        };
        // The block's first place once moved, and how the places between move.
        std::size_t to = 0;
        if (target < group) {
            // Moving towards the front: with groups A, B, C of 3, 2 and 2 photos, C going to 0
            // turns places 0 to 6 so that 5 comes first, which gives C, A, B.
            to = start(target);
            std::rotate(at(visible, to), at(visible, from), at(visible, from + size));
            std::rotate(at(shown_.groups, target), at(shown_.groups, group),
                        at(shown_.groups, group + 1));
        } else {
            // Moving towards the back: A of 3 photos going behind B of 2 ends where B ended, at 5,
            // so it begins at 5 - 3 = 2.
            to = start(target + 1) - size;
            std::rotate(at(visible, from), at(visible, from + size), at(visible, to + size));
            std::rotate(at(shown_.groups, group), at(shown_.groups, group + 1),
                        at(shown_.groups, target + 1));
        }
        // The index learns of the move as one block, with its old start, its length and its new
        // start, matching the rotation of visiblePhotos.
        shown_.indexByID.moveBlock(static_cast<std::int64_t>(from), static_cast<std::int64_t>(size),
                                   static_cast<std::int64_t>(to));
        return true;
    }

    // Changed in place by each step, while the decisions, the order and the scope are borrowed and
    // must outlive this object.
    LibraryPresentation& shown_;
    const LibraryPresentation::Decisions& decisions_;
    const std::string needle_;
    const BrowserFilter filter_;
    const PhotoOrder& order_;
    const bool grouped_;
    const std::optional<std::string>& groupScope_;
};

} // namespace

// Brings the presentation up to date for a list of photos removed, added or changed. The other
// arguments must be the ones it was built with, since places are found by comparing with the
// photos already shown.
bool LibraryPresentation::applyChanges(const std::vector<Change>& changes,
                                       const Decisions& decisions, const std::string& search,
                                       BrowserFilter filter, std::optional<BrowserSort> sort,
                                       bool descending, bool grouped,
                                       const std::optional<std::string>& groupScope,
                                       const FaceScores& faceScores,
                                       const ModelScores& modelScores) {
    // Without a sort the photos stand in input order, which the changes do not tell; nothing has
    // been touched yet.
    if (!sort) {
        return false;
    }
    const PhotoOrder order(*sort, descending, faceScores, modelScores);
    InPlaceChanges steps(*this, decisions, search, filter, order, grouped, groupScope);
    // A photo that stays where it is shown is written over in place; the
    // others go out first and then in: a photo put back beside its own old
    // self would meet its equal.
    std::vector<bool> replaced(changes.size(), false);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        // A refusal here is no failure: it left the presentation as it was, and the photo goes
        // through take() and put() instead.
        replaced[i] =
            change.before && change.after && steps.replaceInPlace(*change.before, *change.after);
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!replaced[i] && changes[i].before && !steps.take(*changes[i].before)) {
            // Earlier steps stay applied and take() may have lowered counts already, so after
            // false the presentation must not be shown before a rebuild.
            return false;
        }
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!replaced[i] && changes[i].after && !steps.put(*changes[i].after)) {
            return false;
        }
    }
    return true;
}

void LibraryPresentation::updateDecisionCounts(const PhotoList& photos,
                                               const Decisions& decisions) {
    // The predicate accepts each photo, so the counts cover the whole list.
    const DecisionCounts counts =
        countDecisions(photos, decisions, [](const Photo&) { return true; });
    selectedCount = counts.selected;
    undecidedCount = counts.undecided;
}

// Counts the photos the predicate accepts. A photo in conflict without a decision goes into
// neither number: of 10 photos with 3 selected, 1 such conflict and no other decisions, 6 are
// undecided.
LibraryPresentation::DecisionCounts
LibraryPresentation::countDecisions(const PhotoList& photos, const Decisions& decisions,
                                    const std::function<bool(const Photo&)>& counted) {
    DecisionCounts counts;
    for (const auto& photo : photos) {
        if (!counted(photo)) {
            continue;
        }
        const auto decision = decisionOf(photo, decisions);
        if (decision == PhotoDecision::selected) {
            ++counts.selected;
        } else if (!decision && !photo.decisionConflict) {
            ++counts.undecided;
        }
    }
    return counts;
}

} // namespace zorvik::app
