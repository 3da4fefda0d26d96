#pragma once

#include <optional>
#include <string>

namespace zorvik::app {

// The modal folder chooser.
namespace FolderPanel {

// Runs a modal chooser of one folder (files cannot be chosen) starting in
// `directory`, or in the chooser's default when none is given: the folder
// in which the last confirmed default choice of this process was made, else
// the user's home folder (never the process's working directory, which for a
// program started from a desktop menu means nothing to the user). Returns the chosen
// folder's path, or none when the user cancels. Blocks the main thread while
// the chooser is open; call it there only.
std::optional<std::string> choose(bool canCreateDirectories,
                                  const std::optional<std::string>& directory);

// Where a chooser opened without a start folder begins: the folder in which
// the last confirmed default choice was made while it still exists, else the
// home folder.
std::string defaultDirectory();

} // namespace FolderPanel

} // namespace zorvik::app
