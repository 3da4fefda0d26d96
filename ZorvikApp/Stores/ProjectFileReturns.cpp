/*
 * Pairs successive looks at the queue's records by operation, so that an absence noted at one look
 * and a presence at a later one together yield a returned group.
 */
#include "ZorvikApp/Stores/ProjectFileReturns.h"

#include "ZorvikApp/Stores/ProjectFileOperationStatus.h"

#include <unordered_set>

namespace zorvik::app {

void ProjectFileReturns::look(const std::vector<FileOperationRecord>& records,
                              const Absent& absent) {
    back_.clear();
    std::unordered_set<OperationID> stopped;
    for (const FileOperationRecord& record : records) {
        if (shownStopKind(record) != FileOperationStopKind::sourceFileAway) {
            continue;
        }
        stopped.insert(record.plan.id);
        Stop& stop = stops_[record.plan.id];
        // A new entry starts at revision 0 and takes the record's here.
        if (stop.revision != record.revision) {
            stop = Stop{.revision = record.revision, .seenAway = false};
        }
        if (absent(record.plan.groupID)) {
            stop.seenAway = true;
        } else if (stop.seenAway) {
            back_.push_back(record.plan.groupID);
        }
    }
    // Otherwise a task that left this stop would keep its old absence.
    std::erase_if(stops_, [&stopped](const auto& entry) { return !stopped.contains(entry.first); });
}

} // namespace zorvik::app
