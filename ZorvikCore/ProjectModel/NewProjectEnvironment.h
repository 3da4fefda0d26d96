#pragma once

#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

// What the new-project form model asks of the file system and of the source
// folder services. The real implementation forwards to the source locator,
// the project-name and rule checks and the platform layer; tests hand in
// their own. Every call may block on the file system and must not change
// anything on disk.
//
// REQUIRES of implementations: callable from the thread that uses the draft;
// failures are ProjectError unless a method says otherwise.
class NewProjectEnvironment {
public:
    virtual ~NewProjectEnvironment() = default;

    // The user's Pictures folder (XDG "PICTURES" entry, else ~/Pictures).
    virtual std::string picturesFolder() const = 0;

    // Captures the folder's identity (path standardised with links resolved,
    // volume, directory and birth facts, case rule, bookmark). Throws the
    // capture's errors: missing "Source folder is not readable: <path>",
    // conflict "Directory changed during capture", invalid "File timestamp
    // overflow", or the platform's own error.
    virtual SourceReference captureSource(const std::string& folder) const = 0;

    // Checks the folder against its recorded identity and returns its current
    // path when the check reports it available with a resolved path. Otherwise
    // throws ProjectError::missing with the check's message ("Source folder is
    // missing", "Source volume is offline", ...).
    virtual std::string availableSourcePath(const SourceReference& source) const = 0;

    // The name trimmed of white space and line breaks at both ends. Throws
    // invalid "Enter a project name without path separators or control
    // characters" when it cannot serve as a folder name.
    virtual std::string validatedName(std::string_view name) const = 0;

    // "<pictures>/Zorvik/<validated name>_selected" without a trailing "/".
    // Throws what validatedName throws.
    virtual std::string defaultDestination(std::string_view name,
                                           const std::string& pictures) const = 0;

    // Checks the rules against the source folder (absolute, non-overlapping
    // outputs; with checkAccess also writable outputs and an available and,
    // for moves and trash, writable source). Throws the first failure.
    virtual void validateRules(const ProjectRules& rules, const SourceReference& source,
                               bool checkAccess) const = 0;

    // Whether the volume of the nearest existing folder at or above `path`
    // tells names apart by case; absent when it cannot say.
    virtual std::optional<bool> caseSensitive(const std::string& path) const = 0;

    // The path standardised ("." and ".." and redundant slashes removed) with
    // its symbolic links resolved as far as it exists. Never fails.
    virtual std::string resolvedPath(const std::string& path) const = 0;

    // Whether anything (file, folder, link) exists at the path itself.
    virtual bool exists(const std::string& path) const = 0;
};

} // namespace zorvik
