/*
 * Answers the new-project form by forwarding to the locator, validation and platform functions,
 * and keeps nothing between calls. Errors thrown by those functions pass through unchanged; the
 * one error raised here turns an unusable source status into an exception.
 */
#include "ZorvikCore/Sources/SystemNewProjectEnvironment.h"

#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/ProjectValidation.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <sys/stat.h>

namespace zorvik {

std::string SystemNewProjectEnvironment::picturesFolder() const {
    return userFolders::pictures();
}

SourceReference SystemNewProjectEnvironment::captureSource(const std::string& folder) const {
    return SourceLocator::capture(folder);
}

std::string SystemNewProjectEnvironment::availableSourcePath(const SourceReference& source) const {
    const SourceStatus status = SourceLocator::check(source);
    // The path is tested as well as the state, because the two are independent fields and the
    // return below dereferences the path.
    if (!status.available() || !status.resolvedPath) {
        throw ProjectError::missing(status.message);
    }
    return *status.resolvedPath;
}

std::string SystemNewProjectEnvironment::validatedName(std::string_view name) const {
    return ProjectValidation::name(std::string(name));
}

std::string SystemNewProjectEnvironment::defaultDestination(std::string_view name,
                                                            const std::string& pictures) const {
    return ProjectValidation::defaultDestination(std::string(name), pictures);
}

void SystemNewProjectEnvironment::validateRules(const ProjectRules& rules,
                                                const SourceReference& source,
                                                bool checkAccess) const {
    ProjectValidation::rules(rules, source, checkAccess);
}

std::optional<bool> SystemNewProjectEnvironment::caseSensitive(const std::string& path) const {
    // The path may name a folder that does not exist yet. Its nearest existing ancestor lies on
    // the volume where it would be created, so that volume's rule applies.
    return currentVolumeIdentity()->caseSensitive(paths::nearestExistingAncestor(path));
}

std::string SystemNewProjectEnvironment::resolvedPath(const std::string& path) const {
    return paths::resolvingSymlinks(path);
}

bool SystemNewProjectEnvironment::exists(const std::string& path) const {
    struct stat status {};
    // Only the return code matters; the buffer is there because lstat requires one.
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace zorvik
