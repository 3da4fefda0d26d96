/*
 * Clears away the empty holding folders that a finished operation, and for an undo the operation
 * it reverses, left in the folders their checkpoints name. remove walks from record to checkpoint
 * to folder and hands each folder to removeIn, where a ProjectError ends the work on that folder
 * alone. sweep runs the same walk on the blocking executor, inside a spawned task that it waits
 * for.
 */
#include "ZorvikCore/FileOperationEngine/EmptyHolders.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <optional>
#include <vector>

namespace zorvik::EmptyHolders {

namespace {

// Every folder a member's checkpoint names: its source, destination and,
// for an undo's output removal, the output's folder.
std::vector<SourceReference> folders(const FileMemberCheckpoint& checkpoint) {
    std::vector<SourceReference> named;
    for (const std::optional<SourceReference>* folder :
         {&checkpoint.sourceDirectory, &checkpoint.destinationDirectory}) {
        if (*folder) {
            named.push_back(**folder);
        }
    }
    if (checkpoint.undo && checkpoint.undo->cleanup) {
        named.push_back(checkpoint.undo->cleanup->directory);
    }
    return named;
}

// Tries the holder names of both operations in the one pinned folder, as an undo and the operation
// it reverses use different operation ids for the same member.
void removeIn(const SourceReference& folder, const FileOperationRecord& record,
              const FileOperationRecord* forward, const MemberID& member) {
    try {
        const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(folder);
        (void)VerifiedFileIO::removeEmptyHolding(pinned, record.plan.id, member);
        if (forward != nullptr) {
            (void)VerifiedFileIO::removeEmptyHolding(pinned, forward->plan.id, member);
        }
    } catch (const ProjectError&) {
        // Away, replaced, or refused by the system: an empty folder is left.
    }
}

Task<void> removing(Executor& blocking, FileOperationRecord record,
                    std::optional<FileOperationRecord> forward) {
    // The lambda borrows both records from this coroutine's frame, which stays alive until the
    // awaited call has ended.
    co_await runBlocking(blocking,
                         [&record, &forward] { remove(record, forward ? &*forward : nullptr); });
}

} // namespace

void remove(const FileOperationRecord& record, const FileOperationRecord* forward) {
    // For a forward operation the second pointer is null and is skipped, which leaves one record
    // to walk.
    for (const FileOperationRecord* named : {&record, forward}) {
        if (named == nullptr) {
            continue;
        }
        for (const FileMemberCheckpoint& checkpoint : named->checkpoints) {
            for (const SourceReference& folder : folders(checkpoint)) {
                removeIn(folder, record, forward, checkpoint.memberID);
            }
        }
    }
}

Task<void> sweep(Executor& blocking, FileOperationRecord record,
                 std::optional<FileOperationRecord> forward) {
    SharedTask<void> running =
        spawn(blocking, removing(blocking, std::move(record), std::move(forward)));
    co_await running;
}

} // namespace zorvik::EmptyHolders
