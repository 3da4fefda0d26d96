/*
 * Turns away project names and rule revisions that could not be stored or carried out, throwing at
 * the first failure. A revision passes through checks of its own fields before the file system is
 * touched; then the paths are compared with links resolved, and with checkAccess the outputs and
 * finally the source are tested for access. The default destination is built from a name that has
 * passed the same name check.
 */
#include "ZorvikCore/Sources/ProjectValidation.h"

#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/FolderAccess.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <vector>

namespace zorvik::ProjectValidation {

namespace {

// Counted in bytes, so 100 two-byte letters fill it. With "_selected" appended a name reaches at
// most 209 bytes, below the 255 that Linux file systems commonly allow for one component.
constexpr std::size_t maximumNameBytes = 200;

bool isAbsolutePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

bool needsRejectedOutput(const ProjectRules& rules) {
    return rules.rejectedAction == RejectedAction::copy ||
           rules.rejectedAction == RejectedAction::move;
}

// Moving or trashing takes entries out of the source folder, which needs write permission there;
// copying needs read access alone.
bool needsWritableSource(const ProjectRules& rules) {
    return rules.selectedAction == SelectedAction::move ||
           rules.rejectedAction == RejectedAction::move ||
           rules.rejectedAction == RejectedAction::trash;
}

// The nearest existing folder at or above `path` is one this process may
// create entries in.
bool outputWritable(const std::string& path) {
    // The output may not exist yet, so the question goes to the folder in which the first missing
    // one would be made: for "/data/out/a" with just "/data" present, that is "/data".
    const auto existing = paths::nearestExistingAncestor(path);
    try {
        return fileStatus(existing, true).isDirectory() && FolderAccess::isWritable(existing);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string name(const std::string& text) {
    auto trimmed = unicode::trimmingWhitespace(text);
    // The trimmed text is what gets tested, so " .. " is refused as "..".
    if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.size() > maximumNameBytes ||
        trimmed.find_first_of("/:") != std::string::npos || !unicode::isValidUTF8(trimmed) ||
        unicode::containsControl(trimmed)) {
        throw ProjectError::invalid(
            "Enter a project name without path separators or control characters");
    }
    return trimmed;
}

std::string defaultDestination(const std::string& projectName,
                               const std::optional<std::string>& pictures) {
    const std::string base = pictures ? *pictures : userFolders::pictures();
    const auto trimmed = name(projectName);
    return SourcePaths::join(SourcePaths::join(base, "Zorvik"), trimmed + "_selected");
}

void rules(const ProjectRules& rules, const SourceReference& source, bool checkAccess) {
    if (rules.revision < 1) {
        throw ProjectError::invalid("Invalid rule revision");
    }
    const bool rejectedOutput = needsRejectedOutput(rules);
    if (rejectedOutput && !rules.rejectedDestination) {
        throw ProjectError::invalid("Choose an output folder for rejected photos");
    }

    // The order matters below: index 0 is the source, which selects the wording of the UTF-8
    // error, and the outputs start at index 1.
    std::vector<std::string> written = {source.lastKnownPath, rules.selectedDestination};
    if (rejectedOutput) {
        written.push_back(*rules.rejectedDestination);
    }
    for (const auto& path : written) {
        if (!isAbsolutePath(path)) {
            throw ProjectError::invalid("Output must be an absolute folder path");
        }
    }
    // Paths are stored and read back; text that is not UTF-8 cannot be
    // stored exactly and would name no folder afterwards.
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (!unicode::isValidUTF8(written[i])) {
            throw ProjectError::invalid(
                std::string(i == 0 ? "Source folder" : "Output folder") +
                " path is not valid UTF-8: " + unicode::escapingInvalidBytes(written[i]));
        }
    }
    // Links are resolved before comparing, so an output that reaches the source through a link is
    // still recognised as the source.
    const std::string sourcePath = paths::resolvingSymlinks(source.lastKnownPath);
    std::vector<std::string> outputs;
    for (std::size_t i = 1; i < written.size(); ++i) {
        outputs.push_back(paths::resolvingSymlinks(written[i]));
    }

    // Compared as discovery compares: NFC, and without letter case where the
    // volume ignores it, so "/Card/DCIM" and "/Card/dcim" are one folder there.
    const auto sourceForm = [&](const std::string& path) {
        return unicode::comparisonKey(path, source.caseSensitive);
    };
    const std::string sourceKey = sourceForm(sourcePath);
    for (const auto& output : outputs) {
        if (sourceForm(output) == sourceKey) {
            throw ProjectError::invalid("Output folder cannot equal the source folder");
        }
    }
    if (outputs.size() == 2) {
        const auto volumes = currentVolumeIdentity();
        // Case is ignored when both volumes ignore it: "/a/Out" and "/a/out" then overlap, but
        // count as two folders as soon as one side is case-sensitive.
        const bool caseSensitive =
            volumes->caseSensitive(outputs[0]) || volumes->caseSensitive(outputs[1]);
        const auto first = unicode::comparisonKey(outputs[0], caseSensitive);
        const auto second = unicode::comparisonKey(outputs[1], caseSensitive);
        // The two calls cover both directions of nesting; equality is caught by the first.
        if (SourcePaths::equalOrWithin(first, second) ||
            SourcePaths::strictlyWithin(second, first)) {
            throw ProjectError::invalid("Selected and rejected output folders overlap");
        }
    }
    for (const auto& output : outputs) {
        // One direction is refused: with the source at "/card/DCIM", the output "/card" fails
        // while "/card/DCIM/picks" passes.
        if (SourcePaths::strictlyWithin(sourceKey, sourceForm(output))) {
            throw ProjectError::invalid("Output folder cannot contain the source folder");
        }
        if (checkAccess && !outputWritable(output)) {
            throw ProjectError::invalid("Output folder is not writable: " + output);
        }
    }

    if (checkAccess) {
        const auto status = SourceLocator::check(source);
        // Availability is tested before write access because an unavailable status also carries
        // writable as false, and would otherwise be reported as a lack of write permission.
        if (!status.available()) {
            throw ProjectError::missing(status.message);
        }
        if (needsWritableSource(rules) && !status.writable) {
            throw ProjectError::invalid("This rule requires writable source access");
        }
    }
}

} // namespace zorvik::ProjectValidation
