#pragma once

// The few file-system calls the legacy import makes, on Linux. Private to
// ZorvikCore/LegacyImport. Every function blocks on the file system, keeps no
// state and may be called from any thread; failures throw SystemCallError
// ("<context>: <system text> [<errno>]"), whose text is what the import
// records for them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::legacyFiles {

// One entry of a folder listing with the file-type flags read along with it.
struct ListedEntry {
    std::string name;
    // "<folder>/<name>".
    std::string path;
    bool regularFile = false;
    bool symbolicLink = false;
    // Set when the type could not be read (the listing gave none and
    // fstatat failed); the two flags are meaningless then.
    std::optional<std::string> typeError;
};

// The entries of `folder` (hidden ones included, "." and ".." left out), in
// the order readdir returns them, with their types from d_type, or from
// fstatat(AT_SYMLINK_NOFOLLOW) when the file system leaves d_type unknown.
// When `withTypes` is false no type is read. Absent when nothing exists at
// `folder`; any other failure to open or read it is thrown.
std::optional<std::vector<ListedEntry>> list(const std::string& folder, bool withTypes);

// Whether anything (a dangling symbolic link included) exists at `path`,
// without following a final link. A missing parent counts as nothing; other
// failures are thrown.
bool exists(const std::string& path);

enum class ItemType { none, regularFile, directory, symbolicLink, other };
// The type of the item at `path` without following a final link; `none`
// when nothing exists there.
ItemType itemType(const std::string& path);

// mkdir of `folder` and every missing parent (mode 0755 before the umask);
// an existing folder is fine, an existing non-folder fails with EEXIST.
void createFolders(const std::string& folder);

// The whole content of the regular file at `path`, opened without following
// a final link.
std::string readFile(const std::string& path);

// Replaces `folder/name` with `bytes` so that a crash leaves either the old
// state or the complete new file: a temporary file in the same folder is
// written and synced, renamed over the name, and the folder synced. The
// temporary file is removed when any step fails.
void writeAtomically(const std::string& folder, const std::string& name, std::string_view bytes);

// Whether `entryName` is the temporary file writeAtomically(..., name, ...)
// makes: "." + name + "." + an upper-case UUID + ".tmp". A run killed while
// writing leaves one behind. Pure.
bool isAtomicWriteLeftover(std::string_view entryName, std::string_view name);

// unlinkat of one file.
void removeFile(const std::string& path);

// renameat2(RENAME_NOREPLACE) of `folder/from` to `folder/to`, then a sync of
// the folder; fails with EEXIST when anything is at `to`.
void moveWithoutReplacing(const std::string& folder, const std::string& from,
                          const std::string& to);

} // namespace zorvik::legacyFiles
