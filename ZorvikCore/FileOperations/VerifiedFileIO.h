#pragma once

// Verified file access: every act of the file operations and their undo on
// the user's files. A file is never addressed by an absolute path: the folder
// that holds it is pinned first (an open directory descriptor whose identity
// was checked), then files are named relative to it by single components that
// cannot climb out. Creation is exclusive, commits are renames that never
// replace anything (renameat2 RENAME_NOREPLACE, with no fallback), and a file
// is removed only right after a fresh SHA-256 proof.
//
// Stateless functions: none keeps state (beyond the ProvenContents a caller
// hands in), takes a lock or changes the process's working directory; any
// number of threads may call them at once. Every one blocks on system calls,
// so callers run them on blocking worker lanes.
//
// Errors: every function throws ProjectError and nothing else, except that
// those taking `cancelled` throw CancellationError when it answers true. A
// failed system call is ProjectError::storage "<operation text>: <system
// text> [<errno>]", the operation texts being fixed per call site (listed
// below). No function leaves a descriptor open when it fails, removes or
// truncates a file on failure, or removes anything but a proven "held" file.
//
// Component rule: every name given to these functions relative to a pinned
// directory must be non-empty, not "." or "..", and free of "/" and NUL, else
// ProjectError::invalid "Invalid file operation component" before any system
// call.

#include "ZorvikCore/FileOperations/FileContentProof.h"
#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"
#include "ZorvikCore/FileOperations/PinnedOperationFile.h"
#include "ZorvikCore/FileOperations/PinnedSourceHolding.h"
#include "ZorvikCore/FileOperations/ProvenContents.h"
#include "ZorvikCore/Foundation/ProjectError.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::VerifiedFileIO {

// Asked before every chunk of file contents (never during a system call);
// true throws CancellationError. An empty function never cancels.
using Cancelled = std::function<bool()>;

// A file that changed under its proof (its version differs when the read
// starts or ends, or it ended early): the file as it is now was never
// proven, and a caller that leaves a changed file to the user tells it
// apart from other conflicts by this type.
class ChangedDuringProof : public ProjectError {
public:
    explicit ChangedDuringProof(std::string message)
        : ProjectError(Kind::conflict, std::move(message)) {}
};

// Every read, hash, compare and write loop works in chunks of this size.
inline constexpr std::size_t chunkSize = 1 << 20;

// ---------------------------------------------------------------------------
// Pinned directories

// The saved folder, pinned and verified. SourceLocator::check must find it
// available (else ProjectError::missing with the check's message, or "Saved
// directory is unavailable"); it is then pinned at its real path with
// directory() (whose errors pass through) and must have the reference's
// volume UUID, inode (directoryID) and, when the reference records one, birth
// time. A reference without volumeID or directoryID never matches. Mismatch:
// ProjectError::conflict "Saved directory changed while opening it".
PinnedFileDirectory pinnedDirectory(const SourceReference& reference);

// A fresh SourceReference of the pinned directory: SourceLocator::capture of
// its current path, accepted only when the capture has the pinned volume,
// inode and birth time (both absent counts as equal). Else
// ProjectError::conflict "Directory changed while saving its reference".
// Errors of path() and of the capture pass through.
SourceReference reference(const PinnedFileDirectory& directory);

// Pins an absolute path, opening every component with O_NOFOLLOW (so a
// symbolic link anywhere on the path fails) and, when `create` is true,
// creating missing components with `mode` and syncing the parent after each.
// Doubled and trailing slashes are ignored; "/" pins the root.
// - not absolute, or holding NUL: invalid "Invalid directory path";
// - a "." or ".." piece: invalid "Invalid file operation component" (never
//   resolved);
// - storage "Open root directory", "Open directory component <component>",
//   "Create output directory", "Sync operation directory", "Inspect
//   directory".
// A middle component the user may search but not list is passed with an
// O_PATH descriptor; the last one must be readable. Directories created before
// a later failure stay (empty; a later walk opens them).
PinnedFileDirectory directory(const std::string& path, bool create, std::uint16_t mode);

// The directory at an absolute path in which no component is a symbolic
// link, "." or "..", pinned as directory(path, false, ...) would; nothing
// when the path is not such a path or cannot be opened so (a link on the
// way, a missing or unreadable folder): callers that resolve links
// themselves then do. Storage "Inspect directory" when the opened directory
// cannot be inspected.
std::optional<PinnedFileDirectory> directoryWithoutLinks(const std::string& path);

