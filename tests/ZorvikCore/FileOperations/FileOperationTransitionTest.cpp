/*
 * Checks which changes to a stored file operation record FileOperationTransition accepts. A row of
 * the transitions table builds a stored record, edits a copy of it into the candidate, and names
 * the ProjectError that validate must throw, or none when the change must pass. The builders at
 * the top start from the shared fixtures and set state, revision and member phases, so that a row
 * spells out what differs. A second test covers permits, which sees a pair of states alone and
 * knows nothing of the file progress the first table adds.
 */
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"

#include "ZorvikCore/FileOperations/FileOperationTransition.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace zorvik {
namespace file_operation_transition_test {

using fixtures::Direction;
using State = FileOperationState;

// The builders stamp this revision on their records, and Transition expects it by default, so a
// row gets past the revision check unless it sets a different one on purpose.
constexpr std::int64_t storedRevision = 4;

// A stored record that touched nothing yet.
FileOperationRecord untouched(State state, FileAction action = FileAction::copy) {
    // The direction is fixed to forward: a row that needs undo evidence has to start from `proven`
    // instead.
    auto record = fixtures::newRecord(action, Direction::forward);
    record.state = state;
    record.revision = storedRevision;
    return record;
}

// A stored record whose members are all bound and proven (`verified`).
FileOperationRecord proven(State state, FileAction action = FileAction::copy,
                           Direction direction = Direction::forward) {
    // Starting from a completed record fills in the evidence of a whole run, including the holding
    // and trash facts where the action has them. Rows can therefore drop or replace one of those
    // facts without building it first.
    auto record = fixtures::completedRecord(action, direction);
    record.state = state;
    record.revision = storedRevision;
    for (auto& checkpoint : record.checkpoints) {
        // Only the phase is wound back; the evidence stays. Rows may move a member forward from
        // here (to `committed`) or backward (to `staging`) and see the two treated differently.
        checkpoint.phase = FileMemberPhase::verified;
    }
    return record;
}

// A stored trash record whose first member's packet exists (its identity is
// recorded) while every member is still `pending`: the user's file may already
// sit in the packet.
FileOperationRecord packetCreated(State state) {
    auto record = untouched(state, FileAction::trash);
    // The phase is left alone on purpose: these two fields are the sole sign of progress, so a
    // check that looked at phases alone would take the record for an untouched one.
    record.checkpoints[0].sourceHoldingDirectoryID = "2049:300000";
    record.checkpoints[0].sourceHoldingDirectoryCreatedNanoseconds = 1'718'000'000'000'000'000;
    return record;
}

// Turns the throwing interface into a value, so that one loop can compare accepted and refused
// rows. Other exception types are not caught and fail the test by themselves.
std::optional<ProjectError> transitionError(const FileOperationRecord& next,
                                            const FileOperationRecord& previous,
                                            std::int64_t expectedRevision) {
    try {
        FileOperationTransition::validate(next, previous, expectedRevision);
        return std::nullopt;
    } catch (const ProjectError& error) {
        return error;
    }
}

// Expected when the stored revision is not the one the caller names, and when the plan or the
// creation time differs. These constants must stay above `transitions`: the table copies them
// while it is initialized, and objects in one source file are initialized from top to bottom.
const ProjectError changed = ProjectError::conflict("File operation changed during execution");
// Comes before the other verdicts for a finished record: even a candidate identical to the stored
// one gets this error.
const ProjectError finished = ProjectError::conflict("Cannot change a terminal file operation");
// Covers two cases: a pair of states the table forbids, and a permitted pair that the file
// progress in either record rules out, such as `running` to `blocked` with verified members.
const ProjectError badState = ProjectError::conflict("Invalid operation state transition");
// Stands for a different number of checkpoints and is the one error here of the invalid kind.
// Swapping two members keeps the number and is reported as `regressed`.
const ProjectError memberList = ProjectError::invalid("Changed member checkpoint list");
// Binding an output where there was none is accepted; replacing it or clearing it gives this
// error.
const ProjectError outputReplaced =
    ProjectError::conflict("Cannot replace the bound output identity");
// Follows the same set-once rule as the output: an absent strategy may become true or false, but a
// chosen one may neither flip nor disappear.
const ProjectError strategyReplaced =
    ProjectError::conflict("Cannot replace a started transfer strategy");
// One error serves all the member rules, so a failing row tells which rule broke through its name,
// not through the message.
const ProjectError regressed =
    ProjectError::conflict("Cannot regress a member checkpoint or replace its verified identity");

// Returns a reference, so edits made through it land in the record itself. The index is not
// checked; the rows use 0 to 2 and rely on the fixtures making at least three members.
FileMemberCheckpoint& cp(FileOperationRecord& r, std::size_t i) {
    return r.checkpoints[i];
}

// Changes the state and nothing else. A row that also needs checkpoints to move, such as
// completion, has to edit them itself.
void to(FileOperationRecord& r, State state) {
    r.state = state;
}

// One case: a stored record, the edit that makes the candidate, and the verdict. To add a case,
// pick a builder that passes every check but the one under test, otherwise an earlier check may
// answer first.
struct Transition {
    const char* name;
    // A factory rather than a finished record: the fixtures run inside the test and not during
    // static initialization, and no row can see another row's edits.
    std::function<FileOperationRecord()> previous;
    // Turns a copy of the stored record into the candidate.
    std::function<void(FileOperationRecord&)> change;
    std::optional<ProjectError> expected; // absent: accepted
    // Set explicitly where the revision itself is tested, and for the completed fixture record,
    // which is used directly and so does not carry `storedRevision`.
    std::int64_t expectedRevision = storedRevision;
};

// The most used starting point: a running copy with every member verified and its evidence in
// place.
const auto runningCopy = [] {
    return proven(State::running);
};
// Leaves the candidate equal to the stored record, so that the verdict depends on the stored
// record and the expected revision alone.
const auto keep = [](FileOperationRecord&) {
};

// A stored move whose first member took over an earlier copy's output (a
// rename move here: no staging files) and reached `phase`.
auto tookOver(FileMemberPhase phase, FileAction action = FileAction::move) {
    // Captures by value because the returned lambda is stored in the table and runs long after
    // this call has ended.
    return [phase, action] {
        auto r = proven(State::running, action);
        for (auto& checkpoint : r.checkpoints) {
            checkpoint.stagingVersion.reset();
        }
        cp(r, 0).phase = phase;
        // This link is what marks the output as taken over. Rows that clear it again turn the
        // member into one whose output came from its own transfer.
        cp(r, 0).outputFromOperationID = fixtures::undoOperationID();
        return r;
    };
}

// The first member starts its transfer again without the taken-over output
// and its source's holding.
void restartFirst(FileOperationRecord& r) {
    // The digest and version of the source, its folder and name, and the destination folder are
    // left in place, since a restart must keep them. The staging version is left too: a row that
    // starts from a record with a staging file has to clear it for the restart to be accepted.
    auto& checkpoint = cp(r, 0);
    checkpoint.phase = FileMemberPhase::pending;
    checkpoint.outputFromOperationID.reset();
    checkpoint.destinationVersion.reset();
    checkpoint.destinationSHA256.reset();
    checkpoint.sourceHoldingDirectoryID.reset();
    checkpoint.sourceHoldingDirectoryCreatedNanoseconds.reset();
    checkpoint.sourceHoldingVersion.reset();
}

// Rows are grouped by the rule they test, and accepted rows often sit next to a refused one that
// differs in a single fact. Such pairs show where the border runs, so keep them together when
// editing.
const Transition transitions[] = {
    // Identity of the stored revision.
    {"expected revision is the stored one", runningCopy, keep, std::nullopt},
    {"stored revision moved on", runningCopy, keep, changed, storedRevision - 1},
    {"expected revision at the largest value",
     [] {
         // Stored and expected revision are equal here, yet the row expects `changed`: the largest
         // 64-bit value leaves no higher number for the next revision.
         auto r = proven(State::running);
         r.revision = std::numeric_limits<std::int64_t>::max();
         return r;
     },
     keep, changed, std::numeric_limits<std::int64_t>::max()},
    {"plan gains an issue", runningCopy,
     [](auto& r) { r.plan.issues.push_back("duplicate-member-path"); }, changed},
    {"planned destination changes", runningCopy,
     [](auto& r) { r.plan.members[1].destinationPath = "/elsewhere/x"; }, changed},
    {"creation time changes", runningCopy, [](auto& r) { r.createdAt = r.createdAt.adding(1e-6); },
     changed},
    {"candidate revision, update time and error texts are free", runningCopy,
     [](auto& r) {
         // The revision compared with the expected one is that of the stored record, so even 99 in
         // the candidate makes no difference.
         r.revision = 99;
         r.updatedAt = r.updatedAt.adding(60);
         r.error = "Output folder is offline";
         cp(r, 1).error = "Permission denied";
     },
     std::nullopt},

    // Finished records.
    {"completed, unchanged",
     [] { return fixtures::completedRecord(FileAction::copy, Direction::forward); }, keep, finished,
     7},
    {"superseded to running", [] { return untouched(State::superseded); },
     [](auto& r) { to(r, State::running); }, finished},
    {"undone to completed", [] { return untouched(State::undone); },
     [](auto& r) { to(r, State::completed); }, finished},

    // The state table, with file-system progress.
    {"queued to running", [] { return untouched(State::queued); },
     [](auto& r) { to(r, State::running); }, std::nullopt},
    {"queued to completed", [] { return untouched(State::queued); },
     [](auto& r) { to(r, State::completed); }, badState},
    {"paused to blocked", [] { return untouched(State::paused); },
     [](auto& r) { to(r, State::blocked); }, badState},
    {"partial stays partial", [] { return proven(State::partial); }, keep, std::nullopt},
    {"running back to queued", runningCopy, [](auto& r) { to(r, State::queued); }, badState},
    {"running to superseded", [] { return untouched(State::running); },
     [](auto& r) { to(r, State::superseded); }, badState},
    {"running to undone", runningCopy, [](auto& r) { to(r, State::undone); }, badState},
    {"running to completed", runningCopy,
     [](auto& r) {
         // State and members complete in one candidate. The members go straight from `verified` to
         // `completed`, which shows that a phase may skip the steps in between as long as it moves
         // forward.
         to(r, State::completed);
         for (auto& checkpoint : r.checkpoints) {
             checkpoint.phase = FileMemberPhase::completed;
         }
     },
     std::nullopt},
    {"queued untouched to superseded", [] { return untouched(State::queued); },
     [](auto& r) { to(r, State::superseded); }, std::nullopt},
    {"queued with a staging file to superseded",
     [] {
         // The row above without this staging file is accepted. The file counts as progress
         // although the phase was never advanced, so the operation can no longer be set aside as
         // if nothing had happened.
         auto r = untouched(State::queued);
         cp(r, 0).stagingVersion = fixtures::fileVersion(0, 200'000);
         return r;
     },
     [](auto& r) { to(r, State::superseded); }, badState},
    {"queued with a packet to superseded", [] { return packetCreated(State::queued); },
     [](auto& r) { to(r, State::superseded); }, badState},

    // `blocked` means no file was touched: a failure after progress is `partial`.
    {"running untouched to blocked", [] { return untouched(State::running); },
     [](auto& r) { to(r, State::blocked); }, std::nullopt},
    {"running with bound sources to blocked",
     [] {
         // Strips the staging and output facts but keeps the bound source facts. Knowing exactly
         // which file will be read touches nothing, so the record may still become `blocked`.
         auto r = proven(State::running);
         for (auto& checkpoint : r.checkpoints) {
             checkpoint.phase = FileMemberPhase::pending;
             checkpoint.stagingVersion.reset();
             checkpoint.destinationVersion.reset();
             checkpoint.destinationSHA256.reset();
         }
         return r;
     },
     [](auto& r) { to(r, State::blocked); }, std::nullopt},
    {"running with verified members to blocked", runningCopy,
     [](auto& r) { to(r, State::blocked); }, badState},
    {"running with a created packet to blocked", [] { return packetCreated(State::running); },
     [](auto& r) { to(r, State::blocked); }, badState},
    {"running records its packet and stops blocked",
     [] { return untouched(State::running, FileAction::trash); },
     [](auto& r) {
         // The stored record shows no progress; the packet first appears in the candidate, and in
         // its last-named member. The check must therefore look at the new record as well as the
         // old one, and at more than the first member.
         to(r, State::blocked);
         cp(r, 2).sourceHoldingDirectoryID = "2049:300002";
         cp(r, 2).sourceHoldingDirectoryCreatedNanoseconds = 7;
     },
     badState},
    {"running with a created packet to partial", [] { return packetCreated(State::running); },
     [](auto& r) { to(r, State::partial); }, std::nullopt},
    {"queued records a packet and stops blocked",
     [] { return untouched(State::queued, FileAction::trash); },
     [](auto& r) {
         // The folder identity alone, without a birth time, is enough to count as progress.
         to(r, State::blocked);
         cp(r, 0).sourceHoldingDirectoryID = "2049:300000";
     },
     badState},
    {"stored blocked record with a packet stays blocked",
     [] { return packetCreated(State::blocked); }, keep, std::nullopt},
    {"stored blocked record with a packet resumes", [] { return packetCreated(State::blocked); },
     [](auto& r) { to(r, State::running); }, std::nullopt},
    {"blocked record gains a packet", [] { return untouched(State::blocked, FileAction::trash); },
     [](auto& r) { cp(r, 1).sourceHoldingDirectoryID = "2049:300001"; }, badState},

    // Members and set-once record evidence.
    {"one checkpoint fewer", runningCopy, [](auto& r) { r.checkpoints.pop_back(); }, memberList},
    {"output bound for the first time", [] { return untouched(State::running); },
     [](auto& r) { r.preparedOutput = fixtures::folder(fixtures::outputRoot, 2); }, std::nullopt},
    {"output replaced", runningCopy, [](auto& r) { r.preparedOutput->directoryID = "1"; },
     outputReplaced},
    {"output dropped", runningCopy, [](auto& r) { r.preparedOutput.reset(); }, outputReplaced},
    {"strategy chosen for the first time",
     [] { return untouched(State::running, FileAction::move); },
     [](auto& r) { r.transferUsesCopy = false; }, std::nullopt},
    {"strategy from copy to rename", runningCopy, [](auto& r) { r.transferUsesCopy = false; },
     strategyReplaced},
    {"strategy dropped", runningCopy, [](auto& r) { r.transferUsesCopy.reset(); },
     strategyReplaced},

    // Member checkpoints: phases advance, evidence stays.
    {"members in another order", runningCopy, [](auto& r) { std::swap(cp(r, 0), cp(r, 1)); },
     regressed},
    {"phase verified to committed", runningCopy,
     [](auto& r) { cp(r, 0).phase = FileMemberPhase::committed; }, std::nullopt},
    {"phase verified to staging", runningCopy,
     [](auto& r) { cp(r, 2).phase = FileMemberPhase::staging; }, regressed},
    {"source digest replaced", runningCopy,
     [](auto& r) { cp(r, 0).sourceSHA256 = fixtures::digest(50); }, regressed},
    {"source digest dropped", runningCopy, [](auto& r) { cp(r, 0).sourceSHA256.reset(); },
     regressed},
    {"bound source loses its birth time", runningCopy,
     [](auto& r) { cp(r, 1).executionSourceVersion->createdNanoseconds.reset(); }, regressed},
    {"source folder replaced", runningCopy,
     [](auto& r) { cp(r, 0).sourceDirectory->lastKnownPath = "/moved"; }, regressed},
    {"source name replaced", runningCopy,
     [](auto& r) { cp(r, 0).sourceName = "IMG_1000 copy.ARW"; }, regressed},
    {"availability changed after binding", runningCopy,
     [](auto& r) { cp(r, 0).sourceAvailability = AssetAvailability::relocated; }, regressed},
    {"output path dropped after binding", runningCopy,
     [](auto& r) { cp(r, 0).sourceOutputPath.reset(); }, regressed},
    {"source bound with availability", [] { return untouched(State::running); },
     [](auto& r) {
         // First binding of a source: absent fields may be filled in one step. Once a source is
         // bound, the rows above show that folder, name, availability and output path are all
         // fixed.
         cp(r, 0).sourceDirectory = fixtures::folder(fixtures::sourceRoot, 1);
         cp(r, 0).sourceName = "IMG_1000.ARW";
         cp(r, 0).sourceAvailability = AssetAvailability::present;
         cp(r, 0).sourceOutputPath = "/out/IMG_1000.ARW";
     },
     std::nullopt},
    {"availability free before binding", [] { return untouched(State::running); },
     [](auto& r) { cp(r, 0).sourceAvailability = AssetAvailability::relocated; }, std::nullopt},
    {"destination folder replaced", runningCopy,
     [](auto& r) { cp(r, 2).destinationDirectory->volumeID = "OTHER"; }, regressed},
    {"holding folder replaced", [] { return proven(State::running, FileAction::move); },
     [](auto& r) { cp(r, 0).sourceHoldingDirectoryID = "2049:1"; }, regressed},
    {"holding birth time dropped", [] { return proven(State::running, FileAction::trash); },
     [](auto& r) { cp(r, 0).sourceHoldingDirectoryCreatedNanoseconds.reset(); }, regressed},
    {"held version touched", [] { return proven(State::running, FileAction::move); },
     [](auto& r) { cp(r, 1).sourceHoldingVersion->modifiedNanoseconds += 1; }, regressed},
    {"lineage replaced", [] { return proven(State::running, FileAction::move, Direction::undo); },
     [](auto& r) { cp(r, 0).sourceFromOperationID = fixtures::fixtureID<OperationIdentity>(1, 9); },
     regressed},
    {"trash folder dropped", [] { return proven(State::running, FileAction::trash); },
     [](auto& r) { cp(r, 0).trashDirectory.reset(); }, regressed},
    {"trash path replaced", [] { return proven(State::running, FileAction::trash); },
     [](auto& r) { cp(r, 2).trashPath = "/elsewhere"; }, regressed},
    {"staging file grows", runningCopy,
     [](auto& r) {
         // A staging file is still being written, so its size and modification time may change.
         // What must stay is its identity: the next two rows change the resource and the birth
         // time and are refused.
         cp(r, 0).stagingVersion->byteCount += 4096;
         cp(r, 0).stagingVersion->modifiedNanoseconds += 1;
     },
     std::nullopt},
    {"staging file replaced", runningCopy,
     [](auto& r) { cp(r, 0).stagingVersion->resourceID = "2049:9"; }, regressed},
    {"staging birth time replaced", runningCopy,
     [](auto& r) { cp(r, 0).stagingVersion->createdNanoseconds = 1; }, regressed},
    {"staging birth time learnt",
     [] {
         // An absent birth time may be filled in later, while the row above shows that a known one
         // cannot be exchanged for another.
         auto r = proven(State::running);
         cp(r, 0).stagingVersion->createdNanoseconds.reset();
         return r;
     },
     [](auto& r) { cp(r, 0).stagingVersion->createdNanoseconds = 1; }, std::nullopt},
    {"staging dropped", runningCopy, [](auto& r) { cp(r, 1).stagingVersion.reset(); }, regressed},
    {"output modified", runningCopy,
     [](auto& r) { cp(r, 1).destinationVersion->modifiedNanoseconds += 1; }, regressed},
    {"output digest replaced", runningCopy,
     [](auto& r) { cp(r, 1).destinationSHA256 = fixtures::digest(77); }, regressed},

    // A take-over whose output vanished before its source went.
    {"a held take-over starts its transfer again", tookOver(FileMemberPhase::sourceHeld),
     restartFirst, std::nullopt},
    {"a committed take-over starts its transfer again", tookOver(FileMemberPhase::committed),
     restartFirst, std::nullopt},
    {"a take-over whose source went cannot start again", tookOver(FileMemberPhase::sourceRemoved),
     restartFirst, regressed},
    // A copy that took over an earlier copy never touched its source.
    {"a copy's take-over starts its transfer again",
     tookOver(FileMemberPhase::committed, FileAction::copy), restartFirst, std::nullopt},
    {"a member a rename moved cannot start again",
     [] {
         // The second pair of parentheses runs the factory at once, so that its record can be
         // adapted. Without the link and with copying off, the member was moved by a rename: the
         // output is the source file itself, and nothing remains to transfer again.
         auto r = tookOver(FileMemberPhase::committed)();
         cp(r, 0).outputFromOperationID.reset();
         r.transferUsesCopy = false;
         return r;
     },
     restartFirst, regressed},
    // A copy's output, or that of a move that copied, gone before the source
    // went: the source is copied once more.
    {"a copy's member starts its transfer again",
     [] {
         // Here the output came from the operation's own copy, so no take-over link is needed for
         // a restart: the source was only read and can be read again.
         auto r = proven(State::running);
         cp(r, 0).phase = FileMemberPhase::committed;
         return r;
     },
     [](auto& r) {
         // The staging version must go together with the output facts. Dropping it alone, without
         // a restart, is refused further up as `regressed`.
         restartFirst(r);
         cp(r, 0).stagingVersion.reset();
     },
     std::nullopt},
    {"a held member of a move that copied starts its transfer again",
     [] {
         // `sourceHeld` is the last phase these rows restart from: the source has been set aside
         // but still exists. The next row differs in the phase, `sourceRemoved`, and is refused
         // because there is nothing left to copy.
         auto r = proven(State::running, FileAction::move);
         cp(r, 0).phase = FileMemberPhase::sourceHeld;
         return r;
     },
     [](auto& r) {
         restartFirst(r);
         cp(r, 0).stagingVersion.reset();
     },
     std::nullopt},
    {"a copy's member whose source went cannot start again",
     [] {
         auto r = proven(State::running, FileAction::move);
         cp(r, 0).phase = FileMemberPhase::sourceRemoved;
         return r;
     },
     [](auto& r) {
         restartFirst(r);
         cp(r, 0).stagingVersion.reset();
     },
     regressed},
    {"a take-over with a staging file cannot start again",
     [] {
         // `tookOver` removes the staging versions, so one is put back here. `restartFirst` does
         // not clear it, and the candidate therefore still carries it.
         auto r = tookOver(FileMemberPhase::committed)();
         cp(r, 0).stagingVersion = cp(r, 0).destinationVersion;
         return r;
     },
     restartFirst, regressed},
    {"a take-over starts again only from the beginning", tookOver(FileMemberPhase::sourceHeld),
     [](auto& r) {
         // The order matters: `restartFirst` sets `pending`, and the phase is then overwritten.
         // The evidence is gone while the phase still claims a verified member, which is no
         // restart.
         restartFirst(r);
         cp(r, 0).phase = FileMemberPhase::verified;
     },
     regressed},
    {"a take-over starting again keeps its source's facts", tookOver(FileMemberPhase::sourceHeld),
     [](auto& r) {
         // A restart waives the rules for the output and the holding, not those for the source: a
         // different digest would mean that another file is being transferred.
         restartFirst(r);
         cp(r, 0).sourceSHA256 = fixtures::digest(50);
     },
     regressed},
    {"a take-over starting again keeps its output folder", tookOver(FileMemberPhase::sourceHeld),
     [](auto& r) {
         restartFirst(r);
         cp(r, 0).destinationDirectory.reset();
     },
     regressed},

    // Undo bindings.
    {"binding recorded", [] { return untouched(State::running, FileAction::move); },
     [](auto& r) {
         // The stored record has no undo binding yet, so this is the first write of a set-once
         // value. The last two rows change its mode and drop it, and both are refused.
         cp(r, 0).undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::untouched};
     },
     std::nullopt},
    {"cleanup held to removed",
     [] {
         // The cleanup is reached without a check, so this needs a fixture whose second member has
         // one. Its phase follows the same forward-only rule as the member phase: `held` to
         // `removed` passes, `held` to `holding` does not.
         auto r = proven(State::running, FileAction::move, Direction::undo);
         cp(r, 1).undo->cleanup->phase = FileUndoCleanupPhase::held;
         return r;
     },
     [](auto& r) { cp(r, 1).undo->cleanup->phase = FileUndoCleanupPhase::removed; }, std::nullopt},
    {"cleanup held back to holding",
     [] {
         auto r = proven(State::running, FileAction::move, Direction::undo);
         cp(r, 1).undo->cleanup->phase = FileUndoCleanupPhase::held;
         return r;
     },
     [](auto& r) { cp(r, 1).undo->cleanup->phase = FileUndoCleanupPhase::holding; }, regressed},
    {"binding dropped", [] { return proven(State::running, FileAction::move, Direction::undo); },
     [](auto& r) { cp(r, 2).undo.reset(); }, regressed},
    {"binding mode replaced",
     [] { return proven(State::running, FileAction::move, Direction::undo); },
     [](auto& r) { cp(r, 0).undo->mode = FileUndoMemberMode::original; }, regressed},
};

// Runs every row even after a failure, since the checks used here do not end the test; the row
// name in the message tells them apart.
TEST(FileOperationTransition, TransitionTable) {
    for (const auto& t : transitions) {
        const auto previous = t.previous();
        // A separate copy, so that `change` cannot alter the stored record it is compared with.
        auto next = previous;
        t.change(next);
        const auto error = transitionError(next, previous, t.expectedRevision);
        if (!t.expected) {
            // The message is only evaluated when the check fails, that is when `error` holds a
            // value, so reading it here is sound.
            EXPECT_FALSE(error) << t.name << ": " << error->message();
        } else if (!error) {
            // Handled apart from the comparison below, which would read an empty optional.
            ADD_FAILURE() << t.name << ": accepted, expected \"" << t.expected->message() << "\"";
        } else {
            EXPECT_EQ(*error, *t.expected) << t.name << ": got " << kindName(error->kind()) << " \""
                                           << error->message() << "\"";
        }
    }
}

// Compares `permits` with the full matrix, so a pair missing from a row is tested as forbidden. It
// ignores evidence: `queued` to `superseded` is permitted here, yet the table above refuses it
// once a staging file exists.
TEST(FileOperationTransition, StateTable) {
    using enum FileOperationState;
    struct Row {
        FileOperationState previous;
        std::vector<FileOperationState> permitted;
    };
    // Each unfinished state lists itself, because progress is saved without a change of state. The
    // three finished states list nothing, not even themselves. A new state needs a row of its own,
    // as the outer loop walks this list.
    const Row rows[] = {
        {queued, {queued, running, paused, blocked, superseded}},
        {running, {running, paused, blocked, partial, completed}},
        {paused, {paused, running}},
        {blocked, {blocked, running}},
        {partial, {partial, running}},
        {completed, {}},
        {superseded, {}},
        {undone, {}},
    };
    for (const auto& row : rows) {
        for (const auto next : allCases<FileOperationState>()) {
            const bool expected =
                std::find(row.permitted.begin(), row.permitted.end(), next) != row.permitted.end();
            EXPECT_EQ(FileOperationTransition::permits(row.previous, next), expected)
                << rawValue(row.previous) << " -> " << rawValue(next);
        }
    }
}

} // namespace file_operation_transition_test
} // namespace zorvik
