#pragma once

#include "ZorvikCore/FileOperationUndo/CopyUndoMemberInventory.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoMemberInventory.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoTransferInventory.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What an interrupted undo of a `move` or `trash` works out again from the
// file system. Stateless functions: they change no file and no record, keep
// no state, and may be called from any thread. They block on the file system
// (folder checks): call them off the main thread and off every strand.
//
// The inventories below are those of MoveUndoRecovery and TrashUndoRecovery,
// chosen by the forward operation's action; both only pin, inspect and prove
// (every reported file is read in full) and answer where each original and
// output lies now, proven from the journal and the disk; the undo's executor
// acts only on what they prove. Their errors:
// ProjectError (a file that is no longer what the journal proves is a
// conflict ending in "preserving it", "preserving them" or "preserving
// both"), CancellationError when `cancelled` answers true (asked before each
// member, while a folder is searched and between 1 MiB blocks), and invalid
// "Unsupported restoration target" when `forward` is neither a move nor a
// trash operation.
namespace zorvik::RestorationUndoRecovery {

// Before binding: one entry per member of `forward`, in plan order: the
// original back in its slot, to be restored, or untouched. `inverse` must be
// an unstarted undo of exactly `forward`.
std::vector<RestorationUndoMemberInventory>
initialInventory(const FileOperationRecord& forward, const FileOperationRecord& inverse,
                 const VerifiedFileIO::Cancelled& cancelled);

// While restoring: one entry per checkpoint of the bound undo `inverse`, in
// order: restored, pending (with the restore source proven), untouched, or
// changed (put back, then edited or replaced by the user since).
std::vector<RestorationUndoTransferInventory> transfers(const FileOperationRecord& forward,
                                                        const FileOperationRecord& inverse,
                                                        const VerifiedFileIO::Cancelled& cancelled);

// The current absolute path of `name` inside the saved folder `directory`:
// SourceLocator::check of the folder, and when it is available with a
// resolved path, that path with `name` appended as one component (no trailing
// separator). Throws ProjectError::missing with the check's message when the
// folder is not available now, and ProjectError::invalid "Invalid file
// operation component" for a name that is not one component (empty, "." or
// "..", or holding "/" or NUL), before looking at the folder.
std::string path(const SourceReference& directory, const std::string& name);

// The name of the restore temporary of member `index` of the undo `record`:
// ".zorvik-<undo operation>-<member>.restore.partial". Invalid "Restoration
// undo member is outside its record" for an index past the checkpoints.
std::string stagingName(const FileOperationRecord& record, std::size_t index);

// Per checkpoint of the undo `record`, the owned output still to remove after
// every original is back, or nothing: a move undo asks MoveUndoRecovery; a
// trash undo owns no output (one absent entry per checkpoint, after asking
// `cancelled` once). The record's validation errors; invalid "Unsupported
// restoration cleanup" for any other action; CancellationError.
std::vector<std::optional<CopyUndoMemberInventory>>
cleanups(const FileOperationRecord& record, const VerifiedFileIO::Cancelled& cancelled);

// `record` with each bound member's evidence re-expressed in what the
// inventories just proved: its folders re-identified (after a remount or a
// renamed parent), the versions of the file being restored, of the restore
// temporary and of the restored original, the output path that named the
// original, and the cleanup's folder, output version and holder identifier.
// Unbound and untouched members are copied as they are; an unchanged input
// gives an equal record. A restored rename whose former source folder is not
// available now keeps that folder as saved. Conflict "Restore directory lacks
// its saved birth identity", "Restore directory was replaced", "Source holding
// directory was replaced"; invalid "Restoration undo inventory is shorter than
// its record" when an inventory lacks an entry a bound member needs; the
// errors of pinning and referencing folders and of opening the holder.
FileOperationRecord rebase(const FileOperationRecord& record,
                           const std::vector<RestorationUndoTransferInventory>& transfers,
                           const std::vector<std::optional<CopyUndoMemberInventory>>& cleanups);

} // namespace zorvik::RestorationUndoRecovery
