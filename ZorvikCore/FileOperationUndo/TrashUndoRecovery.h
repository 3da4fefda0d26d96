#pragma once

#include "ZorvikCore/FileOperationUndo/RestorationUndoMemberInventory.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoTransferInventory.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"

#include <vector>

// The inventories of the undo of a completed trash operation
// (RestorationUndoRecovery chooses them and gives the contract they share:
// stateless, blocking, never changing a file). A member lies in its slot or
// inside its private packet (next to its slot or in the system Trash of its
// volume); a trash undo always renames a member straight out of its packet
// into its slot: it never copies and owns no output. A saved original folder
// is accepted only as the same directory across a remount: conflict "Trash
// undo directory lacks birth identity" or "Trash undo directory changed".
// Both functions require `inverse` to undo exactly `forward` (invalid "Trash
// inverse target changed").
namespace zorvik::TrashUndoRecovery {

// Before binding: one entry per member of `forward`, in plan order: the
// original back in its slot (its packet no longer holding it), to be restored
// from its packet, or untouched. `inverse` must be unstarted (invalid
// "Initial trash undo inventory requires an unstarted inverse"). Missing
// "Trash was emptied or its saved packet is missing; the original cannot be
// restored"; conflict "Original location is occupied: <path of the slot>"
// when another file sits in the slot while the packet still holds the
// member, "Trash packet left its original volume", "Original and
// trash packet both contain a member; preserving both"; the packet's own
// membership refusals (VerifiedFileIO::requireOnlyMember).
std::vector<RestorationUndoMemberInventory>
initialInventory(const FileOperationRecord& forward, const FileOperationRecord& inverse,
                 const VerifiedFileIO::Cancelled& cancelled);

// While restoring: one entry per checkpoint of the bound undo `inverse`, in
// order: restored (the original proven back in its slot), pending (the member
// proven in its packet; never a temporary) or untouched.
std::vector<RestorationUndoTransferInventory> transfers(const FileOperationRecord& forward,
                                                        const FileOperationRecord& inverse,
                                                        const VerifiedFileIO::Cancelled& cancelled);

} // namespace zorvik::TrashUndoRecovery
