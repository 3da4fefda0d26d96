#pragma once

#include "ZorvikCore/FileOperationUndo/CopyUndoMemberInventory.h"
#include "ZorvikCore/FileOperationUndo/CopyUndoSourceProjection.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"

#include <cstddef>
#include <vector>

// What the undo of a copy may remove, decided from the journal and from what
// is on disk now, and how the member rows point back at their sources once
// the outputs are gone. Every answer is a fact proven now (the file's version
// and its SHA-256 read in full) or a refusal; an output the user changed,
// moved away or deleted since the copy is reported `Kept` (the undo leaves
// whatever lies there and ends), and the copy's own temporary files that do
// not prove are refused with a conflict ending in "preserving it".
//
// Stateless functions that only read, pin and prove: they never change a
// file. They block on the file system (every reported file is re-read in
// full), so callers run them on blocking worker lanes; any thread, any number
// at once. Errors: ProjectError, and CancellationError when `cancelled`
// answers true (asked before each member and between 1 MiB blocks).
namespace zorvik::CopyUndoRecovery {

// One entry per member of the forward plan, in plan order: what the copy
// left (unbound members of `inverse`) or what this undo bound and since did
// (bound members). Throws invalid "Copy undo does not identify its frozen
// forward operation" when `inverse` is not an undo of the forward copy with
// the very same plan; the validation errors of both records; the refusals of
// the member inventories (see CopyUndoRecovery.cpp).
std::vector<CopyUndoMemberInventory> inventory(const FileOperationRecord& forward,
                                               const FileOperationRecord& inverse,
                                               const VerifiedFileIO::Cancelled& cancelled);

// `record` with each bound member's output folder, proven output version
// (and held version) and holder identifier re-read from disk: after a
// remount the device numbers change while the folders and files stay the
// same objects. Digests, names, phases and birth times never change. Throws
// invalid "Changed undo inventory" (lengths differ), conflict "Undo directory
// lacks a saved birth identity", "Undo directory was replaced", "Source
// holding directory was replaced", and the file access errors.
FileOperationRecord rebase(const FileOperationRecord& record,
                           const std::vector<CopyUndoMemberInventory>& inventory);

// The output of member `index` as the forward copy (or the move that copied)
// left it: `output`, `untouched`, or `kept` when the user changed it since; `untouched` for an
// output a move took over (the earlier copy's). Invalid "Output cleanup requires a copied forward
// member" for an index outside the plan or a forward operation that neither copied nor took over.
CopyUndoMemberInventory copiedOutput(const FileOperationRecord& forward, std::size_t index,
                                     const VerifiedFileIO::Cancelled& cancelled);

// Whether a file of the copied source's size is under the member's source
// name in its saved source folder: a look without reading, before a copy is
// moved into its holder. Whether its bytes are still the photo's is proven
// once, at the removal (HeldRemoval). Never fails: a folder or file that
// cannot be looked at is not there.
bool sourcePresent(const FileOperationRecord& forward, std::size_t index);

// For every member whose source file is still provably the one that was
// copied, in plan order: where its row points now. A member whose row, source
// folder or source file changed, moved or vanished since the copy is left
// out. Throws missing "Verified original directory became unavailable", the
// folder refusals for a saved folder with a birth time, proof failures.
std::vector<CopyUndoSourceProjection>
sourceProjections(const FileOperationRecord& forward, const std::vector<PhotoAssetMember>& members,
                  const VerifiedFileIO::Cancelled& cancelled);

// Opens this undo's holding folder of `member` in the pinned output folder by
// name and accepts it only as the journaled holder: the identifier
// `resourceID`, or the same object across a remount, and, when `born` is
// given, that birth time. Conflict "Source holding directory was replaced";
// VerifiedFileIO::holding's errors.
PinnedSourceHolding journaledHolder(const PinnedFileDirectory& output, const OperationID& undo,
                                    const MemberID& member, const std::string& resourceID,
                                    const std::optional<std::int64_t>& born);

// Whether `name` in `directory` is an empty temporary file exactly as its
// exclusive creation leaves it: regular (not followed through a link), 0
// bytes, one link, the effective user's, mode 0600. A crash between the
// creation and the checkpoint recording it leaves such a file, which holds
// nothing of the user's. Never fails (an entry that cannot be read is not
// one).
bool isFreshStaging(const PinnedFileDirectory& directory, const std::string& name);

} // namespace zorvik::CopyUndoRecovery
