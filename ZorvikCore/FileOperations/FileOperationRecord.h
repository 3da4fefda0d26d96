#pragma once

#include "ZorvikCore/FileOperations/FileMemberCheckpoint.h"
#include "ZorvikCore/FileOperations/FileOperationPlan.h"
#include "ZorvikCore/FileOperations/FileOperationState.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/Foundation/Date.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// One journaled file operation on one photo group: the fixed plan and its
// mutable progress. The project database stores it whole, as one JSON
// payload (FileOperationPayload), after every step on disk, so that an
// interrupted operation can be resumed, rebased on the evidence or undone and
// is never repeated blindly.
//
// `plan` and `createdAt` never change, nor do the checkpoints' members;
// `preparedOutput` and `transferUsesCopy` are set once. The journal numbers
// each stored update `revision` + 1 with a fresh `updatedAt`, after
// FileOperationTransition::validate accepted it.
//
// Plain value: copy it to update it; share copies freely between threads.
struct FileOperationRecord {
    FileOperationPlan plan;
    Date createdAt;
    // When the current revision was stored; createdAt at creation.
    Date updatedAt;
    // 0 at creation; each stored update is the previous revision + 1.
    std::int64_t revision = 0;
    FileOperationState state = FileOperationState::queued;
    // Exactly one per plan member, in plan order, with the same memberID.
    std::vector<FileMemberCheckpoint> checkpoints;
    // What stops or blocks the operation (for a blocked new operation: the
    // group's issues and unavailable members joined by "; ").
    std::optional<std::string> error;
    // `copy`, `move`: the output folder that preparation resolved; set once.
    std::optional<SourceReference> preparedOutput;
    // The transfer strategy preparation chose; set once. true: verified copy
    // into the staging file, then exclusive rename; false: the source itself
    // is renamed to the destination (a `move` within one volume only).
    std::optional<bool> transferUsesCopy;
    // Why a stopped (blocked, partial) record stopped, as the engine or the
    // journal saw it when it stored `error`; cleared with `error`. Absent in
    // records stored before stops had kinds, and in records that never
    // stopped. Not a constructor argument: set after construction, stored
    // and read with the rest ("stopKind", optional; a kind this program
    // does not know reads as `other`).
    std::optional<FileOperationStopKind> stopKind;

    // A new record: revision 0, createdAt = updatedAt = `now`, one pending
    // checkpoint per plan member in plan order, no bound output or strategy.
    // Does not validate; the journal validates before it stores.
    FileOperationRecord(FileOperationPlan plan, FileOperationState state,
                        std::optional<std::string> error, Date now = Date::now());

    // Member-wise, every field in declaration order (decoding, recovery).
    FileOperationRecord(FileOperationPlan plan, Date createdAt, Date updatedAt,
                        std::int64_t revision, FileOperationState state,
                        std::vector<FileMemberCheckpoint> checkpoints,
                        std::optional<std::string> error,
                        std::optional<SourceReference> preparedOutput,
                        std::optional<bool> transferUsesCopy);

    // The plan's identifier.
    const OperationID& id() const { return plan.id; }

    // Whether the operation may already have changed anything on disk: false
    // for `markOnly` and for a record without checkpoints; true when a
    // checkpoint left `pending` (other than by taking over an output found in
    // place, outputFromOperationID), holds a staging, holding or trash fact, has
    // recorded the identity of a holding folder or trash packet it created, or
    // carries an undo cleanup with a recorded holder folder. The engine and
    // the undo stop as `partial` rather than `blocked` when this is true.
    bool hasFilesystemProgress() const;

    // Throws ProjectError::invalid with the message of the first broken rule:
    // identity and counts, then each member's paths, names, digests, folder
    // and file identities, undo binding and completion evidence, then that an
    // unstarted record has no file-system progress. Reads no file; changes
    // nothing. Linear in the members and the lengths of their texts.
    void validate() const;

    friend bool operator==(const FileOperationRecord&, const FileOperationRecord&) = default;

    Json toJson() const;
    static FileOperationRecord fromJson(const Json& json);

private:
    // The completion rules of one member of a completed `move` or `trash` undo.
    void validateRestoredCheckpoint(const FileMemberCheckpoint& checkpoint) const;
};

} // namespace zorvik
