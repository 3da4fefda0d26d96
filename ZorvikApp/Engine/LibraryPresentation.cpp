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
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return SourcePaths::lastComponent(path.substr(0, slash));
}

std::optional<PhotoDecision> decisionOf(const Photo& photo,
                                        const LibraryPresentation::Decisions& decisions) {
    const auto it = decisions.find(photo.id());
    return it == decisions.end() ? std::nullopt : std::optional(it->second);
}

std::optional<double> validScore(std::optional<double> score) {
    if (score && std::isfinite(*score) && *score >= 0 && *score <= 1) {
        return score;
    }
    return std::nullopt;
}

// One photo being sorted, with everything its comparisons need computed once.
struct SortEntry {
    const Photo* photo;
    std::string key;
    std::optional<double> score;
};

// Paths as plain texts: code points of the NFC forms.
int comparePaths(const Photo& a, const Photo& b) {
    if (a.path == b.path) {
        return 0;
    }
    const auto order = unicode::compareCodePoints(a.path, b.path);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int compareKeys(const std::string& a, const std::string& b) {
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace

std::string LibraryPresentation::groupKey(const Photo& photo) {
    if (photo.clusterKind == "burst" || photo.clusterKind == "near_duplicate") {
        return photo.clusterId ? "cluster:" + *photo.clusterId : "pending";
    }
    if (photo.clusterKind == "singleton") {
        return "other";
    }
    return "pending";
}

LibraryPresentation
LibraryPresentation::build(const std::vector<Photo>& photos, const Decisions& decisions,
                           const std::string& search, BrowserFilter filter,
                           std::optional<BrowserSort> sort, bool descending, bool grouped,
                           const std::optional<std::string>& groupScope,
                           const FaceScores& faceScores, const ModelScores& modelScores) {
    LibraryPresentation result;
    result.updateDecisionCounts(photos, decisions);

    // Filter and search.
    const std::string needle = search.empty() ? std::string() : localizedText::folded(search);
    std::vector<const Photo*> kept;
    kept.reserve(photos.size());
    for (const auto& photo : photos) {
        const auto decision = decisionOf(photo, decisions);
        const bool passes =
            filter == BrowserFilter::all ||
            (filter == BrowserFilter::selected && decision == PhotoDecision::selected) ||
            (filter == BrowserFilter::undecided && !decision && !photo.decisionConflict);
        if (!passes) {
            continue;
        }
        if (!needle.empty()) {
            const std::string_view folder = photo.relativeDirectory
                                                ? std::string_view(*photo.relativeDirectory)
                                                : containingFolderName(photo.path);
            if (localizedText::folded(SourcePaths::lastComponent(photo.path)).find(needle) ==
                    std::string::npos &&
                localizedText::folded(folder).find(needle) == std::string::npos) {
                continue;
            }
        }
        kept.push_back(&photo);
    }

    if (sort) {
        const bool scoreSort = *sort == BrowserSort::clarity || *sort == BrowserSort::faceClarity ||
                               *sort == BrowserSort::previewDetail;
        // A later photo with the same path replaces an earlier one's score.
        std::unordered_map<std::string_view, std::optional<double>> scoreByPath;
        if (scoreSort) {
            scoreByPath.reserve(kept.size());
            for (const Photo* photo : kept) {
                std::optional<double> score;
                if (*sort == BrowserSort::previewDetail) {
                    score = photo->previewFocusScore;
                } else if (photo->readRequest) {
                    if (*sort == BrowserSort::clarity) {
                        if (const auto it = modelScores.find(*photo->readRequest);
                            it != modelScores.end()) {
                            score = it->second;
                        }
                    } else if (const auto it = faceScores.find(*photo->readRequest);
                               it != faceScores.end()) {
                        score = it->second.score;
                    }
                }
                scoreByPath.insert_or_assign(std::string_view(photo->path), validScore(score));
            }
        }
        std::vector<SortEntry> entries;
        entries.reserve(kept.size());
        for (const Photo* photo : kept) {
            SortEntry entry{photo, {}, std::nullopt};
            entry.key = localizedText::sortKey(*sort == BrowserSort::captureTime
                                                   ? std::string_view(photo->captureTime)
                                                   : SourcePaths::lastComponent(photo->path));
            if (scoreSort) {
                entry.score = scoreByPath.at(photo->path);
            }
            entries.push_back(std::move(entry));
        }
        const auto before = [&](const SortEntry& a, const SortEntry& b) {
            if (scoreSort) {
                if (a.score && b.score && *a.score != *b.score) {
                    return descending ? *a.score > *b.score : *a.score < *b.score;
                }
                if (a.score.has_value() != b.score.has_value()) {
                    return a.score.has_value();
                }
                if (const int order = compareKeys(a.key, b.key); order != 0) {
                    return order < 0;
                }
                return comparePaths(*a.photo, *b.photo) < 0;
            }
            int order = compareKeys(a.key, b.key);
            if (order == 0) {
                order = comparePaths(*a.photo, *b.photo);
            }
            return descending ? order > 0 : order < 0;
        };
        std::stable_sort(entries.begin(), entries.end(), before);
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
            ++totals[key];
            keyOf.emplace(&photo, std::move(key));
        }
    }
    if (groupScope) {
        std::erase_if(kept, [&](const Photo* photo) { return keyOf.at(photo) != *groupScope; });
    }

    if (grouped) {
        std::unordered_map<std::string_view, std::size_t> groupIndex;
        for (const Photo* photo : kept) {
            const std::string& key = keyOf.at(photo);
            auto [it, added] = groupIndex.try_emplace(key, result.groups.size());
            if (added) {
                result.groups.push_back(PhotoGroup{key, {}, totals.at(key)});
            }
            result.groups[it->second].photos.push_back(*photo);
        }
        result.visiblePhotos.reserve(kept.size());
        for (const auto& group : result.groups) {
            result.visiblePhotos.insert(result.visiblePhotos.end(), group.photos.begin(),
                                        group.photos.end());
        }
    } else {
        result.visiblePhotos.reserve(kept.size());
        for (const Photo* photo : kept) {
            result.visiblePhotos.push_back(*photo);
        }
        if (!result.visiblePhotos.empty()) {
            result.groups.push_back(
                PhotoGroup{"flat", result.visiblePhotos,
                           static_cast<std::int64_t>(result.visiblePhotos.size())});
        }
    }

    result.indexByID.reserve(result.visiblePhotos.size());
    for (std::size_t i = 0; i < result.visiblePhotos.size(); ++i) {
        result.indexByID.try_emplace(result.visiblePhotos[i].id(), static_cast<std::int64_t>(i));
    }
    return result;
}

std::optional<LibraryPresentation::Replacement>
LibraryPresentation::replacement(const std::vector<Photo>& before, const std::vector<Photo>& after,
                                 std::optional<BrowserSort> sort) const {
    if (before.size() != after.size()) {
        return std::nullopt;
    }
    const bool byName = sort == BrowserSort::filename;
    const bool byTime = sort == BrowserSort::captureTime;
    const bool byScore = sort == BrowserSort::clarity || sort == BrowserSort::faceClarity;
    auto sortKeyOf = [byTime](const Photo& photo) {
        return localizedText::sortKey(byTime ? std::string_view(photo.captureTime)
                                             : SourcePaths::lastComponent(photo.path));
    };
    // Where each group's photos begin in visiblePhotos.
    std::vector<std::int64_t> groupStarts;
    Replacement result;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const Photo& old = before[i];
        const Photo& photo = after[i];
        if (old == photo) {
            continue;
        }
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
        Replacement::Entry entry{i, -1, 0, 0};
        if (const auto found = indexByID.find(photo.id()); found != indexByID.end()) {
            entry.visible = found->second;
            if (visiblePhotos[static_cast<std::size_t>(entry.visible)].path != old.path) {
                // Another photo with this id is shown there.
                return std::nullopt;
            }
            if (old.path != photo.path && (byName || byTime)) {
                // Ties of the sort key are ordered by path: a neighbour with
                // the same key may change places with it.
                const std::string key = sortKeyOf(photo);
                for (const std::int64_t beside : {entry.visible - 1, entry.visible + 1}) {
                    if (beside >= 0 && beside < static_cast<std::int64_t>(visiblePhotos.size()) &&
                        sortKeyOf(visiblePhotos[static_cast<std::size_t>(beside)]) == key) {
                        return std::nullopt;
                    }
                }
            }
            if (groupStarts.empty()) {
                std::int64_t start = 0;
                for (const PhotoGroup& group : groups) {
                    groupStarts.push_back(start);
                    start += static_cast<std::int64_t>(group.photos.size());
                }
            }
            const auto group =
                std::upper_bound(groupStarts.begin(), groupStarts.end(), entry.visible) - 1;
            entry.group = static_cast<std::size_t>(group - groupStarts.begin());
            entry.inGroup = static_cast<std::size_t>(entry.visible - *group);
            if (entry.group >= groups.size() ||
                entry.inGroup >= groups[entry.group].photos.size()) {
                return std::nullopt;
            }
        }
        result.entries.push_back(entry);
    }
    return result;
}

void LibraryPresentation::replace(const Replacement& replacement, const std::vector<Photo>& after) {
    for (const Replacement::Entry& entry : replacement.entries) {
        if (entry.visible < 0) {
            continue;
        }
        const Photo& photo = after[entry.photo];
        visiblePhotos[static_cast<std::size_t>(entry.visible)] = photo;
        groups[entry.group].photos[entry.inGroup] = photo;
    }
}

void LibraryPresentation::updateDecisionCounts(const std::vector<Photo>& photos,
                                               const Decisions& decisions) {
    const DecisionCounts counts =
        countDecisions(photos, decisions, [](const Photo&) { return true; });
    selectedCount = counts.selected;
    undecidedCount = counts.undecided;
}

LibraryPresentation::DecisionCounts
LibraryPresentation::countDecisions(const std::vector<Photo>& photos, const Decisions& decisions,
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
