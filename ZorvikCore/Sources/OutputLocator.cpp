/*
 * Turns an output path into a reference made of an existing anchor folder plus the names still
 * missing below it, and later answers where that reference points. capture walks up from the
 * destination to find the anchor; bindAvailable, bind and rebound build on it. check walks the
 * other way, from the anchor down through the stored names, and exclusions uses it to find the
 * output folders to leave out. The configured mount roots are the only shared state, and a mutex
 * guards them.
 */
#include "ZorvikCore/Sources/OutputLocator.h"

#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/FolderAccess.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include <pwd.h>
#include <unistd.h>

namespace zorvik::OutputLocator {

namespace {

std::mutex mountRootsMutex;
// Guarded by mountRootsMutex; absent means the default.
std::optional<std::vector<std::string>> configuredMountRoots;

std::string userName() {
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') {
        return user;
    }
    passwd entry{};
    passwd* found = nullptr;
    // An entry that does not fit this buffer makes getpwuid_r fail; the function then returns an
    // empty name, and mountRoots leaves out the per-user folders.
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return found->pw_name;
    }
    return {};
}

bool needsRejectedOutput(const ProjectRules& rules) {
    return rules.rejectedAction == RejectedAction::copy ||
           rules.rejectedAction == RejectedAction::move;
}

std::optional<OutputReference> tryCapture(const std::string& destination) {
    try {
        return capture(destination);
    } catch (const ProjectError&) {
        return std::nullopt;
    }
}

// lstat by path; the error number on failure.
std::optional<FileStatus> inspect(const std::string& path, int& error) {
    try {
        // Links are not followed, so a symbolic link fails the isDirectory tests in capture and
        // check even when it points to a folder.
        return fileStatus(path, false);
    } catch (const SystemCallError& failure) {
        error = failure.code();
        return std::nullopt;
    }
}

// The anchor's status as said of an output folder.
SourceStatus asOutput(SourceStatus status) {
    constexpr std::string_view source = "Source ";
    // A message beginning "Source offline" would begin "Output offline" afterwards; text without
    // the prefix stays as it is, as do the state and path.
    if (status.message.starts_with(source)) {
        status.message = "Output " + status.message.substr(source.size());
    }
    return status;
}

} // namespace

std::vector<std::string> mountRoots() {
    {
        // The lock covers only the read of the setting. A configured list replaces the defaults
        // completely, even when it is empty.
        const std::lock_guard lock(mountRootsMutex);
        if (configuredMountRoots) {
            return *configuredMountRoots;
        }
    }
    std::vector<std::string> roots;
    // The name becomes part of a path, so one that is not a single path component adds no per-user
    // roots.
    if (const auto user = userName(); !user.empty() && SourcePaths::isComponent(user)) {
        roots.push_back("/media/" + user);
        roots.push_back("/run/media/" + user);
    }
    roots.emplace_back("/media");
    roots.emplace_back("/mnt");
    return roots;
}

std::optional<std::vector<std::string>>
setMountRoots(std::optional<std::vector<std::string>> roots) {
    const std::lock_guard lock(mountRootsMutex);
    // Returning the previous setting lets a caller put it back later; passing an absent value
    // restores the defaults.
    return std::exchange(configuredMountRoots, std::move(roots));
}

OutputReference capture(const std::string& destination) {
    if (destination.empty() || destination.front() != '/' ||
        destination.find('\0') != std::string::npos) {
        throw ProjectError::invalid("Invalid output path");
    }
    if (!unicode::isValidUTF8(destination)) {
        throw ProjectError::invalid("Output folder path is not valid UTF-8: " +
                                    unicode::escapingInvalidBytes(destination));
    }
    std::vector<std::string> roots;
    for (const auto& root : mountRoots()) {
        roots.push_back(paths::standardized(root));
    }
    std::string current = paths::resolvingSymlinks(destination);
    std::vector<std::string> missing;
    // Each round returns, throws or moves one level up, so the walk ends at "/" at the latest. If
    // /data/out exists but nothing below it does, /data/out/a/b collects b, then a, and anchors at
    // /data/out.
    for (;;) {
        int error = 0;
        if (const auto status = inspect(current, error)) {
            if (!status->isDirectory()) {
                throw ProjectError::conflict("Output parent is not a directory: " + current);
            }
            // Names were collected from the deepest upwards, but check joins them from the anchor
            // downwards, so b, a must become a, b.
            std::reverse(missing.begin(), missing.end());
            return OutputReference{SourceLocator::capture(current), std::move(missing),
                                   UUID::random()};
        }
        // ENOTDIR: something above is not a folder; walking up finds it and
        // reports it as such.
        if ((error != ENOENT && error != ENOTDIR) || current == "/") {
            throw ProjectError::missing("Output parent is unavailable: " + current);
        }
        const std::string parent = SourcePaths::parent(current);
        // A missing folder directly below a mount root is taken for an unmounted volume. Without
        // this stop, a missing /mnt/disk would anchor at /mnt, and output would be directed to the
        // disk that holds /mnt.
        if (std::find(roots.begin(), roots.end(), parent) != roots.end()) {
            throw ProjectError::missing("Output volume is offline: " + current);
        }
        missing.emplace_back(SourcePaths::lastComponent(current));
        current = parent;
    }
}

