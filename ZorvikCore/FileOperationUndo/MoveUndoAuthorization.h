#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <unordered_map>
#include <vector>

namespace zorvik {

// A forward move as its undo must see it once later moves of the same group
// were themselves undone. Such a later undo put the member's file back at
// this move's destination, possibly by copying across volumes, so the file
// there may be a new object; `forward` carries the version that the latest
// such undo recorded, and `restoredBy` names that undo per member.
//
// Plain value; both operations are pure (no file, no journal).
struct MoveUndoAuthorization {
    // The validated forward move; a member restored by a later undo has its
    // checkpoint's destinationVersion replaced by the version that undo
    // recorded. Everything else as stored.
    FileOperationRecord forward;
    // Member -> the last completed undo (in decision-revision order, then
    // history order) that put its file back at the forward destination.
    std::unordered_map<MemberID, OperationID> restoredBy;

    // Follows the group's completed undos of later moves member by member.
    // Throws invalid "Move authorization requires a forward move" when
    // `forward` is not a forward move; the validation errors of `forward` and
    // of every later move and undo that qualify. Records that do not qualify
    // are passed over without being validated.
    static MoveUndoAuthorization resolve(const FileOperationRecord& forward,
                                         const std::vector<FileOperationRecord>& history);

    // Checks that every checkpoint of the undo record names, as its
    // authorizing operation, exactly what `restoredBy` holds for the member
    // (both absent included). Throws conflict "Restoration authorization no
    // longer matches the completed inverse history" otherwise.
    void validateBinding(const FileOperationRecord& undo) const;
};

} // namespace zorvik
