#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

// What a project's file-operation queue shows about its journaled file
// operations: the unfinished records as last read from the journal (or as
// the engine last stored one of them), how many finished operations changed
// files, the operation the worker took last, whether the queue is paused and
// the last failure it saw. Finished records are counted, not listed: the
// journal gains a record with every decision, and only the "File tasks" sheet
// shows finished ones (it reads them itself while it is open). The queue
// hands a copy to its observer after every change and the project store
// republishes each copy whole, so there is deliberately no equality: every
// publication notifies.
//
// JSON (for the task sheet's diagnostics): {"records", "completedBefore"?,
// "activeID"?, "paused", "error"?, "back"?}; unknown keys are ignored, a missing
// required key fails, a missing count is 0.
struct ProjectFileOperationStatus {
    // The operations not finished when the journal was read (queued,
    // running, paused, blocked, partial), all groups, in journal order; one
    // the engine finished since stays, with its finished state, until the
    // next read.
    std::vector<FileOperationRecord> records;
    // The photo groups whose finished forward operations changed files
    // (completed, not markOnly) when `records` were read: a photo copied
    // and later trashed is one.
    std::int64_t completedBefore = 0;
    // Set when the worker takes an operation and kept while the worker runs,
    // also between two operations; absent when no worker runs.
    std::optional<OperationID> activeID;
    // No worker starts until the queue is resumed or retried.
    bool paused = false;
    // The description of the last failure, in the journal's words; cleared
    // by a retry, and once the operation it came from has finished (carried
    // out by itself when its file is back, or superseded).
    std::optional<std::string> error;
    // The photo groups whose task stopped for a file away and whose file
    // was seen back since: the project's facts had it away after the stop,
    // and have it back now (set by the project store through
    // ProjectFileReturns; the queue knows no facts). Every other such stop
    // reads as still waiting for its file: facts that still show the file
    // in place may be older than the stop, or never follow a file outside
    // the photo folder.
    std::vector<GroupID> back;

    // Records not yet finished: queued, running, paused, blocked, partial.
    std::int64_t pending() const;
    // The photo groups with work left: those with a record not yet finished.
    // What the user sees counted: a photo decided twice while its first
    // operation runs, or one whose undo waits, is one photo, not two records.
    std::int64_t pendingGroups() const;
    // The photo groups stopped by a failure: those with a blocked or partial
    // record.
    std::int64_t blockedGroups() const;
    // Whether the queue goes on by itself when not paused: the worker runs, or
    // some group's first unfinished record is queued (an undo ahead of the
    // operation it reverses). False when every group left waits for a retry
    // (blocked, partial, paused by a cancellation, running left by a crash),
    // which no pause can stop.
    bool goesOn() const;
    // Completed forward records that changed files (every action but
    // markOnly): the groups whose files are done, `completedBefore` and
    // those among `records`. A completed undo is left out, as is the forward
    // record it undid, so a copy and its undo count nothing ("Files
    // completed" never counts the undos of a session).
    std::int64_t completed() const;
    // The records stopped by a failure (blocked or partial), in list order.
    // A paused record is waiting for a resume, not failed.
    std::vector<FileOperationRecord> failures() const;

    // What a task row says about the failure of a stopped (blocked or
    // partial) record, in the interface's language, naming the photo's file
    // and what ends the task: the file's return for a file that left the
    // folder (or that it is back, once `back` says so), Retry for a stopped undo (its decision is
    // taken back already), Undo for a file changed since the decision, Retry or Undo for anything
    // else, whose journal words are quoted. Nothing for a record that is not stopped or names no
    // failure. Worded when shown, so a change of language shows at once.
    std::optional<std::string> shownFailure(const FileOperationRecord& record, bool english) const;
    // `error` as the window shows it: worded as the stopped record's failure
    // it is (the first such), else in the journal's words.
    std::optional<std::string> shownError(bool english) const;

    Json toJson() const;
    static ProjectFileOperationStatus fromJson(const Json& json);
};

// Why the stopped (blocked or partial) `record` stopped: the kind the engine
// or the journal stored with it; `other` for a record stored before stops
// had kinds (it stays until Retry). Absent for a record that is not stopped.
std::optional<FileOperationStopKind> shownStopKind(const FileOperationRecord& record);

// Whether the stopped `record` waits only for a file or the source folder
// that was away: it is carried on by itself once that is back.
bool waitsForItsFiles(const FileOperationRecord& record);

} // namespace zorvik::app
