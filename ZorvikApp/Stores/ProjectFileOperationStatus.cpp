#include "ZorvikApp/Stores/ProjectFileOperationStatus.h"

#include "ZorvikCore/Foundation/Json.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace zorvik::app {

std::int64_t ProjectFileOperationStatus::pending() const {
    return std::count_if(records.begin(), records.end(),
                         [](const FileOperationRecord& record) { return !terminal(record.state); });
}

namespace {

bool stopped(const FileOperationRecord& record) {
    return record.state == FileOperationState::blocked ||
           record.state == FileOperationState::partial;
}

std::int64_t groupsWith(const std::vector<FileOperationRecord>& records,
                        bool (*holds)(const FileOperationRecord&)) {
    std::unordered_set<GroupID> groups;
    for (const FileOperationRecord& record : records) {
        if (holds(record)) {
            groups.insert(record.plan.groupID);
        }
    }
    return static_cast<std::int64_t>(groups.size());
}

} // namespace

std::int64_t ProjectFileOperationStatus::pendingGroups() const {
    return groupsWith(records,
                      [](const FileOperationRecord& record) { return !terminal(record.state); });
}

std::int64_t ProjectFileOperationStatus::blockedGroups() const {
    return groupsWith(records, stopped);
}

bool ProjectFileOperationStatus::goesOn() const {
    if (activeID) {
        return true;
    }
    // The queue's own choice (ProjectFileOperationQueue::select) without
    // retry marks: a group's first unfinished record that is not the target
    // of a pending undo decides for its group.
    std::unordered_set<OperationID> undoTargets;
    for (const FileOperationRecord& record : records) {
        if (!terminal(record.state) && record.plan.undoOf) {
            undoTargets.insert(*record.plan.undoOf);
        }
    }
    std::unordered_set<GroupID> decided;
    for (const FileOperationRecord& record : records) {
        if (terminal(record.state) || undoTargets.contains(record.plan.id) ||
            !decided.insert(record.plan.groupID).second) {
            continue;
        }
        if (record.state == FileOperationState::queued) {
            return true;
        }
    }
    return false;
}

std::int64_t ProjectFileOperationStatus::completed() const {
    return completedBefore +
           std::count_if(records.begin(), records.end(), [](const FileOperationRecord& record) {
               return record.state == FileOperationState::completed &&
                      record.plan.action != FileAction::markOnly && !record.plan.undoOf;
           });
}

std::vector<FileOperationRecord> ProjectFileOperationStatus::failures() const {
    std::vector<FileOperationRecord> failed;
    std::copy_if(records.begin(), records.end(), std::back_inserter(failed), stopped);
    return failed;
}

Json ProjectFileOperationStatus::toJson() const {
    return json::ObjectWriter()
        .put("records", records)
        .put("completedBefore", completedBefore)
        .put("activeID", activeID)
        .put("paused", paused)
        .put("error", error)
        .done();
}

ProjectFileOperationStatus ProjectFileOperationStatus::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return ProjectFileOperationStatus{
        .records = r.required<std::vector<FileOperationRecord>>("records"),
        .completedBefore = r.optional<std::int64_t>("completedBefore").value_or(0),
        .activeID = r.optional<OperationID>("activeID"),
        .paused = r.required<bool>("paused"),
        .error = r.optional<std::string>("error"),
    };
}

} // namespace zorvik::app
