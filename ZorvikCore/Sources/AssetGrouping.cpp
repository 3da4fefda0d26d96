#include "ZorvikCore/Sources/AssetGrouping.h"

#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace zorvik::AssetGrouping {

namespace {

bool isValidRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
        return false;
    }
    for (;;) {
        const auto slash = path.find('/');
        const auto piece = path.substr(0, slash);
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

// The comparison form of `text` (unicode::comparisonKey) as a view: `text`
// itself when the form has the same bytes (ASCII on a case-sensitive volume,
// the common case, needs no copy), otherwise a copy kept in `owned`.
std::string_view comparisonForm(std::string_view text, bool caseSensitive,
                                std::deque<std::string>& owned) {
    if (caseSensitive && unicode::isASCII(text)) {
        return text;
    }
    std::string form = unicode::comparisonKey(text, caseSensitive);
    if (form == text) {
        return text;
    }
    return owned.emplace_back(std::move(form));
}

bool isXMPSidecar(const DiscoveredMember& member) {
    return member.kind == AssetMemberKind::sidecar &&
           SourcePaths::hasXMPExtension(member.relativePath);
}

// A member by its input position, with the NFC form of its relative path
// (the order of members and what makes two paths the same) and its pairing
// text: the group key of a RAW or JPEG member, the stem of a sidecar. The
// views point into the members' paths or into the copies kept beside them.
struct Entry {
    std::size_t index;
    std::string_view nfcPath;
    std::string_view key;
};

// A group: a run of equal keys among the photo entries sorted by key.
struct Range {
    std::size_t begin;
    std::size_t end;
};

} // namespace

std::vector<DiscoveredGroup> group(std::vector<DiscoveredMember> members, bool caseSensitive) {
    for (const auto& member : members) {
        if (!isValidRelativePath(member.relativePath)) {
            throw ProjectError::invalid("Invalid source-relative path: " + member.relativePath);
        }
    }

    // Keys are NFC (and maybe lower-cased) UTF-8, so byte order is the order of
    // their Unicode scalars. Nothing below changes a member's path until the
    // groups are built, so the views into them stay valid.
    std::deque<std::string> owned;
    std::vector<Entry> photos;
    std::vector<Entry> sidecars;
    photos.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string_view path = members[i].relativePath;
        const bool sidecar = members[i].kind == AssetMemberKind::sidecar;
        if (sidecar && !isXMPSidecar(members[i])) {
            continue;
        }
        (sidecar ? sidecars : photos)
            .push_back(
                Entry{i, comparisonForm(path, true, owned),
                      comparisonForm(SourcePaths::deletingExtension(path), caseSensitive, owned)});
    }

    // RAW and JPEG members in group order: key, then path, then input position.
    std::sort(photos.begin(), photos.end(), [](const Entry& a, const Entry& b) {
        if (const int order = a.key.compare(b.key); order != 0) {
            return order < 0;
        }
        if (const int order = a.nfcPath.compare(b.nfcPath); order != 0) {
            return order < 0;
        }
        return a.index < b.index;
    });
    std::vector<Range> groups;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (groups.empty() || photos[groups.back().begin].key != photos[i].key) {
            groups.push_back(Range{i, i});
        }
        groups.back().end = i + 1;
    }

    // The groups holding a RAW or JPEG member whose whole path, in comparison
    // form, is a sidecar's stem: a sidecar named after the whole file name
    // joins them.
    std::unordered_map<std::string_view, std::vector<std::size_t>> groupsByStem;
    groupsByStem.reserve(sidecars.size());
    for (const auto& sidecar : sidecars) {
        groupsByStem.try_emplace(sidecar.key);
    }
    if (!groupsByStem.empty()) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            for (std::size_t p = groups[g].begin; p < groups[g].end; ++p) {
                const auto path =
                    comparisonForm(members[photos[p].index].relativePath, caseSensitive, owned);
                if (const auto found = groupsByStem.find(path); found != groupsByStem.end()) {
                    found->second.push_back(g);
                }
            }
        }
    }

    // Which groups each sidecar joins, as (group, sidecar) in sidecar order.
    std::sort(sidecars.begin(), sidecars.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.nfcPath, a.index) < std::tie(b.nfcPath, b.index);
    });
    std::vector<std::pair<std::size_t, std::size_t>> joined;
    std::vector<std::size_t> joins(sidecars.size(), 0);
    std::vector<std::size_t> candidates;
    for (std::size_t s = 0; s < sidecars.size(); ++s) {
        const std::string_view stem = sidecars[s].key;
        candidates.clear();
        const auto named = std::lower_bound(groups.begin(), groups.end(), stem,
                                            [&](const Range& range, std::string_view key) {
                                                return photos[range.begin].key < key;
                                            });
        if (named != groups.end() && photos[named->begin].key == stem) {
            candidates.push_back(static_cast<std::size_t>(named - groups.begin()));
        }
        const auto& byPath = groupsByStem.at(stem);
        candidates.insert(candidates.end(), byPath.begin(), byPath.end());
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (const std::size_t g : candidates) {
            joined.emplace_back(g, s);
        }
        joins[s] = candidates.size();
    }
    std::sort(joined.begin(), joined.end());
    // Joins still to be handed out: the last one takes the member itself.
    std::vector<std::size_t> remaining = joins;

    std::vector<DiscoveredGroup> result;
    result.reserve(groups.size());
    std::vector<std::string_view> paths;
    auto next = joined.begin();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto first = next;
        while (next != joined.end() && next->first == g) {
            ++next;
        }
        DiscoveredGroup group{std::string(photos[groups[g].begin].key), {}, {}};
        std::size_t raws = 0;
        std::size_t jpegs = 0;
        paths.clear();
        for (std::size_t p = groups[g].begin; p < groups[g].end; ++p) {
            const auto kind = members[photos[p].index].kind;
            raws += kind == AssetMemberKind::raw ? 1 : 0;
            jpegs += kind == AssetMemberKind::jpeg ? 1 : 0;
            paths.push_back(photos[p].nfcPath);
        }
        for (auto it = first; it != next; ++it) {
            paths.push_back(sidecars[it->second].nfcPath);
            if (joins[it->second] > 1) {
                group.issues.push_back(std::string(sharedSidecarIssuePrefix) +
                                       members[sidecars[it->second].index].relativePath);
            }
        }
        if (raws > 1) {
            group.issues.emplace_back(multipleRawIssue);
        }
        if (jpegs > 1) {
            group.issues.emplace_back(multipleJpegIssue);
        }
        std::sort(paths.begin(), paths.end());
        if (std::adjacent_find(paths.begin(), paths.end()) != paths.end()) {
            group.issues.emplace_back(duplicateMemberPathIssue);
        }
        // Only now may members move: the views above point into their paths.
        // A RAW or JPEG member is in one group only; a sidecar joining several
        // is copied into all but the last.
        group.members.reserve(groups[g].end - groups[g].begin + (next - first));
        for (std::size_t p = groups[g].begin; p < groups[g].end; ++p) {
            group.members.push_back(std::move(members[photos[p].index]));
        }
        for (auto it = first; it != next; ++it) {
            auto& member = members[sidecars[it->second].index];
            if (--remaining[it->second] == 0) {
                group.members.push_back(std::move(member));
            } else {
                group.members.push_back(member);
            }
        }
        result.push_back(std::move(group));
    }
    return result;
}

} // namespace zorvik::AssetGrouping
