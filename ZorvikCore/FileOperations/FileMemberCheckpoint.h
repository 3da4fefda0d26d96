#pragma once

#include "ZorvikCore/FileOperations/FileKeptOutput.h"
#include "ZorvikCore/FileOperations/FileMemberPhase.h"
#include "ZorvikCore/FileOperations/FileMemberUndoCheckpoint.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/AssetAvailability.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zorvik {

// Progress and evidence of one member of a file operation. `memberID` is
// fixed; every other field advances with the member, and all but `phase`
// start absent. Bound evidence, once stored, is never replaced or dropped
// (FileOperationTransition); phases never go back.
//
// In an undo record of a `move` or `trash` the same fields describe the way
// back: `destinationDirectory` is the folder the original returns to,
// `destinationVersion` the original as restored there, and `sourceOutputPath`
// and `sourceAvailability` what the member gets back.
//
// JSON: one object with the twenty-two field names below as keys; absent fields
// are left out; "phase" is its raw number.
struct FileMemberCheckpoint {
    MemberID memberID;
    FileMemberPhase phase = FileMemberPhase::pending;
    // SHA-256 of the source as bound for execution (64 lowercase hex digits).
    std::optional<std::string> sourceSHA256{};
    // The staging file right after its exclusive creation; at `verified` its
    // final version.
    std::optional<SourceVersion> stagingVersion{};
    // The file that is or becomes the output (the completed staging file, or
    // the source itself for a rename); for `trash` the member inside the Trash.
    std::optional<SourceVersion> destinationVersion{};
    // SHA-256 of the output (for a rename the source's bound digest; for
    // `trash` of the member inside the Trash).
    std::optional<std::string> destinationSHA256{};
    // The source inside its holding folder or trash packet.
    std::optional<SourceVersion> sourceHoldingVersion{};
    // The source as bound for execution.
    std::optional<SourceVersion> executionSourceVersion{};
    // The folder holding the source as bound for execution.
    std::optional<SourceReference> sourceDirectory{};
    // The source's name in sourceDirectory.
    std::optional<std::string> sourceName{};
    // The member's availability when its source was bound; given back when the
    // file ends at its source place again.
    std::optional<AssetAvailability> sourceAvailability{};
    // The member's output path when its source was bound (likewise given back).
    std::optional<std::string> sourceOutputPath{};
    // `copy`, `move`: the folder receiving the output; `trash`: the packet as
    // it lies in the system Trash.
    std::optional<SourceReference> destinationDirectory{};
    // "<device>:<inode>" of the holding folder or trash packet this operation
    // created for the member, stored before the file is moved into it.
    std::optional<std::string> sourceHoldingDirectoryID{};
    // Birth time of that folder in nanoseconds.
    std::optional<std::int64_t> sourceHoldingDirectoryCreatedNanoseconds{};
    // The earlier completed forward operation whose output is the member's
    // current file, when that lineage is proven.
    std::optional<OperationID> sourceFromOperationID{};
    // `copy`, `move`: the earlier completed operation of the group that made
    // the file found at the member's output name, when that file is the
    // photo's own (a copy it wrote and proved, or for a move the member's
    // file itself, put there before): taken over as this operation's output
    // without touching a file. Its undo leaves that file, which the earlier
    // operation's undo removes.
    std::optional<OperationID> outputFromOperationID{};
    // Absolute path of the member file inside the system Trash.
    std::optional<std::string> trashPath{};
    // The system Trash folder of the member's source volume.
    std::optional<SourceReference> trashDirectory{};
    // A message about this member.
    std::optional<std::string> error{};
    // An undo that ended leaving the member's file where it is, and why.
    // Set once, when the undo decides to keep the file; the undo then has
    // nothing more to do for the member.
    std::optional<FileKeptOutput> keptOutput{};
    // The member's undo binding; only in `move` and `trash` undo records.
    std::optional<FileMemberUndoCheckpoint> undo{};

    // A `pending` checkpoint with every other field absent.
    explicit FileMemberCheckpoint(MemberID memberID) : memberID(memberID) {}

    friend bool operator==(const FileMemberCheckpoint&, const FileMemberCheckpoint&) = default;

    Json toJson() const;
    static FileMemberCheckpoint fromJson(const Json& json);
};

} // namespace zorvik
