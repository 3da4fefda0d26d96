#pragma once

#include "ZorvikCore/FileOperations/FileContentProof.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/PinnedSourceHolding.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <cstddef>
#include <optional>

// Where the member files of a trash operation are now, found and proven from
// the disk alone: at their source, inside their private trash packet next to
// the source ("Zorvik Trash <operation>-<member>"), or inside that packet in
// the system Trash folder. A packet is known by its inode and birth time and
// the volume it is found on, never by its name (the Trash may rename it, and
// a remount changes its device number).
//
// The forward trash operation uses all four functions; the undo of a trash
// operation uses packet() and proof() to find and prove what it restores
// from. They live below the engine so that both can call them.
//
// Stateless functions that only read, pin and prove: nothing on disk is
// created, moved or removed. They block on the file system, so callers run
// them on blocking worker lanes; any thread, any number at once. Errors:
// ProjectError, the failures of VerifiedFileIO they use, and
// CancellationError when `cancelled` answers true (asked before each member of
// rebase(), before each entry while a folder is searched, and between 1 MiB
// blocks while hashing).
namespace zorvik::TrashOperationRecovery {

// The packet of member `index` (within the record's checkpoints), or absent
// when the checkpoint names none or neither its source folder nor its trash
// folder (searched in that order, each when saved) holds it. Every saved
// folder searched must open as the saved one (VerifiedFileIO::pinnedDirectory
// errors pass on, so an unavailable source folder stops the search even when
// the packet is in the Trash). Conflict "Trash packet has no creation
// evidence" (identity saved without birth time), "Trash packet volume
// changed" (found on another volume than the folder it lies in).
std::optional<PinnedSourceHolding> packet(const FileOperationRecord& record, std::size_t index,
                                          const VerifiedFileIO::Cancelled& cancelled);

// The proof of the member inside `packet`: the file named by the last
// component of the plan member's sourceHoldingPath must be the checkpoint's
// executionSourceVersion (or that version across a remount) and hash to its
// sourceSHA256. Conflict "Trash packet member changed" (no saved version or
// digest, no such file, another file), "Trash packet contents changed".
// `proven` as for VerifiedFileIO::proof.
// REQUIRES: `index` lies within the checkpoints and the plan members.
FileContentProof proof(const FileOperationRecord& record, std::size_t index,
                       const PinnedSourceHolding& packet,
                       const VerifiedFileIO::Cancelled& cancelled,
                       ProvenContents* proven = nullptr);

// Whether the packet lies directly in the trash folder `trash` (which must
// open as the saved one), on the same volume: compared by the current paths
// of both, exactly.
bool inTrash(const PinnedSourceHolding& packet, const SourceReference& trash);

// A copy of the forward trash `record` re-bound to the disk: saved source and
// trash folders replaced by their current references (when the saved one has
// a birth time), the packet's current identifier, the trashed packet's current
// reference and path, and the member's current version wherever a version
// was saved, each member's file proven in its packet or at its source. Equal
// to `record` when nothing changed. Conflict "Trash recovery directory
// changed", "Committed trash packet left the saved trash directory",
// "Original trash source was replaced", "Original trash source content
// changed"; missing "Trash was emptied or the saved packet is no longer
// available"; and the errors of packet() and proof().
FileOperationRecord rebase(const FileOperationRecord& record,
                           const VerifiedFileIO::Cancelled& cancelled);

} // namespace zorvik::TrashOperationRecovery