ProjectRules bindAvailable(const ProjectRules& rules) {
    auto bound = rules;
    // References already present are kept, so binding the same rules again does not change their
    // bindingID.
    if (!bound.selectedOutputReference) {
        bound.selectedOutputReference = tryCapture(bound.selectedDestination);
    }
    if (needsRejectedOutput(bound) && !bound.rejectedOutputReference && bound.rejectedDestination) {
        bound.rejectedOutputReference = tryCapture(*bound.rejectedDestination);
    }
    return bound;
}

ProjectRules bind(const ProjectRules& rules) {
    auto bound = bindAvailable(rules);
    if (!bound.selectedOutputReference) {
        throw ProjectError::missing("Selected output directory is unavailable");
    }
    if (needsRejectedOutput(bound) && !bound.rejectedOutputReference) {
        throw ProjectError::missing("Rejected output directory is unavailable");
    }
    return bound;
}

SourceStatus check(const OutputReference& output) {
    for (const auto& component : output.relativeComponents) {
        if (!SourcePaths::isComponent(component)) {
            return SourceStatus{SourceState::identityMismatch, std::nullopt, false,
                                "Invalid output reference"};
        }
    }
    const auto anchor = SourceLocator::check(output.anchor);
    if (!anchor.available() || !anchor.resolvedPath) {
        return asOutput(anchor);
    }
    std::string path = *anchor.resolvedPath;
    bool writable = anchor.writable;
    for (std::size_t i = 0; i < output.relativeComponents.size(); ++i) {
        path = SourcePaths::join(path, output.relativeComponents[i]);
        int error = 0;
        const auto status = inspect(path, error);
        // path already includes the missing name, so the inner loop starts at the next one: for a,
        // b, c with only a present, it adds just c. writable keeps the answer for a, the deepest
        // folder that exists.
        if (!status && error == ENOENT) {
            // The rest is created when files are first written.
            for (++i; i < output.relativeComponents.size(); ++i) {
                path = SourcePaths::join(path, output.relativeComponents[i]);
            }
            break;
        }
        if (!status) {
            return SourceStatus{SourceState::permissionDenied, path, false, "Output access denied"};
        }
        if (!status->isDirectory()) {
            return SourceStatus{SourceState::identityMismatch, path, false,
                                "Output path was replaced by a file or link"};
        }
        writable = FolderAccess::isWritable(path);
    }
    return SourceStatus{SourceState::available, path, writable,
                        writable ? "" : "Output is not writable"};
}

std::optional<OutputReference> rebound(const OutputReference& output) {
    const SourceStatus anchor = SourceLocator::check(output.anchor);
    // Only an anchor that is gone or no longer matches is captured again; in any other state,
    // available included, the result is absent.
    if (anchor.state != SourceState::directoryMissing &&
        anchor.state != SourceState::identityMismatch) {
        return std::nullopt;
    }
    std::string path = output.anchor.lastKnownPath;
    for (const auto& component : output.relativeComponents) {
        if (!SourcePaths::isComponent(component)) {
            return std::nullopt;
        }
        path = SourcePaths::join(path, component);
    }
    std::optional<OutputReference> fresh = tryCapture(path);
    // Another volume mounted at the path is not the output's: it stays away
    // until its own volume is back.
    if (!fresh || fresh->anchor.volumeID != output.anchor.volumeID) {
        return std::nullopt;
    }
    // capture gave the new reference a random bindingID; putting the old one back keeps it tied to
    // the same output.
    fresh->bindingID = output.bindingID;
    return fresh;
}

std::vector<std::string> exclusions(const ProjectRules& rules) {
    auto paths = rules.excludedDirectories();
    for (const auto* output : {&rules.selectedOutputReference, &rules.rejectedOutputReference}) {
        if (!output->has_value()) {
            continue;
        }
        // An output that is not writable is still excluded, because check reports it as available;
        // an unavailable one adds no path.
        const auto status = check(**output);
        if (status.available() && status.resolvedPath) {
            paths.push_back(*status.resolvedPath);
        }
    }
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return unicode::compareCodePoints(a, b) < 0;
    });
    paths.erase(std::unique(paths.begin(), paths.end(), unicode::canonicallyEqual), paths.end());
    return paths;
}

} // namespace zorvik::OutputLocator
