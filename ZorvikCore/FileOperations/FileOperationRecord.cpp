#include "ZorvikCore/FileOperations/FileOperationRecord.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/RawEnumCoding.h"

namespace zorvik {

namespace {

std::vector<FileMemberCheckpoint> pendingCheckpoints(const FileOperationPlan& plan) {
    std::vector<FileMemberCheckpoint> checkpoints;
    checkpoints.reserve(plan.members.size());
    for (const auto& member : plan.members) {
        checkpoints.emplace_back(member.memberID);
    }
    return checkpoints;
}

} // namespace

FileOperationRecord::FileOperationRecord(FileOperationPlan plan, FileOperationState state,
                                         std::optional<std::string> error, Date now)
    : plan(std::move(plan)), createdAt(now), updatedAt(now), revision(0), state(state),
      checkpoints(pendingCheckpoints(this->plan)), error(std::move(error)) {}

FileOperationRecord::FileOperationRecord(FileOperationPlan plan, Date createdAt, Date updatedAt,
                                         std::int64_t revision, FileOperationState state,
                                         std::vector<FileMemberCheckpoint> checkpoints,
                                         std::optional<std::string> error,
                                         std::optional<SourceReference> preparedOutput,
                                         std::optional<bool> transferUsesCopy)
    : plan(std::move(plan)), createdAt(createdAt), updatedAt(updatedAt), revision(revision),
      state(state), checkpoints(std::move(checkpoints)), error(std::move(error)),
      preparedOutput(std::move(preparedOutput)), transferUsesCopy(transferUsesCopy) {}

bool FileOperationRecord::hasFilesystemProgress() const {
    if (plan.action == FileAction::markOnly) {
        return false;
    }
    for (const auto& checkpoint : checkpoints) {
        // A member whose output was found in place, the photo's own, was
        // taken over without touching a file.
        const bool advanced =
            checkpoint.phase != FileMemberPhase::pending && !checkpoint.outputFromOperationID;
        if (advanced || checkpoint.stagingVersion || checkpoint.sourceHoldingVersion ||
            checkpoint.trashPath) {
            return true;
        }
        // The holding folder or trash packet is created on disk before its
        // identity is stored and before the source is moved into it: once that
        // identity is recorded, the member's file may already sit inside it,
        // and stopping as `blocked` ("touched no file") would hide it.
        if (checkpoint.sourceHoldingDirectoryID ||
            checkpoint.sourceHoldingDirectoryCreatedNanoseconds) {
            return true;
        }
        if (checkpoint.undo && checkpoint.undo->cleanup &&
            checkpoint.undo->cleanup->holderDirectoryID) {
            return true;
        }
    }
    return false;
}

Json FileOperationRecord::toJson() const {
    return json::ObjectWriter()
        .put("plan", plan)
        .put("createdAt", createdAt)
        .put("updatedAt", updatedAt)
        .put("revision", revision)
        .put("state", state)
        .put("checkpoints", checkpoints)
        .put("error", error)
        .put("preparedOutput", preparedOutput)
        .put("transferUsesCopy", transferUsesCopy)
        .put("stopKind", stopKind)
        .done();
}

FileOperationRecord FileOperationRecord::fromJson(const Json& json) {
    // Fields are read in declaration order so that the first failure reported
    // is always the same one.
    const json::ObjectReader reader(json);
    auto plan = reader.required<FileOperationPlan>("plan");
    const auto createdAt = reader.required<Date>("createdAt");
    const auto updatedAt = reader.required<Date>("updatedAt");
    const auto revision = reader.required<std::int64_t>("revision");
    const auto state = reader.required<FileOperationState>("state");
    auto checkpoints = reader.required<std::vector<FileMemberCheckpoint>>("checkpoints");
    auto error = reader.optional<std::string>("error");
    auto preparedOutput = reader.optional<SourceReference>("preparedOutput");
    const auto transferUsesCopy = reader.optional<bool>("transferUsesCopy");
    const auto stopKind = reader.optional<std::string>("stopKind");
    FileOperationRecord record(std::move(plan), createdAt, updatedAt, revision, state,
                               std::move(checkpoints), std::move(error), std::move(preparedOutput),
                               transferUsesCopy);
    if (stopKind) {
        // A kind written by a later program is a stop all the same.
        record.stopKind =
            fromRawValue<FileOperationStopKind>(*stopKind).value_or(FileOperationStopKind::other);
    }
    return record;
}

} // namespace zorvik
