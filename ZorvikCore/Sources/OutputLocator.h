#pragma once

#include "ZorvikCore/ProjectModel/OutputReference.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/Sources/SourceStatus.h"

#include <optional>
#include <string>
#include <vector>

// Binds the output folders of a project's rules to the file system before they
// exist, re-checks them, and lists the folders discovery must leave out.
// Stateless apart from the mount-root setting; every function blocks on the
// file system and may be called from any thread.
namespace zorvik::OutputLocator {

// The folders under which removable volumes are mounted. A missing folder
// directly inside one of them is an unplugged disk, not a folder to create.
// Default: "/media/<user>", "/run/media/<user>", "/media", "/mnt", with the
// user from $USER, else the password database. Thread-safe.
std::vector<std::string> mountRoots();
// Replaces the mount roots for the whole process (absent restores the
// default) and returns the previous setting. Thread-safe.
std::optional<std::vector<std::string>>
setMountRoots(std::optional<std::vector<std::string>> roots);

// The output folder `destination` bound as its nearest existing folder (the
// anchor, captured by SourceLocator::capture) and the names of the folders
// still to be created below it, outermost first, with a new random
// bindingID. Throws ProjectError::invalid "Invalid output path" for a relative
// path or one holding NUL; ProjectError::invalid "Output folder path is not
// valid UTF-8: <path>" (bad bytes as \xhh); ProjectError::conflict "Output parent is not a
// directory: <path>" when the nearest existing entry is a file or link;
// ProjectError::missing "Output parent is unavailable: <path>" when an
// ancestor cannot be inspected or nothing exists up to "/"; ProjectError::
// missing "Output volume is offline: <path>" for a missing folder directly in
// a mount root; and what SourceLocator::capture throws.
OutputReference capture(const std::string& destination);

// The rules with each missing output reference bound when it can be now: the
// selected destination, and the rejected destination when the rejected action
// is copy or move. Present references are never replaced; a failed capture
// leaves the reference absent. Never throws.
ProjectRules bindAvailable(const ProjectRules& rules);

// bindAvailable, then ProjectError::missing "Selected output directory is
// unavailable" or "Rejected output directory is unavailable" for a needed
// reference that is still absent.
ProjectRules bind(const ProjectRules& rules);

// Where the bound output is now, checked through its anchor. Folders below the
// anchor that do not exist yet are fine (they are created later); writable is
// that of the deepest existing folder. Never throws. The anchor's own states
// (SourceLocator::check) say "Output" where the anchor's say "Source" ("Output
// folder is missing", "Output volume is offline", ...): the user reads them
// about an output folder. Beyond those: identityMismatch "Invalid output
// reference" (no path) for a bad
// relative component, permissionDenied "Output access denied" when a folder
// below the anchor cannot be inspected, identityMismatch "Output path was
// replaced by a file or link", and available with message "Output is not
// writable" when it cannot be written.
SourceStatus check(const OutputReference& output);

// The output bound afresh at the path its folder was last known at, when the
// folder itself is gone from its volume (deleted by hand) or another folder
// stands at that path on the same volume (deleted and made again): as for an
// output that does not exist yet, the folders still missing are made when
// files are first written there, and a folder found there is taken. The
// binding UUID is kept. Absent when the output is available, when its volume
// is away (a missing folder directly in a mount root is an unplugged disk),
// or when the path now leads to another volume or to something that is not a
// folder. Blocks; never throws.
std::optional<OutputReference> rebound(const OutputReference& output);

// The folders discovery must not enter: the destinations as the rules write
// them, plus the current path of each bound output that is available (so a
// renamed output is left out under its new name); canonically equal paths
// once, in ascending order of Unicode scalars. Never throws.
std::vector<std::string> exclusions(const ProjectRules& rules);

} // namespace zorvik::OutputLocator
