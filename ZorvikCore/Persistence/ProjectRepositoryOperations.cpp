// The operations of ProjectRepository that read the file-operation journal:
// one record, a group's, some groups', the unfinished or the project's
// records, the decision a record was planned for, the output folder a record
// shares, a record's stored revisions, and the directory trees an operation
// may change.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Persistence/ProjectRowCoding.h"
#include "ZorvikCore/Persistence/ProjectSchema.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Scheduling/FileOperationTreeAdmission.h"

#include <limits>

namespace zorvik {

namespace {

// Reads file-operation journal rows and returns them as records, along with facts derived from
// them. Most entry points pass a body to perform, and the OnStrand variants hold the shared steps
// so that code already running there can call them directly. The project's id is read along with
// the rows because the journal takes it when decoding or listing. Output folders are derived in a
// chain: the record gives its decision revision, the decision history gives the chosen value, and
// that value picks a side of the rules stored in the record's plan.
constexpr std::int64_t largestLimit = std::numeric_limits<std::int64_t>::max();

// The output reference of the side `decision` chose in `rules`.
const std::optional<OutputReference>& sideReference(const ProjectRules& rules,
                                                    const DecisionRecord& decision) {
    // Any value other than selected, an absent one included, takes the rejected side. The result
    // refers into `rules`, so it lives only as long as they do.
    return decision.value == GroupDecision::selected ? rules.selectedOutputReference
                                                     : rules.rejectedOutputReference;
}

// The decision `record` was planned for, from its group's decision history.
DecisionRecord plannedDecision(SQLiteConnection& connection, const FileOperationRecord& record) {
    // Looked up by the plan's own decision revision, so a later decision in the group does not
    // change the answer.
    const auto rows =
        connection.rows("SELECT payload FROM decision_history WHERE group_id=? AND revision=?",
                        {SQLValue::text(record.plan.groupID.description()),
                         SQLValue::integer(record.plan.decisionRevision)});
    if (rows.empty()) {
        throw ProjectError::missing("Operation decision history is missing");
    }
    return rowCoding::decodeBlob<DecisionRecord>(rows.front(), "payload");
}

} // namespace

Task<FileOperationRecord> ProjectRepository::operation(OperationID id) {
    return perform([this, id] { return operationOnStrand(id); });
}

FileOperationRecord ProjectRepository::operationOnStrand(const OperationID& id) {
    auto ledger = journal();
    const auto row = ledger.row(id);
    return ledger.decode(row, projectOnStrand().id);
}

Task<std::vector<FileOperationRecord>>
ProjectRepository::operations(std::optional<GroupID> groupID) {
    return perform([this, groupID] { return operationsOnStrand(groupID); });
}

std::vector<FileOperationRecord>
ProjectRepository::operationsOnStrand(const std::optional<GroupID>& groupID) {
    const auto projectID = projectOnStrand().id;
    return journal().list(groupID, projectID);
}

Task<FileOperationListing> ProjectRepository::readableOperations() {
    return perform([this] {
        const auto projectID = projectOnStrand().id;
        return journal().listReadable(projectID);
    });
}

Task<FileOperationListing> ProjectRepository::readableOperations(std::vector<GroupID> groupIDs) {
    // This function returns before the task is finished, so the closure takes ownership of the
    // list.
    return perform([this, groupIDs = std::move(groupIDs)] {
        const auto projectID = projectOnStrand().id;
        return journal().listReadable(groupIDs, projectID);
    });
}

Task<UnfinishedOperations> ProjectRepository::unfinishedOperations() {
    return perform([this] {
        const auto projectID = projectOnStrand().id;
        return journal().listUnfinished(projectID);
    });
}

Task<DecisionRecord> ProjectRepository::operationDecision(OperationID id) {
    return perform([this, id] { return operationDecisionOnStrand(id); });
}

DecisionRecord ProjectRepository::operationDecisionOnStrand(const OperationID& id) {
    return plannedDecision(connection(), operationOnStrand(id));
}

Task<OutputBinding> ProjectRepository::outputBinding(OperationID id) {
    return perform([this, id] {
        const auto projectID = projectOnStrand().id;
        const auto record = operationOnStrand(id);
        const auto revision = record.plan.rules.revision;
        OutputBinding binding{
            sideReference(record.plan.rules, plannedDecision(connection(), record)), std::nullopt};
        // Without a folder on the chosen side there is nothing to share, so no other record is
        // looked up.
        if (!binding.reference) {
            return binding;
        }
        const OutputReference& reference = *binding.reference;
        const std::string key =
            ProjectSchema::preparedOutputKeyValue(reference.bindingID, revision);
        // The first operation listed is nearly always the one: the listing
        // grows only while operations are passed over (this one, damaged
        // ones, equal keys of unequal references).
        for (std::int64_t limit = 4;; limit = limit > largestLimit / 8 ? largestLimit : limit * 8) {
            // The limit runs 4, 32, 256 and so on, and each round lists again from the start.
            // Above an eighth of the largest value it jumps to that value, since multiplying would
            // overflow.
            const auto listing = journal().listPreparedFor(key, limit, projectID);
            for (const auto& other : listing.records) {
                if (other.plan.id == id || !other.preparedOutput) {
                    continue;
                }
                // The temporary decision is gone after this statement, but the reference points
                // into `other`, which the listing keeps alive.
                const auto& otherReference =
                    sideReference(other.plan.rules, plannedDecision(connection(), other));
                if (!otherReference) {
                    continue;
                }
                // With a binding ID, an equal ID is enough, whatever the rule revision. Without
                // one, both the whole reference and the rule revision must match.
                const bool same =
                    reference.bindingID
                        ? otherReference->bindingID == reference.bindingID
                        : *otherReference == reference && other.plan.rules.revision == revision;
                if (same) {
                    binding.shared = other.preparedOutput;
                    return binding;
                }
            }
            // Damaged rows count too: 3 readable and 1 damaged fill a limit of 4, so the search
            // goes on to 32 instead of stopping early.
            const auto listed =
                static_cast<std::int64_t>(listing.records.size() + listing.damaged.size());
            if (listed < limit) {
                return binding;
            }
        }
    });
}

Task<std::vector<FileOperationRecord>> ProjectRepository::operationHistory(OperationID id) {
    return perform([this, id] {
        const auto projectID = projectOnStrand().id;
        return journal().history(id, projectID);
    });
}

Task<std::vector<FileTreeScope>> ProjectRepository::fileOperationScopes(OperationID id,
                                                                        Executor& captureExecutor) {
    co_await onStrand();
    const auto record = operationOnStrand(id);
    std::optional<FileOperationRecord> forward;
    if (record.plan.undoOf) {
        forward = operationOnStrand(*record.plan.undoOf);
    }
    // An undo's own decision is the restored one, which may name the other side. If a selected
    // decision with none before it is undone, the restored value is empty and would pick the
    // rejected folder, so the forward record decides.
    const auto& deciding = forward ? *forward : record;
    const auto output = sideReference(deciding.plan.rules, plannedDecision(connection(), deciding));
    const auto members = groupOnStrand(record.plan.groupID).members;
    // The capture inspects folders; the repository serves other calls
    // meanwhile. It works only on the values read above.
    co_return co_await runBlocking(captureExecutor, [&] {
        // Capturing by reference works because the suspended coroutine keeps these locals until
        // the awaited call ends.
        return FileOperationTreeAdmission::capture(record, forward, members, output);
    });
}

} // namespace zorvik
