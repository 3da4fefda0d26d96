// The operations of ProjectRepository that make the file-operation engine's
// and the undo executor's steps durable: storing the next revision of a
// record with the member locations it moved, and binding an output folder the
// engine prepared into the rules.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/FileOperations/FileOperationTransition.h"
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <unordered_set>

namespace zorvik {

Task<FileOperationRecord>
ProjectRepository::checkpointOperation(FileOperationRecord record, std::int64_t expectedRevision,
                                       std::vector<FileMemberLocationChange> changes) {
    return perform(
        [this, record = std::move(record), expectedRevision, changes = std::move(changes)] {
            return connection().transaction(
                [&] { return checkpointOperationBody(record, expectedRevision, changes); });
        });
}

FileOperationRecord
ProjectRepository::checkpointOperationBody(const FileOperationRecord& record,
                                           std::int64_t expectedRevision,
                                           const std::vector<FileMemberLocationChange>& changes) {
    const auto stored = operationOnStrand(record.plan.id);
    // Refuses the largest expected revision, so the next one cannot overflow.
    FileOperationTransition::validate(record, stored, expectedRevision);
    auto next = record;
    next.revision = expectedRevision + 1;
    next.updatedAt = Date::now();

    std::unordered_set<MemberID> changed;
    for (const auto& change : changes) {
        if (!changed.insert(change.memberID).second) {
            throw ProjectError::invalid("Duplicate member location update");
        }
    }
    // A completed mark-only undo had its target marked when it was enqueued.
    if (next.plan.undoOf && next.state == FileOperationState::completed) {
        if (next.plan.action == FileAction::copy) {
            finishCopyUndo(next, *next.plan.undoOf);
        } else if (next.plan.action == FileAction::move || next.plan.action == FileAction::trash) {
            finishRestorationUndo(next, *next.plan.undoOf);
        }
    }
    for (const auto& change : changes) {
        projectLocation(change, next);
    }
    journal().update(next);
    bumpRevisionOnStrand();
    if (next.plan.undoOf && next.state == FileOperationState::completed &&
        next.plan.action != FileAction::markOnly) {
        // The restored decision is carried out once its files are back.
        (void)carryOutRestoredDecision(next);
    }
    return next;
}

Task<void> ProjectRepository::bindPreparedOutput(OperationID id) {
    return perform([this, id] { connection().transaction([&] { bindPreparedOutputBody(id); }); });
}

void ProjectRepository::bindPreparedOutputBody(const OperationID& id) {
    const auto record = operationOnStrand(id);
    const auto decision = operationDecisionOnStrand(id);
    if (!record.preparedOutput) {
        throw ProjectError::invalid("Output is not prepared");
    }
    auto rules = rulesOnStrand();
    if (rules.revision != record.plan.rules.revision || !decision.value) {
        return;
    }
    const bool selected = *decision.value == GroupDecision::selected;
    auto& current = selected ? rules.selectedOutputReference : rules.rejectedOutputReference;
    const auto& planned = selected ? record.plan.rules.selectedOutputReference
                                   : record.plan.rules.rejectedOutputReference;
    // Someone rebound the side since the plan: their binding stays.
    if (current != planned) {
        return;
    }
    current = OutputReference{.anchor = *record.preparedOutput,
                              .relativeComponents = {},
                              .bindingID = current ? current->bindingID : std::nullopt};
    connection().execute(
        "UPDATE project_rules SET payload=? WHERE revision=?",
        {SQLValue::blob(json::encodeText(rules)), SQLValue::integer(rules.revision)});
    bumpRevisionOnStrand();
}

} // namespace zorvik
