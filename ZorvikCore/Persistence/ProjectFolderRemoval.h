#pragma once

#include <string>

// Deleting a project folder with everything in it, without ever following a
// symbolic link: a link found anywhere in the tree (the project folder itself
// included) is removed as a link, and whatever it points to is left alone.
// Every step works relative to an open folder descriptor, so a folder that is
// swapped for a link during the walk is not entered.
namespace zorvik::ProjectFolderRemoval {

// Removes the entry `name` (one path component) of the folder `parent`, and
// when it is a folder, everything below it. Does nothing when nothing by that
// name exists, or when `parent` itself does not exist.
//
// REQUIRES: `name` is a single component (not empty, ".", ".." and without
// "/"); `parent`'s last component is not a symbolic link (opening it fails
// then). Blocks on the file system; keeps no state.
//
// Throws ProjectError::storage "Remove project directory: <system text>
// [<errno>]" for the first system call that fails; what was removed before
// stays removed.
void remove(const std::string& parent, const std::string& name);

} // namespace zorvik::ProjectFolderRemoval
