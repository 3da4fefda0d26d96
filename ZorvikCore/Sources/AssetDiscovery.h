#pragma once

#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"
#include "ZorvikCore/Sources/DiscoveryResult.h"
#include "ZorvikCore/Sources/FolderPhotoNames.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Finds the photo files below a source folder and pairs them into photos.
// Stateless; every function blocks on the file system (except version) and
// may be called from any thread.
namespace zorvik::AssetDiscovery {

// Walks `root` and returns AssetGrouping::group of every RAW (arw, nef, cr2,
// cr3), JPEG (jpg, jpeg) and XMP sidecar file below it, extensions in any
// letter case, with what the walk had to leave out.
//
// - The root is standardised and its symbolic links resolved first; relative
//   and current paths are measured from that resolved folder.
// - The walk never follows a symbolic link (to a file or a folder), visits
//   hidden entries, and does not enter a folder named like a private Trash
//   packet ("Zorvik Trash <uuid>-<uuid>") or an excluded folder.
// - `excludedDirectories` are compared after standardising, resolving links,
//   NFC and (unless `caseSensitive`) lower-casing, as is every entry path; an
//   entry equal to or below an excluded path is left out. Entries that are not
//   absolute paths (an unset destination is empty) exclude nothing.
// - `cancelled` is called once before the walk and once per entry, after the
//   entry was listed and before it is inspected, on the calling thread; when
//   it answers true, CancellationError is thrown. An empty function never
//   cancels.
//
// One bad entry does not make a whole source unusable. Left out, each with
// an issue in the result (see DiscoveryResult), and nothing renamed or
// touched:
// - a photo file or a folder whose name is not valid UTF-8 (it could be
//   stored only with its bytes replaced, naming no file);
// - a subfolder that cannot be opened for lack of permission (EACCES, EPERM;
//   for example a root-owned lost+found), also listed in unreadFolders.
// Skipped without an issue, as if never listed: an entry that disappeared
// between listing and inspection or opening (ENOENT).
//
// Failures (nothing found so far is returned; there is no partial result):
// CancellationError; ProjectError::invalid "Source folder path is not valid
// UTF-8: <root>" (bad bytes as \xhh); ProjectError::storage with the system
// call's text when the root cannot be inspected, a photo file (or an entry
// whose type the listing does not give) cannot be inspected, or a folder below
// it cannot be opened or read for any other reason (the walk stops at the
// first such error); ProjectError::missing
// "Source folder is not readable: <root>" when the root is not a directory or
// not readable by this process; ProjectError::storage "Cannot enumerate
// source folder: <root>" when the root cannot be opened for listing;
// ProjectError::invalid "File timestamp overflow"; the grouping's
// ProjectError::invalid.
DiscoveryResult discover(const std::string& root,
                         const std::vector<std::string>& excludedDirectories, bool caseSensitive,
                         const std::function<bool()>& cancelled = {});

// What discoverNamed() looked at: the photos it found and the files whose
// state it now knows.
struct NamedDiscovery {
    // The photos of the files looked at, as discover() groups them (every
    // file of each photo is among them), with what was left out.
    DiscoveryResult result;
    // The absolute paths (in `result`'s spelling) of the named photo files
    // and of every file that pairs with one of them, present or not: a
    // stored member at one of these paths that `result` does not hold is no
    // longer in the folder.
    std::vector<std::string> lookedAt;
};

// A look at only the entries `names` of `root` itself (as a folder watch
// names them), for a change that touched those alone: the photos whose
// pairing key is that of a named RAW, JPEG or sidecar file, with every file
// of `root` that pairs with them. The files pairing with a name are those
// `known` holds (the folder is not listed), each inspected; `known` learns
// what the look saw of the named entries and of those it held, and of each
// entry `rechecked` (entries that may have come or gone unnamed, such as
// the program's own moves: inspected for `known` alone). What discover()
// would find for those photos, for as many inspections as they have files,
// however large the folder. Letter case is compared as `known` compares it.
//
// Absent when the names cannot say what changed below the root: a named
// entry is a folder (other than a private Trash packet, which discover()
// never enters), or it is gone and its name is not a photo's (it may have
// been a folder); the root is excluded itself. The whole folder is walked
// then. A name that is not a single component is ignored.
//
// Failures: those of discover() for the root and a photo file's inspection.
std::optional<NamedDiscovery> discoverNamed(const std::string& root,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>& rechecked,
                                            const std::vector<std::string>& excludedDirectories,
                                            FolderPhotoNames& known,
                                            const std::function<bool()>& cancelled = {});

// The version of the regular file at `path`, without following a symbolic
// link. Throws ProjectError::storage "Cannot inspect regular file: <path>" when
// it cannot be inspected or is not a regular file, and the failures of
// version().
SourceVersion fileVersion(const std::string& path);

// The version a status record describes: byte count, modification and birth
// times in nanoseconds since 1970, resource identifier "<device>:<inode>". The
// birth time is absent when the file system did not report one. No system
// call. Throws ProjectError::storage "File operation requires a regular file"
// for anything but a regular file (or a size past the signed 64-bit range), and
// ProjectError::invalid "File timestamp overflow" when a time in nanoseconds
// does not fit in signed 64 bits.
SourceVersion version(const FileStatus& status);

} // namespace zorvik::AssetDiscovery
