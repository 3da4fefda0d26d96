#include "ZorvikCore/Sources/AssetGrouping.h"

#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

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

// A member with the NFC form of its relative path, the order and equality key.
struct Sorted {
    const DiscoveredMember* member;
    std::string nfcPath;
};

std::vector<Sorted> sortedByPath(const std::vector<DiscoveredMember>& members, bool sidecars) {
    std::vector<Sorted> result;
    for (const auto& member : members) {
        if ((member.kind == AssetMemberKind::sidecar) != sidecars) {
            continue;
        }
        if (sidecars) {
            const auto ext = SourcePaths::extension(member.relativePath);
            if (!ext || SourcePaths::asciiLowercased(*ext) != "xmp") {
                continue;
            }
        }
        result.push_back({&member, unicode::comparisonKey(member.relativePath, true)});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Sorted& a, const Sorted& b) { return a.nfcPath < b.nfcPath; });
    return result;
}

struct Building {
    std::vector<const DiscoveredMember*> members;
    std::vector<std::string> issues;
};

} // namespace

std::vector<DiscoveredGroup> group(const std::vector<DiscoveredMember>& members,
                                   bool caseSensitive) {
    for (const auto& member : members) {
        if (!isValidRelativePath(member.relativePath)) {
            throw ProjectError::invalid("Invalid source-relative path: " + member.relativePath);
        }
    }

    // Keys are NFC (and maybe lower-cased) UTF-8, so byte order is the order of
    // their Unicode scalars.
    std::map<std::string, Building> groups;
    // Normalised full path of every RAW and JPEG member -> the keys holding it.
    std::map<std::string, std::set<std::string>> keysByMemberPath;
    for (const auto& entry : sortedByPath(members, false)) {
        const auto& path = entry.member->relativePath;
        auto key = unicode::comparisonKey(SourcePaths::deletingExtension(path), caseSensitive);
        keysByMemberPath[unicode::comparisonKey(path, caseSensitive)].insert(key);
        groups[std::move(key)].members.push_back(entry.member);
    }

    for (const auto& entry : sortedByPath(members, true)) {
        const auto& path = entry.member->relativePath;
        const auto stem =
            unicode::comparisonKey(SourcePaths::deletingExtension(path), caseSensitive);
        std::set<std::string> candidates;
        if (groups.contains(stem)) {
            candidates.insert(stem);
        }
        if (const auto found = keysByMemberPath.find(stem); found != keysByMemberPath.end()) {
            candidates.insert(found->second.begin(), found->second.end());
        }
        for (const auto& key : candidates) {
            auto& building = groups[key];
            building.members.push_back(entry.member);
            if (candidates.size() > 1) {
                building.issues.push_back(std::string(sharedSidecarIssuePrefix) + path);
            }
        }
    }

    std::vector<DiscoveredGroup> result;
    result.reserve(groups.size());
    for (auto& [key, building] : groups) {
        DiscoveredGroup group{key, {}, std::move(building.issues)};
        std::size_t raws = 0;
        std::size_t jpegs = 0;
        std::set<std::string> distinctPaths;
        for (const auto* member : building.members) {
            raws += member->kind == AssetMemberKind::raw ? 1 : 0;
            jpegs += member->kind == AssetMemberKind::jpeg ? 1 : 0;
            distinctPaths.insert(unicode::comparisonKey(member->relativePath, true));
            group.members.push_back(*member);
        }
        if (raws > 1) {
            group.issues.emplace_back(multipleRawIssue);
        }
        if (jpegs > 1) {
            group.issues.emplace_back(multipleJpegIssue);
        }
        if (distinctPaths.size() < group.members.size()) {
            group.issues.emplace_back(duplicateMemberPathIssue);
        }
        result.push_back(std::move(group));
    }
    return result;
}

} // namespace zorvik::AssetGrouping
