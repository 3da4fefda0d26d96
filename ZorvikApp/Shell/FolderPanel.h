#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zorvik::app {

// The modal folder chooser.
namespace FolderPanel {

// Runs a modal chooser of one folder (files cannot be chosen) starting in
// `directory`, or in the chooser's default when none is given (see
// `defaultDirectory`; never the process's working directory, which for a
// program started from a desktop menu means nothing to the user). Returns the chosen
// folder's path, or none when the user cancels. Blocks the main thread while
// the chooser is open; call it there only.
std::optional<std::string> choose(bool canCreateDirectories,
                                  const std::optional<std::string>& directory);

// Where a chooser opened without a start folder begins, the first that
// exists: the folder in which the last confirmed default choice of this
// process was made; the folder holding the most recently opened project's
// folder (as `setRecentFolder` answers it), so a new launch starts beside
// the last shoot; the user's home folder.
std::string defaultDirectory();

// Installs the answer to "which folder did the user open last", read at each
// default chooser; none removes it. Main thread only.
void setRecentFolder(std::function<std::optional<std::string>()> recent);

} // namespace FolderPanel

} // namespace zorvik::app
