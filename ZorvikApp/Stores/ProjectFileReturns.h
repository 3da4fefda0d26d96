#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

// Which of a project's tasks that stopped for a file away (stop kind
// sourceFileAway) have been seen with their file back, so a row says "is
// back" only then. The project's facts mark a file missing only once a
// reading of the folder after the watcher's report has found it gone, so
// right after a stop they may still have it in place; and a file outside
// the photo folder (a moved photo in the output folder) is never marked
// missing at all. A file counts as back only when the facts had it away
// after the stop and have it in place again. A task stopped anew (retried
// and stopped again: a new revision) starts over.
//
// Threading: main executor only, like its owner (the project store).
class ProjectFileReturns {
public:
    // Whether the facts have one of the group's files away now.
    using Absent = std::function<bool(const GroupID&)>;

    // Looks at the stops among `records` (the queue's unfinished records)
    // with the facts as they are now; forgets tasks no longer stopped so.
    void look(const std::vector<FileOperationRecord>& records, const Absent& absent);
    // The groups whose stopped task's file was seen back, as of the last
    // look, in the order of `records` then.
    const std::vector<GroupID>& back() const noexcept { return back_; }

private:
    struct Stop {
        std::int64_t revision = 0;
        bool seenAway = false;
    };

    std::unordered_map<OperationID, Stop> stops_;
    std::vector<GroupID> back_;
};

} // namespace zorvik::app
