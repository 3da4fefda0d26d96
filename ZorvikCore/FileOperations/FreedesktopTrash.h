#pragma once

// The trash directories laid out as freedesktop.org defines them, which
// file managers and trash-cli (trash-list, trash-restore) read:
//
//   <trash>/files/<name>            the trashed item itself
//   <trash>/info/<name>.trashinfo   "[Trash Info]", "Path=<original path,
//                                   percent-encoded>", "DeletionDate=
//                                   <YYYY-MM-DDThh:mm:ss, local time>"
//
// <trash> is the home trash, $XDG_DATA_HOME/Trash (default
// ~/.local/share/Trash), for items on the same mount as it. For items on any
// other mount with top directory $topdir: $topdir/.Trash/<uid> when
// $topdir/.Trash is a directory, not a symbolic link, with the sticky bit;
// else $topdir/.Trash-<uid>. A missing <trash>, files/ or info/ is created
// with mode 0700 (never the shared $topdir/.Trash itself). A per-user
// directory under $topdir must belong to the effective user: one made by
// somebody else could let them read what is trashed.
//
// A name is reserved by creating its .trashinfo exclusively, and only then is
// the item renamed into files/ without replacing anything. Two processes
// trashing items of one name therefore never collide, and an info file never
// describes anything but its own item.
//
// Stateless functions; any thread. They block on the file system and throw
// ProjectError (storage failures in the "<operation>: <text> [<errno>]" form).

#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <ctime>
#include <string>
#include <string_view>

namespace zorvik::FreedesktopTrash {

// The pinned files/ directory of the trash that receives items of the pinned
// `folder`, created as described above when missing. Failures: storage
// "Open system trash directory", "Create system trash directory", "Sync
// operation directory", storage "System trash is unavailable on the source
// volume" (the folder's mount is not in the mount table, or no trash directory
// there may be used), and the errors of pinning the data home.
PinnedFileDirectory filesDirectory(const PinnedFileDirectory& folder);

// Moves the entry `name` of `parent` into the trash whose files/ is `files`,
// recording `originalPath` as where it came from, and returns its name in
// files/: `name`, else "<name>.2", "<name>.3", ... when that name is taken in
// info/ or files/. The .trashinfo file is written and synced before the move;
// if the move fails, that file (and only if it is still ours) is removed. On
// success info/ and files/ are synced (the caller syncs `parent`).
// A submission killed between its info file and the move leaves that file
// without an item; the next submission of the same item from the same place
// removes it and takes the name again, when it provably is such a leftover:
// a regular file of this user, no item of its name in files/, and either
// empty or a beginning of the text this submission writes (any date). Any
// other info file is never touched.
// Failures: conflict "Trash submission directory changed" (files/ is no
// longer in its trash directory); storage "Open system trash directory",
// "Reserve system trash name", "Write system trash information", "Move into
// system trash", "Sync operation directory".
std::string submit(const PinnedFileDirectory& parent, const std::string& name,
                   const std::string& originalPath, const PinnedFileDirectory& files);

// Takes out of the trash whose files/ is `files` a directory item that was
// emptied again, and then its info file, so that the Trash no longer lists
// it. The item is files/<name>, <name> the last component of
// `item.lastKnownPath`, which must be `originalName` or "<originalName>.<n>"
// (the names submit() gives). It is removed only when it is a directory of
// this user with mode 0700 on the mount of files/, with the inode and birth
// time `item` records, and empty (the system refuses to remove a directory
// that holds anything): an item the user put something into, or any other
// entry of that name, is left, and its info file with it. Then, and also
// when files/<name> is already gone, info/<name>.trashinfo is removed when it
// is a regular file of this user with one link that describes an item named
// `originalName` ("Path=" ending in "/<originalName>", percent-encoded).
// Directory first, info file second: a run stopped between the two leaves an
// info file without its item, which the next run removes. Nothing else is
// ever removed; repeating the call changes nothing. Failures: storage
// "Remove emptied trash item", "Remove system trash information", "Sync
// operation directory", "Open system trash directory".
void removeEmptied(const PinnedFileDirectory& files, const SourceReference& item,
                   const std::string& originalName);

// The .trashinfo text for an item that was at `originalPath` and was
// trashed at `deletion` (as local time).
std::string trashInfo(std::string_view originalPath, std::time_t deletion);

// The path with every byte outside A-Z a-z 0-9 "-._~/" written as "%XX"
// (upper-case hexadecimal): bytes that are not UTF-8 survive unchanged.
std::string percentEncoded(std::string_view path);

} // namespace zorvik::FreedesktopTrash
