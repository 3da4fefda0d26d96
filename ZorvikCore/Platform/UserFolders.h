#pragma once

// The user's standard folders, the freedesktop.org way. Paths are returned,
// never created. Every function reads the environment and files afresh (so a
// test's private HOME is honoured); none fails. Reading the environment is not
// synchronised with setenv: call them after start-up has set it.

#include <string>

namespace zorvik::userFolders {

// $HOME when it is an absolute path, else the password database's home of the
// effective user, else "/".
std::string home();

// "$XDG_DATA_HOME/Zorvik", or "~/.local/share/Zorvik" when XDG_DATA_HOME is
// unset, empty or relative (relative XDG paths are invalid and ignored),
// with the symbolic links of its existing part resolved (paths::
// resolvingSymlinks), so that a HOME or base folder reached through a link
// can hold folders that are opened with links refused. The registry and the
// project folders live here. Blocks on the file system.
std::string applicationSupport();

// "$XDG_CACHE_HOME/Zorvik", or "~/.cache/Zorvik", by the same rules,
// links resolved alike.
std::string caches();

// The user's Pictures folder: XDG_PICTURES_DIR from
// "$XDG_CONFIG_HOME/user-dirs.dirs" (default "~/.config/user-dirs.dirs"),
// whose value is "$HOME/..." or an absolute path in double quotes with
// backslash escapes; the last valid assignment wins. Else "~/Pictures".
std::string pictures();

// The XDG_PICTURES_DIR value of user-dirs.dirs text with home substituted,
// or empty when the text has no valid one. (What pictures() parses.)
std::string picturesFromUserDirs(const std::string& text, const std::string& home);

} // namespace zorvik::userFolders
