#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/OutputReference.h"
#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"
#include "ZorvikCore/Scheduling/FileTreeScope.h"

#include <optional>
#include <vector>

// The directory trees a file operation or an undo may change, captured
// before it runs so that the scheduler can hold them in write mode for the
// whole run. Stateless and reentrant; blocks on the file system (one source
// check, one capture per folder): run it off the main thread, at utility
// priority.
namespace zorvik::FileOperationTreeAdmission {

// The reduced scopes (FileTreeScope::reduced) of:
// - nothing at all for a mark-only operation;
// - the source folder; the output folder (with its names still to be made)
//   when `output` is given, else all() for a copy or move;
// - for `record` and then `forward` (the operation an undo reverses): the
//   prepared output folder and, per checkpoint, its source, destination and
//   trash folders and its undo cleanup folder;
// - all() for a forward trash operation none of whose members reached the
//   Trash yet (where the Trash is is not known before);
// - the current folder of each of `members` that the plan names, looked for
//   below the source folder's current place when the source moved since.
// Every folder that cannot be captured counts as all(). Never throws.
std::vector<FileTreeScope> capture(const FileOperationRecord& record,
                                   const std::optional<FileOperationRecord>& forward,
                                   const std::vector<PhotoAssetMember>& members,
                                   const std::optional<OutputReference>& output);

} // namespace zorvik::FileOperationTreeAdmission
