// ProjectRepository::undoTarget and enqueueUndo: which operation an undo
// reverses, found by walking back over a group's undo records, and the undo
// itself with the decision it restores.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Persistence/ProjectOperationCapacity.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <functional>
#include <limits>
#include <map>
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

bool live(const FileOperationRecord& record) {
    return record.state != FileOperationState::superseded &&
           record.state != FileOperationState::undone;
}

// The walk over a group's undo records, reading only the rows it steps on
// through the journal's indexes (operation, group and decision revision,
// undo target), so its cost follows the group's undo chain and not the size
// of the project. A row that fails to decode fails only the walk that needs
// it.
class UndoWalk {
public:
    UndoWalk(ProjectOperationJournal journal, SQLiteConnection& connection, ProjectID projectID)
        : journal_(journal), connection_(connection), projectID_(projectID) {}

    // The decision revision whose forward operation stands for the group's
    // state: an undo that completed hands back to the decision before its
    // target; one still pending leaves its target standing.
    std::int64_t activeRevision(const GroupID& group) {
        if (const auto known = active_.find(group); known != active_.end()) {
            return known->second;
        }
        const auto decisions =
            connection_.rows("SELECT revision FROM project_decisions WHERE group_id=?",
                             {SQLValue::text(group.description())});
        const auto revision = activeRevisionFrom(
            group, decisions.empty() ? 0 : decisions.front().integer("revision"));
        active_.emplace(group, revision);
        return revision;
    }

    // The same walk from the group's decision revision `revision` instead of
    // its current one: the revision whose forward operation would stand for
    // the group once it is back at that decision.
    std::int64_t activeRevisionFrom(const GroupID& group, std::int64_t revision) {
        std::unordered_set<OperationID> visited;
        for (;;) {
            const auto row = journal_.rowForDecision(group, revision);
            if (!row || row->find("undo_of") == nullptr || row->find("undo_of")->isNull()) {
                break;
            }
            const auto undo = journal_.decode(*row, projectID_);
            if (!visited.insert(undo.plan.id).second) {
                invalidHistory();
            }
            const auto targetRows =
                connection_.rows("SELECT operation_id,group_id,decision_revision,revision,state,"
                                 "payload,undo_of FROM file_operations WHERE operation_id=?",
                                 {SQLValue::text(undo.plan.undoOf->description())});
            if (targetRows.empty()) {
                invalidHistory();
            }
            const auto target = journal_.decode(targetRows.front(), projectID_);
            if (target.plan.groupID != group || target.plan.undoOf) {
                invalidHistory();
            }
            const auto& before = undo.state == FileOperationState::completed
                                     ? target.plan.decisionBefore
                                     : undo.plan.decisionBefore;
            revision = before ? before->revision : 0;
        }
        return revision;
    }

    // The group's operation for its active decision, when it is a live
    // forward operation.
    std::optional<FileOperationRecord> target(const GroupID& group) {
        const auto revision = activeRevision(group);
        const auto row = journal_.rowForDecision(group, revision);
        if (!row) {
            return std::nullopt;
        }
        auto record = journal_.decode(*row, projectID_);
        if (record.plan.undoOf || !live(record)) {
            return std::nullopt;
        }
        return record;
    }

