#include "ZorvikCore/LegacyImport/LegacyProjectBuild.h"

#include "ZorvikCore/Foundation/Date.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/LegacyImport/LegacyFiles.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/AssetGrouping.h"
#include "ZorvikCore/Sources/ProjectValidation.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <cstddef>
#include <set>

namespace zorvik::LegacyProjectBuild {

namespace {

constexpr const char* fallbackName = "Imported project";

// A folder path standardised, ending in exactly one "/".
std::string folderRoot(const std::string& path) {
    std::string root = paths::standardized(path);
    if (!root.ends_with('/')) {
        root += '/';
    }
    return root;
}

// The part of `standardizedPath` after `root`, when it lies under it
// (canonically equivalent, case kept). The cut is made after as many "/"
// as the root holds, so the relative path keeps the file's own bytes even
// where the path spells the root in another normalisation form.
std::optional<std::string> relativeTo(const std::string& standardizedPath,
                                      const std::string& root) {
    const std::string nfcPath = unicode::nfc(standardizedPath);
    if (!nfcPath.starts_with(unicode::nfc(root))) {
        return std::nullopt;
    }
    const auto slashes = static_cast<std::size_t>(std::count(root.begin(), root.end(), '/'));
    std::size_t seen = 0;
    for (std::size_t i = 0; i < standardizedPath.size(); ++i) {
        if (standardizedPath[i] == '/' && ++seen == slashes) {
            return standardizedPath.substr(i + 1);
        }
    }
    return std::nullopt;
}

SourceReference fallbackReference(const std::string& sourcePath) {
    SourceReference reference;
    reference.lastKnownPath = sourcePath;
    reference.caseSensitive = true;
    return reference;
}

struct Definition {
    Project project;
    ProjectRules rules;
};

// What a project definition is made of. Blocks (the folder is captured).
Definition define(const LegacyProjectBuildInput& input) {
    SourceReference source = fallbackReference(input.sourcePath);
    bool present = false;
    try {
        present = legacyFiles::exists(input.sourcePath);
    } catch (const std::exception&) {
        present = false;
    }
    if (present) {
        try {
            source = SourceLocator::capture(input.sourcePath);
        } catch (const std::exception&) {
            // The fallback reference stands in for a folder that cannot be
            // captured now; the import goes on without its identity.
        }
    }
    std::string name;
    try {
        name = ProjectValidation::name(
            std::string(SourcePaths::lastComponent(paths::standardized(input.sourcePath))));
    } catch (const ProjectError&) {
        name = fallbackName;
    }
    auto destination = ProjectValidation::defaultDestination(name, input.pictures);
    return Definition{
        .project = Project{.id = input.projectID,
                           .name = std::move(name),
                           .source = std::move(source),
                           .createdAt = Date::now()},
        .rules = ProjectRules::make(1, SelectedAction::copy, std::move(destination),
                                    RejectedAction::markOnly, std::nullopt),
    };
}

bool codePointLess(const std::string& a, const std::string& b) {
    return unicode::compareCodePoints(a, b) < 0;
}

// Legacy members with the versions of their files now.
void readVersions(std::vector<DiscoveredMember>& members) {
    for (auto& member : members) {
        try {
            member.version = AssetDiscovery::fileVersion(member.currentPath);
        } catch (const std::exception&) {
            member.version.reset();
        }
    }
}

// The legacy members followed by the discovered files the catalogue did not
// list, ordered by relative path.
std::vector<DiscoveredMember> mergedWithDiscovery(const std::vector<DiscoveredMember>& legacy,
                                                  const std::vector<DiscoveredGroup>& discovered) {
    std::set<std::string> legacyPaths;
    for (const auto& member : legacy) {
        legacyPaths.insert(unicode::nfc(member.relativePath));
    }
    std::map<std::string, DiscoveredMember> added;
    for (const auto& group : discovered) {
        for (const auto& member : group.members) {
            auto key = unicode::nfc(member.relativePath);
            if (!legacyPaths.contains(key)) {
                added.insert_or_assign(std::move(key), member);
            }
        }
    }
    std::vector<DiscoveredMember> members = legacy;
    for (auto& [key, member] : added) {
        members.push_back(std::move(member));
    }
    return members;
}

} // namespace

LegacyMembers legacyMembers(const std::vector<SQLRow>& photoRows,
                            const std::map<std::string, std::string>& decisions,
                            const std::string& sourcePath,
                            const std::optional<std::string>& foundRoot) {
    // Exact duplicates collapse here; canonically equal spellings collapse
    // into one member below.
    std::set<std::string> distinct;
    for (const auto& row : photoRows) {
        distinct.insert(row.string("path"));
    }
    for (const auto& [path, word] : decisions) {
        distinct.insert(path);
    }
    std::vector<std::string> paths(distinct.begin(), distinct.end());
    std::stable_sort(paths.begin(), paths.end(), codePointLess);

    const std::string root = folderRoot(sourcePath);
    const std::optional<std::string> carriedRoot =
        foundRoot ? std::optional(folderRoot(*foundRoot)) : std::nullopt;
    // Keyed by the NFC relative path: canonically equal paths are one member,
    // the later in sorted order replacing the earlier.
    std::map<std::string, DiscoveredMember> byRelativePath;
    std::map<std::string, std::string> carriedPaths;
    for (const auto& path : paths) {
        const std::string standardized = paths::standardized(path);
        const auto relative = relativeTo(standardized, root);
        if (!relative) {
            throw ProjectError::invalid("Legacy photo is outside its source folder: " + path);
        }
        const auto kind = assetMemberKind(path);
        if (!kind) {
            throw ProjectError::invalid("Unsupported legacy photo member: " + path);
        }
        std::string current = carriedRoot ? *carriedRoot + *relative : standardized;
        carriedPaths.emplace(path, current);
        byRelativePath.insert_or_assign(unicode::nfc(*relative),
                                        DiscoveredMember{.relativePath = *relative,
                                                         .currentPath = std::move(current),
                                                         .kind = *kind,
                                                         .version = std::nullopt});
    }

    LegacyMembers result;
    for (auto& [key, member] : byRelativePath) {
        result.members.push_back(std::move(member));
    }
    if (!carriedRoot) {
        result.decisions = decisions;
        return result;
    }
    for (const auto& [path, word] : decisions) {
        // Two spellings of one file ("a.jpg", "./a.jpg") stay two keys, as
        // they were, so each keeps its evidence.
        std::string key = carriedPaths.at(path);
        const std::string relative = key.substr(carriedRoot->size());
        while (result.decisions.contains(key)) {
            key = key.substr(0, key.size() - relative.size()) + "./" + relative;
        }
        result.decisions.emplace(std::move(key), word);
    }
    return result;
}

Task<void> run(const LegacyProjectBuildInput& input, Executor& blocking) {
    ProjectRepository& repository = *input.repository;
    // Named, not converted inside the co_await expressions (see Task.h).
    const std::optional<std::string> origin = input.origin;

    // 1, 2: define the project, unless an earlier run did.
    if (!input.defined) {
        Definition definition = co_await runBlocking(blocking, [&input] { return define(input); });
        co_await repository.initialize(definition.project, definition.rules, origin);
    }
    // 3: from here on the stored definition counts.
    const Project project = co_await repository.project();
    const bool caseSensitive = project.source.caseSensitive;

    // The folder is checked before the members are made (the order the
    // carrying of relocated paths needs).
    const SourceStatus status =
        co_await runBlocking(blocking, [&project] { return SourceLocator::check(project.source); });
    const bool available = status.available() && status.resolvedPath.has_value();
    std::optional<std::string> foundRoot;
    if (available && folderRoot(*status.resolvedPath) != folderRoot(input.sourcePath)) {
        foundRoot = *status.resolvedPath;
    }

    // 4, 5: the legacy members and their groups. Grouping and merging run on
    // the blocking lane too: a large catalogue takes a while, and the caller
    // may be the main thread's executor.
    LegacyMembers legacy;
    std::vector<DiscoveredGroup> groups =
        co_await runBlocking(blocking, [&input, &foundRoot, &legacy, caseSensitive] {
            legacy = legacyMembers(input.contents.photoRows, input.contents.decisions,
                                   input.sourcePath, foundRoot);
            readVersions(legacy.members);
            return AssetGrouping::group(legacy.members, caseSensitive);
        });

    // 7: files the catalogue never listed join while the folder is there.
    if (available) {
        const ProjectRules rules = co_await repository.rules();
        const std::vector<std::string> excluded = rules.excludedDirectories();
        const std::string& folder = *status.resolvedPath;
        groups = co_await runBlocking(blocking, [&folder, &excluded, &legacy, caseSensitive] {
            const auto discovered =
                AssetDiscovery::discover(folder, excluded, caseSensitive).groups;
            return AssetGrouping::group(mergedWithDiscovery(legacy.members, discovered),
                                        caseSensitive);
        });
    }

    // 8 to 10: store, then mark what could not be inspected.
    co_await repository.reconcile(std::move(groups), false);
    const std::vector<PhotoAssetGroup> stored = co_await repository.groups();
    const AssetAvailability unfound =
        status.available() ? AssetAvailability::missing : AssetAvailability::inaccessible;
    for (const auto& group : stored) {
        for (const auto& member : group.members) {
            if (!member.sourceVersion) {
                co_await repository.updateMemberLocation(member.id, member.currentPath,
                                                         std::nullopt, unfound, std::nullopt);
            }
        }
    }

    // 11 to 15.
    co_await repository.importLegacyDecisions(std::move(legacy.decisions));
    if (!co_await repository.integrityCheck()) {
        throw ProjectError::storage("Imported project integrity check failed");
    }
    co_await repository.finishLegacyImport();
    ProjectSummary summary = co_await repository.summary();
    co_await input.registry->registerProject(std::move(summary), origin);
}

} // namespace zorvik::LegacyProjectBuild
