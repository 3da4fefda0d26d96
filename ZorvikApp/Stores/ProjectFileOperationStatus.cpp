#include "ZorvikApp/Stores/ProjectFileOperationStatus.h"

#include "ZorvikCore/Foundation/Json.h"

#include <algorithm>

namespace zorvik::app {

std::int64_t ProjectFileOperationStatus::pending() const {
    return std::count_if(records.begin(), records.end(),
                         [](const FileOperationRecord& record) { return !terminal(record.state); });
}

std::int64_t ProjectFileOperationStatus::completed() const {
    return completedBefore +
           std::count_if(records.begin(), records.end(), [](const FileOperationRecord& record) {
               return record.state == FileOperationState::completed &&
                      record.plan.action != FileAction::markOnly && !record.plan.undoOf;
           });
}

std::vector<FileOperationRecord> ProjectFileOperationStatus::failures() const {
    std::vector<FileOperationRecord> stopped;
    std::copy_if(records.begin(), records.end(), std::back_inserter(stopped),
                 [](const FileOperationRecord& record) {
                     return record.state == FileOperationState::blocked ||
                            record.state == FileOperationState::partial;
                 });
    return stopped;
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