    // The place that orders the decision `record` (whose row is placed at
    // `placed`, ProjectOperationJournal::placeOf) among the user's
    // decisions: its row's own, except for a restored decision journaled
    // again because its own operation had been superseded
    // (ProjectRepository::carryOutRestoredDecision). An undo is not a
    // decision, so such a record keeps the place of the decision it carries
    // out, found through the undo that restored it: the record journaled for
    // the decision revision just below its own. Every other decision is
    // planned from the revision just below its own, which is how the two are
    // told apart, in journals written before this rule too.
    std::int64_t place(FileOperationRecord record, std::int64_t placed) {
        std::unordered_set<OperationID> visited;
        for (;;) {
            const auto& plan = record.plan;
            const auto before = plan.decisionBefore ? plan.decisionBefore->revision : 0;
            if (plan.undoOf || before >= plan.decisionRevision - 1 ||
                !visited.insert(plan.id).second) {
                return placed;
            }
            const auto undo = journal_.rowForDecision(plan.groupID, plan.decisionRevision - 1);
            if (!undo || undo->find("undo_of") == nullptr || undo->find("undo_of")->isNull()) {
                return placed;
            }
            const auto restored = activeRevisionFrom(plan.groupID, plan.decisionRevision - 1);
            const auto row = journal_.rowForDecision(plan.groupID, restored);
            const auto at = placeOf(plan.groupID, restored);
            if (!row || !at || restored >= plan.decisionRevision) {
                return placed;
            }
            placed = *at;
            record = journal_.decode(*row, projectID_);
        }
    }

    // The place of the group's record for decision `revision`
    // (ProjectOperationJournal::placeOf).
    std::optional<std::int64_t> placeOf(const GroupID& group, std::int64_t revision) {
        const auto rows =
            connection_.rows("SELECT sequence,key_place FROM file_operations WHERE "
                             "group_id=? AND decision_revision=?",
                             {SQLValue::text(group.description()), SQLValue::integer(revision)});
        if (rows.empty()) {
            return std::nullopt;
        }
        return rowPlace(rows.front());
    }

    // The place of a row read with its sequence and key_place columns.
    static std::int64_t rowPlace(const SQLRow& row) {
        const SQLValue* keyPlace = row.find("key_place");
        return ProjectOperationJournal::placeOf(
            row.integer("sequence"), keyPlace != nullptr && keyPlace->integerValue() != nullptr
                                         ? std::optional<std::int64_t>(*keyPlace->integerValue())
                                         : std::nullopt);
    }

    // Decodes the row at journal position `sequence`: its
    // DamagedOperationError when its columns and payload disagree.
    void prove(std::int64_t sequence) {
        if (const auto row = journal_.rowAt(sequence)) {
            (void)journal_.decode(*row, projectID_);
        }
    }

private:
    ProjectOperationJournal journal_;
    SQLiteConnection& connection_;
    const ProjectID projectID_;
    std::unordered_map<GroupID, std::int64_t> active_;
};

} // namespace

Task<std::optional<FileOperationRecord>>
ProjectRepository::undoTarget(std::optional<GroupID> groupID) {
    return perform([this, groupID] { return undoTargetOnStrand(groupID); });
}

std::optional<FileOperationRecord>
ProjectRepository::undoTargetOnStrand(const std::optional<GroupID>& groupID) {
    auto& db = connection();
    UndoWalk walk(journal(), db, projectOnStrand().id);
    if (groupID) {
        if (db.rows("SELECT 1 FROM asset_groups WHERE group_id=?",
                    {SQLValue::text(groupID->description())})
                .empty()) {
            return std::nullopt;
        }
        return walk.target(*groupID);
    }
    return newestUndoOnStrand(false).target;
}

Task<ProjectRepository::NextUndo> ProjectRepository::nextUndo() {
    return perform([this] { return nextUndoOnStrand(); });
}

ProjectRepository::NextUndo ProjectRepository::nextUndoOnStrand() {
    return newestUndoOnStrand(true);
}

Task<ProjectRepository::NextUndo> ProjectRepository::nextUndo(GroupID groupID) {
    return perform([this, groupID] { return nextGroupUndoOnStrand(groupID); });
}

