// The operations of ProjectRepository that read the file-operation journal:
// one record, a group's, some groups', the unfinished or the project's
// records, the decision a record was planned for, a record's stored
// revisions, and the directory trees an operation may change.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Persistence/ProjectRowCoding.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Scheduling/FileOperationTreeAdmission.h"

namespace zorvik {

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
    const auto record = operationOnStrand(id);
    const auto rows =
        connection().rows("SELECT payload FROM decision_history WHERE group_id=? AND revision=?",
                          {SQLValue::text(record.plan.groupID.description()),
                           SQLValue::integer(record.plan.decisionRevision)});
    if (rows.empty()) {
        throw ProjectError::missing("Operation decision history is missing");
    }
    return rowCoding::decodeBlob<DecisionRecord>(rows.front(), "payload");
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
    const auto& deciding = forward ? *forward : record;
    const auto decision = operationDecisionOnStrand(deciding.plan.id);
    const auto output = decision.value == GroupDecision::selected
                            ? deciding.plan.rules.selectedOutputReference
                            : deciding.plan.rules.rejectedOutputReference;
    const auto members = groupOnStrand(record.plan.groupID).members;
    // The capture inspects folders; the repository serves other calls
    // meanwhile. It works only on the values read above.
    co_return co_await runBlocking(captureExecutor, [&] {
        return FileOperationTreeAdmission::capture(record, forward, members, output);
    });
}

} // namespace zorvik
