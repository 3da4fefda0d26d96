#pragma once

#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <optional>
#include <string>

// The rules every project name and every rule revision satisfy before they are
// stored, and the default destination offered for a new project. Stateless;
// may be called from any thread.
namespace zorvik::ProjectValidation {

// The name without white space and line breaks at either end. Throws
// ProjectError::invalid "Enter a project name without path separators or
// control characters" when the trimmed name is empty, "." or "..", longer than
// 200 bytes of UTF-8, holds "/" or ":", holds a character of the categories Cc
// or Cf, or is not valid UTF-8. Pure.
std::string name(const std::string& text);

// "<pictures>/Zorvik/<trimmed name>_selected", without a trailing "/"; the
// user's Pictures folder (XDG user-dirs) when `pictures` is absent. Throws what
// name() throws.
std::string defaultDestination(const std::string& projectName,
                               const std::optional<std::string>& pictures = std::nullopt);

// Checks a rule revision against the project's source folder and returns
// nothing; throws the first failure, ProjectError::invalid unless said:
// 1. revision below 1: "Invalid rule revision";
// 2. rejected copy or move without destination: "Choose an output folder for
//    rejected photos";
// 3. the source path, the selected destination and (rejected copy or move)
//    the rejected destination not absolute or holding NUL: "Output must be an
//    absolute folder path";
//    the source path or an output not valid UTF-8: "Source folder path is not
//    valid UTF-8: <path>" / "Output folder path is not valid UTF-8: <path>"
//    (bad bytes as \xhh);
// 4. an output equal to the source: "Output folder cannot equal the source
//    folder";
// 5. two outputs equal or nested: "Selected and rejected output folders
//    overlap";
// 6. for each output, selected first: the source inside it: "Output folder
//    cannot contain the source folder"; with checkAccess, its nearest
//    existing folder not writable: "Output folder is not writable: <output>";
// 7. with checkAccess: the source not available: ProjectError::missing with
//    the check's message; a move of selected, or a move or trash of rejected
//    photos, from a source that is not writable: "This rule requires writable
//    source access".
// Paths are compared with their links resolved, in NFC, and without regard to
// letter case where the volume ignores it: the source's case rule for
// comparisons with the source, and for the two outputs the case rule of the
// volumes holding them (ignored only when both ignore it). An output inside
// the source is allowed (discovery leaves it out).
void rules(const ProjectRules& rules, const SourceReference& source, bool checkAccess);

} // namespace zorvik::ProjectValidation
