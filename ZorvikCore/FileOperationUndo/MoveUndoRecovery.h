#pragma once

#include "ZorvikCore/FileOperationUndo/CopyUndoMemberInventory.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoMemberInventory.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoTransferInventory.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"

#include <optional>
#include <vector>

// The inventories of the undo of a completed move (RestorationUndoRecovery
// chooses them and gives the contract they share: stateless, blocking,
// never changing a file). A saved folder is accepted only as the same
// directory across a remount (volume, inode and birth time): conflict "Move
// undo directory lacks its saved birth identity" or "Move undo directory was
// replaced".
namespace zorvik::MoveUndoRecovery {

// Before binding: one entry per member of `forward` (the forward move as the
// authorization gives it), in plan order: the original still in its slot,
// to be restored from the forward's holder or its moved output, or untouched.
// `inverse` must be an unstarted undo of exactly that move (invalid "Move
// preflight requires its frozen forward target and an unstarted inverse").
std::vector<RestorationUndoMemberInventory>
initialInventory(const FileOperationRecord& forward, const FileOperationRecord& inverse,
                 const VerifiedFileIO::Cancelled& cancelled);

// While restoring: one entry per checkpoint of the bound undo `inverse`, in
// order: restored (the original proven back with the bound version and
// digest), pending (the restore source proven, with this undo's own restore
// temporary when one exists) or untouched. An empty restore temporary that a
// crash left before its checkpoint (CopyUndoRecovery::isFreshStaging) of a
// copy restore not started yet reads as no temporary; any other unlogged
// temporary is refused and kept.
std::vector<RestorationUndoTransferInventory> transfers(const FileOperationRecord& forward,
                                                        const FileOperationRecord& inverse,
                                                        const VerifiedFileIO::Cancelled& cancelled);

// What the undo `inverse` still has to remove: per checkpoint, absent when it
// owns no output, else the owned output in place, held in this undo's holder,
// or already removed.
std::vector<std::optional<CopyUndoMemberInventory>>
cleanups(const FileOperationRecord& inverse, const VerifiedFileIO::Cancelled& cancelled);

} // namespace zorvik::MoveUndoRecovery
