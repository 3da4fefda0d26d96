#pragma once

// Small pieces the coordinator's steps share: names and facts read from a
// record, path comparisons in the form the project compares folders in, and
// the file-system checks of leftovers a crash may leave. Free functions
// without state; those that touch the file system block and run only inside
// the coordinator's blocking bodies.

#include "ZorvikCore/FileOperations/FileContentProof.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"
#include "ZorvikCore/FileOperations/PinnedOperationFile.h"
#include "ZorvikCore/FileOperations/PinnedSourceHolding.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::FileOperationSteps {

// The checkpoint's executionSourceVersion, else the plan's sourceVersion;
// missing "Unversioned source member" when neither is known.
SourceVersion sourceVersion(const FileOperationRecord& record, std::size_t index);
// The checkpoint's sourceName, else the last component of the plan's
// sourcePath.
std::string sourceName(const FileOperationRecord& record, std::size_t index);
// The name the output has in its folder: the last component of the plan's
// destinationPath (for a trash member, of its sourceHoldingPath).
std::string outputName(const FileOperationRecord& record, std::size_t index);

// When `path` lies strictly below `folder` (components compared NFC, and
// without case unless `caseSensitive`), the components of `path` below it,
// in their original bytes; absent otherwise.
std::optional<std::vector<std::string>>
componentsBelow(std::string_view path, std::string_view folder, bool caseSensitive);
// Whether the two folder paths name the same folder by that comparison.
bool samePath(std::string_view a, std::string_view b, bool caseSensitive);

// The resolved path of a saved folder joined with `name`; missing "Execution
// directory is not bound" without a folder, missing with the check's message
// when the folder is not available. Blocks (SourceLocator::check).
std::string resolvedPath(const std::optional<SourceReference>& directory, std::string_view name);

// Whether the two pinned folders are on different file systems or mounts: a
// rename works only within one mount, so a move between them must copy.
// Storage "Inspect directory" when a status cannot be read.
bool needsCopy(const PinnedFileDirectory& source, const PinnedFileDirectory& destination);

// Whether `name` in `directory` is an empty staging file exactly as
// createStaging leaves it before anything is written: a regular file (not
// followed through a link), 0 bytes, one link, owned by the effective user,
// mode 0600. Such a file, under the operation's own staging name, is what a
// crash between its creation and the checkpoint recording it leaves.
bool isFreshStaging(const PinnedFileDirectory& directory, const std::string& name);

// Whether the opened holding folder has no entries.
bool isEmptyHolding(const PinnedSourceHolding& holding);

// Creates the holding folder of the operation and member in `directory`, or
// adopts the one a crash left between its exclusive creation and the
// checkpoint recording it: only when it is exactly what creation makes
// (private to this user, empty). Anything else under that name keeps the
// refusal creation itself gives (storage "Create exclusive source holding
// directory" with EEXIST). REQUIRES: the journal records no holder for the
// member yet.
PinnedSourceHolding createOrAdoptHolding(const PinnedFileDirectory& directory,
                                         const OperationID& operation, const MemberID& member);

// The same for the private trash packet of the operation and member
// ("Create exclusive trash packet" with EEXIST for anything but an exact,
// private, empty leftover). REQUIRES: the journal records no packet for the
// member and the member was never moved into one.
PinnedSourceHolding createOrAdoptTrashPacket(const PinnedFileDirectory& directory,
                                             const OperationID& operation, const MemberID& member);

// Gives the committed output `outputName` in `output` (which must still be
// `outputVersion`) the permission bits of the source `sourceName` in
// `source` when the source is still `expectedSource`; a source no longer
// there (held or removed by an earlier run, which already did this) is
// skipped. A file system that refuses permission bits is not an error.
// Storage "Apply source permissions" for other failures.
void applySourceMode(const PinnedFileDirectory& source, const std::string& sourceName,
                     const SourceVersion& expectedSource, const PinnedFileDirectory& output,
                     const std::string& outputName, const SourceVersion& outputVersion);

// The stop of a step whose removal put a photo's bytes back under a visible
// name (HeldRemoval) because another program took a file away meanwhile:
// kind filePutBack, conflict "Another program removed a photo's file while
// its other copy was removed; its bytes were put back under its name".
FileOperationStop putBackStop();

// Opens an output `name` in `directory` that must still be `expected`, as
// VerifiedFileIO::readFile does; another file saved at the name meanwhile
// (another object, not the output edited in place) stops as outputOccupied
// "Output name is occupied: <name>": the photo itself is untouched, and
// Retry goes on once that file is moved away.
PinnedOperationFile readOutput(const PinnedFileDirectory& directory, const std::string& name,
                               const SourceVersion& expected);

} // namespace zorvik::FileOperationSteps