// The directory below `directory` reached through `components` (single names;
// one holding "/" is refused, not split), on a descriptor of its own; an empty
// list pins `directory` again. `directory` stays open and unchanged. Errors as
// directory(), and storage "Duplicate pinned directory". The file-operation
// engine creates missing output folders with create true and mode 0755.
PinnedFileDirectory subdirectory(const PinnedFileDirectory& directory,
                                 const std::vector<std::string>& components, bool create,
                                 std::uint16_t mode);

// Where the pinned directory is now (read from /proc/self/fd). Storage
// "Resolve pinned directory path" when the kernel cannot say (the directory
// was removed, or its path is longer than 4,095 bytes); conflict "Pinned
// directory now has an unsupported path encoding" when the path is not UTF-8.
std::string path(const PinnedFileDirectory& directory);

// The UUID of the volume holding it (currentVolumeIdentity()). Storage "Read
// pinned volume identity" when it cannot be read.
UUID volumeID(const PinnedFileDirectory& directory);

// Bytes available to the user on its volume (f_bavail * f_frsize). Storage
// "Read pinned volume capacity"; invalid "Volume capacity overflow" when the
// product does not fit in signed 64 bits.
std::int64_t availableBytes(const PinnedFileDirectory& directory);

// ---------------------------------------------------------------------------
// Files, proofs, copies and exclusive renames

// The version of the regular file `name` (a link is described, not
// followed), or absent when there is no entry of that name. Storage "Inspect
// operation path"; a directory, link or other non-regular entry fails with
// storage "File operation requires a regular file"; invalid "File timestamp
// overflow".
std::optional<SourceVersion> inspect(const PinnedFileDirectory& directory, const std::string& name);

// The open file's current version. Storage "Inspect pinned file", and the
// failures of AssetDiscovery::version.
SourceVersion version(const PinnedOperationFile& file);

// Opens `name` read-only (never through a link; a FIFO does not block the
// open) only when it is exactly `expected` in size, modification time,
// resource identifier and birth time. Storage "Open source file" (a
// FileOperationStop of kind sourceFileAway when the name is gone); conflict
// "Source file identity or version changed" (of kind sourceChanged).
PinnedOperationFile readFile(const PinnedFileDirectory& directory, const std::string& name,
                             const SourceVersion& expected);

// SHA-256 of exactly expected.byteCount bytes, the file being `expected`
// before and after the reading. Conflict "File version changed before
// verification", "File ended during verification", "File changed during
// verification"; storage "Read operation bytes". An empty file is hashed
// without reading or asking `cancelled`.
//
// With `proven`: when `recall` is true and `proven` holds a digest for the
// file's status (change time included), that is the answer, without reading;
// a reading whose status stayed the same throughout and was settled is kept
// there.
FileContentProof proof(const PinnedOperationFile& file, const SourceVersion& expected,
                       const Cancelled& cancelled = {}, ProvenContents* proven = nullptr,
                       bool recall = true);

// Succeeds only when the staging file is a byte-for-byte prefix of the source
// and the source still proves to `sourceSHA256`; both versions must hold
// throughout. Nothing is written. Conflict "Partial copy has no verified
// source" (staging is the source, is longer, or the source's digest differs),
// "Interrupted copy prefix changed", "Recovery inputs changed during
// verification"; the failures of proof(); storage "Read operation bytes".
void verifyPrefix(const PinnedOperationFile& staging, const PinnedOperationFile& source,
                  const SourceVersion& sourceVersion, const std::string& sourceSHA256,
                  const Cancelled& cancelled = {});

// Creates `name` exclusively (mode 0600; any existing entry, a link included,
// fails with EEXIST) and syncs the directory before returning it. Storage
// "Create exclusive staging file", "Sync operation directory" (the empty file
// then stays).
PinnedOperationFile createStaging(const PinnedFileDirectory& directory, const std::string& name);

// Reopens an existing staging file for writing (never through a link) after
// an interruption, only when it has the journaled resource identifier. Storage
// "Open logged staging file"; conflict "Staging file was replaced".
PinnedOperationFile recoverStaging(const PinnedFileDirectory& directory, const std::string& name,
                                   const std::string& resourceID);
// The same with expected.resourceID, also requiring the journaled birth time
// when one is given (conflict "Staging creation identity changed"). Size and
// modification time are not compared: a staging file grows while written.
PinnedOperationFile recoverStaging(const PinnedFileDirectory& directory, const std::string& name,
                                   const SourceVersion& expected);

