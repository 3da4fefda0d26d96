#pragma once

#include <optional>
#include <string>

namespace zorvik::app {

// The modal folder chooser.
namespace FolderPanel {

// Runs a modal chooser of one folder (files cannot be chosen) starting in
// `directory`, or in the chooser's default when none is given. Returns the
// chosen folder's path, or none when the user cancels. Blocks the main
// thread while the chooser is open; call it there only.
std::optional<std::string> choose(bool canCreateDirectories,
                                  const std::optional<std::string>& directory);

} // namespace FolderPanel

} // namespace zorvik::app