ProjectRepository::NextUndo ProjectRepository::nextGroupUndoOnStrand(const GroupID& groupID) {
    auto& db = connection();
    const auto projectID = projectOnStrand().id;
    NextUndo next;
    const auto decisions = db.rows("SELECT revision FROM project_decisions WHERE group_id=?",
                                   {SQLValue::text(groupID.description())});
    if (db.rows("SELECT 1 FROM asset_groups WHERE group_id=?",
                {SQLValue::text(groupID.description())})
            .empty()) {
        return next;
    }
    UndoWalk walk(journal(), db, projectID);
    if (auto target = walk.target(groupID)) {
        // An unfinished undo leaves its target the group's active operation:
        // the decision the user would take back now is the one that undo is
        // restoring, which is not back yet.
        if (const auto pending = journal().undoRow(target->plan.id)) {
            next.waitingFor = journal().decode(*pending, projectID);
        } else {
            next.target = std::move(target);
        }
        return next;
    }
    // No live forward operation stands for the group: its newest decision
    // may be an undo still putting its files back.
    if (!decisions.empty()) {
        if (const auto row =
                journal().rowForDecision(groupID, decisions.front().integer("revision"))) {
            auto record = journal().decode(*row, projectID);
            if (record.plan.undoOf && !terminal(record.state)) {
                next.waitingFor = std::move(record);
            }
        }
    }
    return next;
}

ProjectRepository::NextUndo ProjectRepository::newestUndoOnStrand(bool passPendingUndos) {
    auto& db = connection();
    const auto projectID = projectOnStrand().id;
    UndoWalk walk(journal(), db, projectID);
    // The place of the newest decision that an unfinished undo will hand its
    // group back to, and that undo.
    std::optional<std::int64_t> heldBackAt;
    NextUndo next;
    // Candidates whose place lies below their own journal position (a
    // restored decision journaled again, a decision stored after keys made
    // after it), by place, until the walk passes their place.
    std::multimap<std::int64_t, FileOperationRecord, std::greater<>> deferred;

    // Looks at the group's live active operation `record`, placed at
    // `place`: true when the walk ends there (`next` set).
    const auto consider = [&](FileOperationRecord record, std::int64_t place) {
        if (heldBackAt && place < *heldBackAt) {
            // Older than a decision that must wait for its group's undo.
            return true;
        }
        const auto group = record.plan.groupID;
        const auto pending = passPendingUndos ? journal().undoRow(record.plan.id) : std::nullopt;
        if (!pending) {
            next.target = std::move(record);
            next.waitingFor.reset();
            return true;
        }
        // Being taken back already. The decision its undo restores is the
        // group's next one back, in its own place among the others.
        const auto& before = record.plan.decisionBefore;
        if (!before) {
            return false;
        }
        const auto restored = walk.activeRevisionFrom(group, before->revision);
        const auto row = journal().rowForDecision(group, restored);
        const auto at = walk.placeOf(group, restored);
        if (!row || !at) {
            return false;
        }
        const auto placed = walk.place(journal().decode(*row, projectID), *at);
        if (!heldBackAt || placed > *heldBackAt) {
            heldBackAt = placed;
            next.waitingFor = journal().decode(*pending, projectID);
        }
        return false;
    };
    // Considers the deferred candidates placed above `position`.
    const auto considerDeferred = [&](std::int64_t position) {
        while (!deferred.empty() && deferred.begin()->first > position) {
            auto node = deferred.extract(deferred.begin());
            if (consider(std::move(node.mapped()), node.key())) {
                return true;
            }
        }
        return false;
    };

    // The newest live forward operations first, a page at a time: the
    // answer is almost always among the first, and every row read is one
    // whose group's active decision is looked at. A row's place is never
    // above its position's (placeOf), so every candidate left is placed at
    // or below the position the walk has reached.
    constexpr std::int64_t pageSize = 64;
    auto below = std::numeric_limits<std::int64_t>::max();
    for (;;) {
        const auto page =
            db.rows("SELECT sequence,key_place,group_id,decision_revision FROM file_operations "
                    "WHERE sequence<? AND undo_of IS NULL AND state NOT IN ('superseded','undone') "
                    "ORDER BY sequence DESC LIMIT ?",
                    {SQLValue::integer(below), SQLValue::integer(pageSize)});
        for (const auto& row : page) {
            below = row.integer("sequence");
            const auto reached = ProjectOperationJournal::placeOf(below, std::nullopt);
            if (considerDeferred(reached)) {
                return next;
            }
            if (heldBackAt && reached < *heldBackAt) {
                // Every candidate left is placed at or below this row.
                return next;
            }
            const SQLValue* groupText = row.find("group_id");
            const SQLValue* revision = row.find("decision_revision");
            const auto group = groupText != nullptr && groupText->textValue() != nullptr
                                   ? GroupID::parse(*groupText->textValue())
                                   : std::nullopt;
            if (!group || revision == nullptr || revision->integerValue() == nullptr ||
                walk.activeRevision(*group) != *revision->integerValue()) {
                // Passed over only when its columns are its payload's: a
                // record whose group or decision revision was damaged may be
                // the newest decision, and Undo stops at it, naming it.
                walk.prove(below);
                continue;
            }
            auto record = walk.target(*group);
            if (!record) {
                continue;
            }
            const auto place = walk.place(*record, UndoWalk::rowPlace(row));
            if (place < reached) {
                deferred.emplace(place, std::move(*record));
                continue;
            }
            if (consider(std::move(*record), place)) {
                return next;
            }
        }
        if (static_cast<std::int64_t>(page.size()) < pageSize) {
            (void)considerDeferred(std::numeric_limits<std::int64_t>::min());
            return next;
        }
    }
}

