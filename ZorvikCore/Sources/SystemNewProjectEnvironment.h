#pragma once

#include "ZorvikCore/ProjectModel/NewProjectEnvironment.h"

namespace zorvik {

// The new-project form's environment on the real file system: the source
// locator, the project-name and rule checks, the platform's path, volume and
// user-folder services. Stateless; every call blocks on the file system and
// none changes anything on disk. Safe to share between threads.
class SystemNewProjectEnvironment final : public NewProjectEnvironment {
public:
    // userFolders::pictures().
    std::string picturesFolder() const override;
    // SourceLocator::capture.
    SourceReference captureSource(const std::string& folder) const override;
    // SourceLocator::check: the resolved path when available, else
    // ProjectError::missing with the check's message.
    std::string availableSourcePath(const SourceReference& source) const override;
    // ProjectValidation::name.
    std::string validatedName(std::string_view name) const override;
    // ProjectValidation::defaultDestination.
    std::string defaultDestination(std::string_view name,
                                   const std::string& pictures) const override;
    // ProjectValidation::rules.
    void validateRules(const ProjectRules& rules, const SourceReference& source,
                       bool checkAccess) const override;
    // The case rule of the volume holding the nearest existing folder at or
    // above the path (currentVolumeIdentity()); the platform answers "case
    // matters" when it cannot tell, so this is never absent.
    std::optional<bool> caseSensitive(const std::string& path) const override;
    // paths::resolvingSymlinks.
    std::string resolvedPath(const std::string& path) const override;
    // lstat of the path itself: a file, folder or link, a dangling link
    // included, counts as taken. A path that cannot be examined (a folder on
    // the way may not be searched, say) counts as free, so that a suggestion
    // is always found; the rule checks then refuse what cannot be written.
    bool exists(const std::string& path) const override;
};

} // namespace zorvik
