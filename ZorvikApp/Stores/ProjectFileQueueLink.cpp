#include "ZorvikApp/Stores/ProjectFileQueueLink.h"

#include <utility>

namespace zorvik::app {

ProjectFileQueueLink::ProjectFileQueueLink(QueueFactory makeQueue)
    : makeQueue_(std::move(makeQueue)) {}

std::shared_ptr<ProjectFileOperationQueue> ProjectFileQueueLink::queue() {
    if (!queue_) {
        queue_ = makeQueue_();
    }
    return queue_;
}

void ProjectFileQueueLink::factsRead(FactsReading reading,
                                     std::vector<FileOperationRecord> unfinished) {
    if (publications_ == reading.publicationsBefore) {
        factsJournal_ = std::move(unfinished);
    } else {
        factsJournal_.reset();
    }
}

bool ProjectFileQueueLink::publicationNeedsFacts(const ProjectFileOperationStatus& status) {
    ++publications_;
    return !factsJournal_ || *factsJournal_ != status.records;
}

} // namespace zorvik::app
