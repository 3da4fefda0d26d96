#pragma once

#include "ZorvikApp/Stores/ProjectFileOperationQueue.h"
#include "ZorvikApp/Stores/ProjectFileOperationStatus.h"

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorvik::app {

// A project's link to its file-operation queue: the queue itself, made on
// first use and kept; whether it was ever started (a source change resumes
// only a queue that was); the operation that last changed files (for the
// directory trees other projects must hear about); and whether a status the
// queue publishes changed anything the published decision facts hold.
//
// Facts and publications: the owner reads its decision facts (a load, a
// reload) between factsReadBegins() and factsRead(), handing over the
// unfinished records it read. A publication carrying exactly those records
// changed nothing the facts hold: every change a queue makes is a step of an
// unfinished record (finished records never change but by an undo, itself
// unfinished until it completes), and decisions and rules reload on their
// own. A publication that came while the facts were read leaves them
// untrusted (a step stored meanwhile may be in some of the reads and not in
// others), so the next publication reads them again.
//
// Threading: main executor only, like its owner (the project store).
class ProjectFileQueueLink {
public:
    using QueueFactory = std::function<std::shared_ptr<ProjectFileOperationQueue>()>;

    // The mark of a facts read: how many publications had come when it began.
    struct FactsReading {
        std::uint64_t publicationsBefore = 0;
    };

    // `makeQueue` makes the queue at the first call of queue(), never again.
    explicit ProjectFileQueueLink(QueueFactory makeQueue);
    ProjectFileQueueLink(const ProjectFileQueueLink&) = delete;
    ProjectFileQueueLink& operator=(const ProjectFileQueueLink&) = delete;

    // The queue, made on first use. A shared handle, so that a caller that
    // awaits it keeps it for as long as it waits.
    std::shared_ptr<ProjectFileOperationQueue> queue();

    // Whether a resume, a decision or an undo ever let the queue run.
    bool activated() const noexcept { return activated_; }
    void activate() noexcept { activated_ = true; }

    // The operation whose execution last changed files, as the queue named
    // it (absent when it named none).
    const std::optional<OperationID>& lastFileMutation() const noexcept {
        return lastFileMutation_;
    }
    void filesMutated(std::optional<OperationID> operation) {
        lastFileMutation_ = std::move(operation);
    }

    // A read of the decision facts begins.
    FactsReading factsReadBegins() const noexcept { return {publications_}; }
    // The read begun at `reading` was published with `unfinished`, the
    // unfinished records it read.
    void factsRead(FactsReading reading, std::vector<FileOperationRecord> unfinished);
    // The queue published `status`: counted, and true unless the published
    // facts were read with exactly its records.
    bool publicationNeedsFacts(const ProjectFileOperationStatus& status);

private:
    // Set at construction.
    const QueueFactory makeQueue_;

    // Main thread only.
    std::shared_ptr<ProjectFileOperationQueue> queue_;
    bool activated_ = false;
    std::optional<OperationID> lastFileMutation_;
    // The unfinished records the published facts were last read with;
    // unset until a read is trusted.
    std::optional<std::vector<FileOperationRecord>> factsJournal_;
    std::uint64_t publications_ = 0;
};

} // namespace zorvik::app
