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
// first use and kept; the operation that last changed files (for the
// directory trees other projects must hear about); and which photo groups'
// published decision facts a status the queue publishes has made stale.
//
// Facts and publications: every change a queue makes is a step of an
// unfinished record of one group (finished records never change but by an
// undo, itself unfinished until it completes), stored before the queue
// publishes it; decisions and rules reload on their own. So the link keeps
// the unfinished records the facts stand for (once the reads asked for have
// landed), and a publication makes stale exactly the groups whose records
// differ from them: read anew by a read that begins after the publication,
// they bring every step it shows. A whole read of the facts stands for at
// least what the queue had published when it began, and, when nothing was
// published while it ran, for the unfinished records it read before the
// groups. Until a whole read began, and after one failed, a publication
// needs the whole facts.
//
// Threading: main executor only, like its owner (the project store).
class ProjectFileQueueLink {
public:
    using QueueFactory = std::function<std::shared_ptr<ProjectFileOperationQueue>()>;

    // The mark of a whole read of the facts: how many publications had come
    // when it began.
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

    // The operation whose execution last changed files, as the queue named
    // it (absent when it named none).
    const std::optional<OperationID>& lastFileMutation() const noexcept {
        return lastFileMutation_;
    }
    void filesMutated(std::optional<OperationID> operation) {
        lastFileMutation_ = std::move(operation);
    }

    // A whole read of the decision facts begins.
    FactsReading factsReadBegins();
    // The read begun at `reading` was published; `unfinished` are the
    // unfinished records it read before it read the groups.
    void factsRead(FactsReading reading, std::vector<FileOperationRecord> unfinished);
    // The read begun at `reading` failed: what it should have brought is
    // unknown.
    void factsReadFailed();
    // The queue published `status`: counted, and the groups whose published
    // facts it made stale, in the order of its records (none when the facts
    // stand for exactly its records); absent when the whole facts must be
    // read.
    std::optional<std::vector<GroupID>>
    publicationChanges(const ProjectFileOperationStatus& status);

private:
    // Set at construction.
    const QueueFactory makeQueue_;

    // Main thread only.
    std::shared_ptr<ProjectFileOperationQueue> queue_;
    std::optional<OperationID> lastFileMutation_;
    // The unfinished records the published facts stand for once the reads
    // asked for have landed; unset until a whole read began, and after one
    // failed.
    std::optional<std::vector<FileOperationRecord>> factsJournal_;
    // The records of the last publication.
    std::vector<FileOperationRecord> published_;
    std::uint64_t publications_ = 0;
};

} // namespace zorvik::app