Task<CommittedFileDecision> ProjectRepository::enqueueUndo(OperationID targetID) {
    return perform([this, targetID] { return enqueueUndoOnStrand(targetID); });
}

CommittedFileDecision ProjectRepository::enqueueUndoOnStrand(const OperationID& targetID) {
    auto& db = connection();
    return db.transaction([&]() -> CommittedFileDecision {
        if (const auto existing = journal().undoRow(targetID)) {
            auto record = journal().decode(*existing, projectOnStrand().id);
            auto decision = operationDecisionOnStrand(record.plan.id);
            return CommittedFileDecision{std::move(decision), std::move(record), false};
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
            .revision = nextDecisionRevisionOnStrand(group.id, group.decision->revision),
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
        if (!fileWork) {
            if (auto renewed = carryOutRestoredDecision(undo)) {
                return CommittedFileDecision{std::move(renewed->decision), std::move(undo), true};
            }
        }
        return CommittedFileDecision{restored, std::move(undo), true};
    });
}

std::optional<CommittedFileDecision>
ProjectRepository::carryOutRestoredDecision(const FileOperationRecord& undo) {
    const auto group = groupOnStrand(undo.plan.groupID);
    if (!group.decision || group.decision->revision != undo.plan.decisionRevision ||
        !undo.plan.undoOf) {
        // Decided again since the undo was journaled: that decision stands.
        return std::nullopt;
    }
    const auto project = projectOnStrand();
    const auto target = operationOnStrand(*undo.plan.undoOf);
    const auto& earlier = target.plan.decisionBefore;
    if (!earlier) {
        return std::nullopt;
    }
    // The operation that stands for the restored decision. Superseded means
    // the decision was replaced before it touched a file: restored as it is,
    // it would read as decided while nothing carries it out.
    UndoWalk walk(journal(), connection(), project.id);
    const auto row =
        journal().rowForDecision(group.id, walk.activeRevisionFrom(group.id, earlier->revision));
    if (!row) {
        return std::nullopt;
    }
    const auto standing = journal().decode(*row, project.id);
    if (standing.plan.undoOf || standing.state != FileOperationState::superseded) {
        return std::nullopt;
    }
    return journalDecisionOnStrand(project, boundRulesOnStrand(), group, group.decision->value,
                                   standing.plan.decisionBefore);
}

} // namespace zorvik
