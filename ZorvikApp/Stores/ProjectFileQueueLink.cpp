/*
 * Keeps a baseline of unfinished records and compares each published status with it, so that a
 * publication yields just the groups whose records were added, changed or dropped. A whole read
 * sets the baseline to the last published records when it begins and to its own records when it
 * lands; a publication then moves it forward. Without a baseline no groups can be named, and the
 * caller gets nullopt.
 */
#include "ZorvikApp/Stores/ProjectFileQueueLink.h"

#include <algorithm>
#include <unordered_map>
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

ProjectFileQueueLink::FactsReading ProjectFileQueueLink::factsReadBegins() {
    // The read brings the journal as it is now, at least as new as the last
    // publication; whatever is published from here on is compared with it.
    factsJournal_ = published_;
    return {publications_};
}

void ProjectFileQueueLink::factsRead(FactsReading reading,
                                     std::vector<FileOperationRecord> unfinished) {
    // A publication during the read may be newer than these records, so a read begun at count 3
    // that ends at count 4 leaves the baseline alone.
    if (publications_ == reading.publicationsBefore) {
        factsJournal_ = std::move(unfinished);
    }
}

void ProjectFileQueueLink::factsReadFailed() {
    factsJournal_.reset();
}

std::optional<std::vector<GroupID>>
ProjectFileQueueLink::publicationChanges(const ProjectFileOperationStatus& status) {
    ++publications_;
    published_ = status.records;
    if (!factsJournal_) {
        return std::nullopt;
    }
    std::unordered_map<OperationID, const FileOperationRecord*> before;
    for (const FileOperationRecord& record : *factsJournal_) {
        // The pointers reach into factsJournal_, so it must not be reassigned until the comparison
        // is over.
        before.emplace(record.plan.id, &record);
    }
    std::vector<GroupID> changed;
    const auto note = [&changed](const GroupID& group) {
        if (std::find(changed.begin(), changed.end(), group) == changed.end()) {
            changed.push_back(group);
        }
    };
    for (const FileOperationRecord& record : status.records) {
        const auto found = before.find(record.plan.id);
        if (found == before.end()) {
            note(record.plan.groupID);
            continue;
        }
        if (!(*found->second == record)) {
            note(record.plan.groupID);
        }
        before.erase(found);
    }
    // No longer listed: finished, or gone.
    for (const FileOperationRecord& record : *factsJournal_) {
        if (before.contains(record.plan.id)) {
            note(record.plan.groupID);
        }
    }
    factsJournal_ = status.records;
    return changed;
}

} // namespace zorvik::app
