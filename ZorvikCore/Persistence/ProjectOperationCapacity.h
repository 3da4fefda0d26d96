#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"

#include <cstddef>
#include <vector>

// Whether a new file operation's record still fits the journal's 1 MiB
// payload limit (FileOperationPayload::maximumBytes) once the operation has
// run. Every member's checkpoint gains folder references, versions, digests
// and names while the engine works (about 2 KB of JSON per member with short
// paths, several times a queued member's size), and an undo record repeats
// the plan and adds its own evidence. A record that outgrows the limit
// halfway could no longer be checkpointed after files were already moved, so
// deciding and undoing refuse it before any file is touched.
//
// The estimate fills every checkpoint field at once, with the longest text
// each field can take from the plan (the member's folders, names and paths,
// the Trash folders that could receive a trashed member), the widest
// numbers, and room for an error text per member and per record. It is an
// upper bound for records made now; a folder later reached under a longer
// path (a remount at a deeper mount point) is not foreseen.
//
// Pure functions; any thread. They read the environment for the user's data
// folder (the home Trash).
namespace zorvik::ProjectOperationCapacity {

// The payload size, in bytes, of `record` with every member completed with
// full evidence, for the forward operation and for its undo. `members` are
// the group's members (their output paths may become evidence); members the
// plan does not name are ignored.
std::size_t completedPayloadBound(const FileOperationRecord& record,
                                  const std::vector<PhotoAssetMember>& members);

// Returns for a mark-only record; otherwise throws ProjectError::invalid
// "File operation would exceed 1 MiB when completed" when
// completedPayloadBound is above the limit.
void requireRoomForCompletion(const FileOperationRecord& record,
                              const std::vector<PhotoAssetMember>& members);

} // namespace zorvik::ProjectOperationCapacity
