#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/FileOperationState.h"

#include <cstdint>

namespace zorvik {

// Whether a candidate record is a legal next revision of the stored one. The
// journal runs it inside its write transaction, on every ordinary checkpoint,
// before it stores the candidate with revision `expectedRevision` + 1; it makes
// a checkpoint append-only in meaning: evidence, once stored, stays. Recovery,
// which rebases a record on re-inspected evidence, has rules of its own.
//
// Pure functions; callable from any thread.
namespace FileOperationTransition {

// Whether the state table permits `previous` -> `next` (staying included
// where listed). Terminal states permit nothing; `undone` is never a next
// state (the journal marks a forward record undone itself, outside this
// check). File-system progress is not considered here; see validate().
bool permits(FileOperationState previous, FileOperationState next);

// REQUIRES: `previous` is the record as just read from the journal.
// Returns when `next` may replace `previous`; otherwise throws ProjectError:
// - conflict "File operation changed during execution": the stored revision
//   is not `expectedRevision`, `expectedRevision` is the largest 64-bit value,
//   or the plan or creation time differ;
// - conflict "Cannot change a terminal file operation";
// - conflict "Invalid operation state transition": not in the table,
//   `superseded` after file-system progress, or `blocked` ("touched no file")
//   after file-system progress;
// - invalid "Changed member checkpoint list": another number of checkpoints;
// - conflict "Cannot replace the bound output identity";
// - conflict "Cannot replace a started transfer strategy";
// - conflict "Cannot regress a member checkpoint or replace its verified
//   identity": a member's phase went back, or bound evidence was dropped or
//   replaced; except a member that has not removed its source yet
//   (`committed` or `sourceHeld`) of a move that took over an earlier output
//   (no staging file), or of a copy (also one that took over an earlier
//   output) or a move that copied, which may go back to `pending` dropping
//   only its output's maker, version and digest, its staging file's version
//   and its source's holding folder and held version: its output vanished, and the source is
//   transferred again.
// `next`'s own revision and updatedAt, and every error text, are ignored.
void validate(const FileOperationRecord& next, const FileOperationRecord& previous,
              std::int64_t expectedRevision);

// `checkpoint` gone back to `pending` to transfer its source again, as
// validate() lets a member whose output vanished: its output's maker,
// version and digest, its staging file's version and its source's holding
// dropped, everything else kept.
FileMemberCheckpoint restartedTransfer(FileMemberCheckpoint checkpoint);

} // namespace FileOperationTransition

} // namespace zorvik