// Copies the source into the staging file and returns the proof of the
// finished staging file. Whatever the staging file already holds is an
// earlier run's prefix: it is read and compared with the source, never
// rewritten, and only the rest is written. The source is read once and hashed
// as it is copied; the staging file is synced and, without `proven`, proven
// again by reading it at the end. Conflict "Source is no longer the
// authorized file", "Invalid owned staging file", "Source ended during copy",
// "Owned temporary copy was modified; preserving it", "Staging file changed
// during prefix verification", "Source content changed during copy" (a
// FileOperationStop of kind sourceChanged), "Copied
// byte count changed", "Copied content verification failed"; storage "Read
// operation bytes", "Write operation bytes", "Sync staging contents". The
// staging file is never truncated or removed.
//
// With `proven`, the staging file's proof is the copy's own: every byte of it
// was written from, or compared with, the source bytes whose digest matched,
// so it is not read back; the proof is kept in `proven` for its status after
// the sync (waiting about a clock tick at most for a large file, so that its
// status settles). A source whose present status `proven` holds is not
// hashed again; a change of that status while it is copied is "Source content
// changed during copy", and a digest there other than `expectedSHA256`
// "Source is no longer the authorized file". For a staging file that is
// committed by renameExclusive, whose proof after the rename reads every
// byte again.
//
// With `keepSourceAttributes`, the staging file gets the source's access and
// modification times after its last byte and before it is synced and proven,
// and its permission bits when they let the owner read and write, so the
// returned version (read back: some file systems round times) is what the
// output keeps. Storage "Keep source times" when the times cannot be set; a
// mode the file system refuses is left as it was.
// REQUIRES: the staging file was made by createStaging or recoverStaging.
FileContentProof copy(const PinnedOperationFile& source, const PinnedOperationFile& staging,
                      const SourceVersion& expectedSource, const std::string& expectedSHA256,
                      const Cancelled& cancelled = {}, bool keepSourceAttributes = false,
                      ProvenContents* proven = nullptr);

// Moves `name` from one pinned directory to `targetName` in another (or the
// same) without ever replacing an existing entry: the file is opened and
// proven against `expected` first (conflict "Rename source was modified";
// readFile's errors), moved with RENAME_NOREPLACE (storage "Commit without
// overwriting": EEXIST for any existing target, an empty folder included,
// as a FileOperationStop of kind outputOccupied;
// EXDEV across volumes, where callers copy instead), proven again at the
// target (conflict "Moved contents changed") and both directories synced,
// target first, once when `from` and `to` are the same pinned directory
// (storage "Sync operation directory"). When the proof at the
// target or a sync fails, the file is renamed back (without replacing) and
// that error is thrown. Returns the proof at the target.
//
// With `proven`, the proof before the rename may be answered from it (see
// proof()); the proof at the target always reads every byte, after waiting
// about a clock tick at most for a large file so that it can be kept in
// `proven`.
FileContentProof renameExclusive(const PinnedFileDirectory& from, const std::string& name,
                                 const PinnedFileDirectory& to, const std::string& targetName,
                                 const FileContentProof& expected,
                                 ProvenContents* proven = nullptr);

// ---------------------------------------------------------------------------
// Names the file operations create next to the user's files (identifiers in
// their 36-character lowercase text form)

// ".zorvik-<operation>-<member>.partial": a copy being written, mode 0600.
std::string stagingName(const OperationID& operation, const MemberID& member);
// ".zorvik-<undo operation>-<member>.restore.partial": an original being
// restored by copying, mode 0600.
std::string restoreStagingName(const OperationID& undoOperation, const MemberID& member);
// ".zorvik-<operation>-<member>.hold": the holding directory, mode 0700.
std::string holdingName(const OperationID& operation, const MemberID& member);
// "Zorvik Trash <operation>-<member>": the private trash packet, mode 0700.
std::string trashPacketName(const OperationID& operation, const MemberID& member);
// The one file inside a holding directory.
inline constexpr std::string_view heldName = "held";

// ---------------------------------------------------------------------------
// Holding directories and private trash packets

// Makes the holding directory of the operation and member (mode 0700) and
// syncs its parent. Never adopts an existing entry: storage "Create exclusive
// source holding directory" (EEXIST included), "Sync operation directory";
// the opening checks of recoverHolding.
PinnedSourceHolding createHolding(const PinnedFileDirectory& directory,
                                  const OperationID& operation, const MemberID& member);

