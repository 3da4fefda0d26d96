// ProjectRepository::undoTarget and enqueueUndo: which operation an undo
// reverses, found by walking back over a group's undo records, and the undo
// itself with the decision it restores.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Persistence/ProjectOperationCapacity.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace zorvik {

namespace {

constexpr auto largestRevision = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void invalidHistory() {
    throw ProjectError::storage("Invalid undo history");
}

[[noreturn]] void notUndoable() {
    throw ProjectError::conflict("Only the latest active decision in a group can be undone");
}

// The journal indexed for the walk.
struct Journal {
    std::vector<FileOperationRecord> records;
    std::unordered_map<OperationID, const FileOperationRecord*> byID;
    // Per group: decision revision -> record (the journal keeps one per pair).
    std::unordered_map<GroupID, std::unordered_map<std::int64_t, const FileOperationRecord*>>
        byGroup;

    explicit Journal(std::vector<FileOperationRecord> all) : records(std::move(all)) {
        for (const auto& record : records) {
            byID.emplace(record.plan.id, &record);
            byGroup[record.plan.groupID].emplace(record.plan.decisionRevision, &record);
        }
    }
};

// The decision revision whose forward operation stands for the group's
// state: an undo that completed hands back to the decision before its
// target; one still pending leaves its target standing.
std::int64_t activeRevision(const Journal& journal, const GroupID& group, std::int64_t current) {
    static const std::unordered_map<std::int64_t, const FileOperationRecord*> none;
    const auto found = journal.byGroup.find(group);
    const auto& byRevision = found == journal.byGroup.end() ? none : found->second;
    std::unordered_set<OperationID> visited;
    auto revision = current;
    for (;;) {
        const auto at = byRevision.find(revision);
        if (at == byRevision.end() || !at->second->plan.undoOf) {
            return revision;
        }
        const auto& undo = *at->second;
        if (!visited.insert(undo.plan.id).second) {
            invalidHistory();
        }
        const auto target = journal.byID.find(*undo.plan.undoOf);
        if (target == journal.byID.end() || target->second->plan.groupID != group ||
            target->second->plan.undoOf) {
            invalidHistory();
        }
        const auto& before = undo.state == FileOperationState::completed
                                 ? target->second->plan.decisionBefore
                                 : undo.plan.decisionBefore;
        revision = before ? before->revision : 0;
    }
}

bool live(const FileOperationRecord& record) {
    return record.state != FileOperationState::superseded &&
           record.state != FileOperationState::undone;
}

} // namespace

Task<std::optional<FileOperationRecord>>
ProjectRepository::undoTarget(std::optional<GroupID> groupID) {
    return perform([this, groupID] { return undoTargetOnStrand(groupID); });
}

std::optional<FileOperationRecord>
ProjectRepository::undoTargetOnStrand(const std::optional<GroupID>& groupID) {
    const Journal journal(operationsOnStrand(std::nullopt));
    std::unordered_map<GroupID, std::int64_t> active;
    for (const auto& group : groupsOnStrand()) {
        if (groupID && group.id != *groupID) {
            continue;
        }
        active.emplace(group.id, activeRevision(journal, group.id,
                                                group.decision ? group.decision->revision : 0));
    }
    for (auto record = journal.records.rbegin(); record != journal.records.rend(); ++record) {
        if (record->plan.undoOf || !live(*record)) {
            continue;
        }
        const auto revision = active.find(record->plan.groupID);
        if (revision != active.end() && revision->second == record->plan.decisionRevision) {
            return *record;
        }
    }
    return std::nullopt;
}

Task<CommittedFileDecision> ProjectRepository::enqueueUndo(OperationID targetID) {
    return perform([this, targetID] { return enqueueUndoOnStrand(targetID); });
}

CommittedFileDecision ProjectRepository::enqueueUndoOnStrand(const OperationID& targetID) {
    auto& db = connection();
    return db.transaction([&]() -> CommittedFileDecision {
        for (auto& record : operationsOnStrand(std::nullopt)) {
            if (record.plan.undoOf == targetID) {
                auto decision = operationDecisionOnStrand(record.plan.id);
                return CommittedFileDecision{std::move(decision), std::move(record), false};
            }
        }
        auto target = operationOnStrand(targetID);
        if (target.plan.undoOf) {
            notUndoable();
        }
        const auto standing = undoTargetOnStrand(target.plan.groupID);
        if (!standing || standing->plan.id != target.plan.id) {
            notUndoable();
        }
        const auto group = groupOnStrand(target.plan.groupID);
        if (!group.decision || group.decision->revision == largestRevision) {
            throw ProjectError::invalid("Missing or exhausted decision revision");
        }
        const auto& earlier = target.plan.decisionBefore;
        const DecisionRecord restored{
            .groupID = target.plan.groupID,
            .value = earlier ? earlier->value : std::nullopt,
            .revision = group.decision->revision + 1,
            .ruleRevision = earlier ? earlier->ruleRevision : target.plan.rules.revision,
            .updatedAt = Date::now(),
            .migrationConflict = earlier ? earlier->migrationConflict : false};

        // A running target may be between two steps on disk whatever its
        // checkpoints say yet.
        const bool fileWork =
            target.state == FileOperationState::running || target.hasFilesystemProgress();
        FileOperationPlan plan{.id = OperationID::random(),
                               .projectID = target.plan.projectID,
                               .groupID = target.plan.groupID,
                               .decisionRevision = restored.revision,
                               .rules = target.plan.rules,
                               .source = target.plan.source,
                               .action = fileWork ? target.plan.action : FileAction::markOnly,
                               .members = target.plan.members,
                               .issues = target.plan.issues,
                               .decisionBefore = group.decision,
                               .undoOf = target.plan.id};
        FileOperationRecord undo(
            std::move(plan), fileWork ? FileOperationState::queued : FileOperationState::completed,
            std::nullopt);
        if (!fileWork) {
            for (auto& checkpoint : undo.checkpoints) {
                checkpoint.phase = FileMemberPhase::completed;
            }
            if (target.revision == largestRevision) {
                throw ProjectError::invalid("Operation revision exhausted");
            }
            target.state = FileOperationState::undone;
            target.revision += 1;
            target.updatedAt = Date::now();
            journal().update(target);
        }
        const auto payload = ProjectOperationJournal::payload(undo);
        ProjectOperationCapacity::requireRoomForCompletion(undo, group.members);
        writeDecision(restored);
        journal().insert(undo, payload);
        bumpRevisionOnStrand();
        return CommittedFileDecision{restored, std::move(undo), true};
    });
}

} // namespace zorvik