// Opens the holding directory or packet `holdingName` in `directory` (no
// link followed, a directory only) and checks that it is private to this
// user; with `resourceID`, it must also be that one. Storage "Open source
// holding directory" (a missing entry or a link in its place included);
// conflict "Source holder ownership changed" (not the effective user's, group
// or other bits set, or its status unreadable), "Source holding directory was
// replaced" (another resource identifier).
PinnedSourceHolding holding(const PinnedFileDirectory& directory, const std::string& holdingName,
                            const std::optional<std::string>& resourceID);
// The same, or absent when nothing has the name `holdingName` in `directory`
// (an empty holder removed once its operation ended).
std::optional<PinnedSourceHolding> holdingIfPresent(const PinnedFileDirectory& directory,
                                                    const std::string& holdingName);

// Reopens the holding directory after an interruption, only when it is still
// the one the journal saved. Storage "Open source holding directory" (a link
// in its place included); conflict "Source holder ownership changed" (not the
// effective user's, or group or other bits set), "Source holding directory was
// replaced" (another resource identifier).
PinnedSourceHolding recoverHolding(const PinnedFileDirectory& directory,
                                   const OperationID& operation, const MemberID& member,
                                   const std::string& resourceID);

// renameExclusive of `name` into the holding as "held", with its proofs,
// messages and move-back; the holding is synced first. Returns the proof at
// "held".
FileContentProof holdForRemoval(const PinnedFileDirectory& directory, const std::string& name,
                                const PinnedSourceHolding& holding,
                                const FileContentProof& expected);

// Removes "held" only after proving it again: readFile's errors, conflict
// "Held source was modified; preserving it" (digest differs), "Held source
// identity changed before removal" (the name no longer denotes the proven
// file); storage "Remove verified held source", "Sync operation directory".
// The holding directory stays, empty.
void removeHeld(const PinnedSourceHolding& holding, const FileContentProof& expected);

// As createHolding with the packet name and storage "Create exclusive trash
// packet".
PinnedSourceHolding createTrashHolding(const PinnedFileDirectory& directory,
                                       const OperationID& operation, const MemberID& member);

// The entry of `directory` with the saved identity's inode (the text after
// its last colon; the device part is not compared) and birth time, whatever
// its name now is: a packet the system Trash renamed is found again. Absent
// when there is none. An entry of that inode is opened with recoverHolding's
// checks, whose errors end the search. Invalid "Invalid saved packet
// identity"; storage "Duplicate trash directory", "Enumerate saved trash
// directory", "Read trash directory entry". `cancelled` is asked before every
// entry.
std::optional<PinnedSourceHolding> findHolding(const PinnedFileDirectory& directory,
                                               const std::string& resourceID,
                                               std::int64_t createdNanoseconds,
                                               const Cancelled& cancelled = {});

// Returns only when the packet holds exactly one entry, named `name`. Conflict
// "Private trash packet contains an unowned member", "Private trash packet is
// empty or inaccessible"; storage "Duplicate private packet", "Inspect private
// packet contents".
void requireOnlyMember(const PinnedFileDirectory& packet, const std::string& name);

// Removes the packet of the operation and member from `directory` when it is
// exactly what createTrashHolding left there, empty: a directory (no link
// followed) owned by the effective user with mode 0700 and nothing inside.
// Anything else at that name, or nothing, is left alone. Returns whether it
// removed the packet; storage "Remove empty trash packet" and "Sync operation
// directory" when the system refuses otherwise.
bool removeEmptyTrashPacket(const PinnedFileDirectory& directory, const OperationID& operation,
                            const MemberID& member);

// Removes the holding directory of the operation and member from `directory`
// when it is exactly what createHolding left there once its file is gone: a
// directory (no link followed) owned by the effective user with mode 0700 and
// nothing inside. Anything else at that name, or nothing, is left alone.
// Returns whether it removed the holder; storage "Remove empty source holding
// directory" and "Sync operation directory" when the system refuses otherwise.
bool removeEmptyHolding(const PinnedFileDirectory& directory, const OperationID& operation,
                        const MemberID& member);

// Whether `name` is a trash packet's name: "Zorvik Trash " (as written),
// then two UUID texts (hex digits of either case) joined by "-". Never fails.
bool isTrashPacketName(std::string_view name);

} // namespace zorvik::VerifiedFileIO
