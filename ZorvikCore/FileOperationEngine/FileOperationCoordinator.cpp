// The coordinator's entry and the frame every step uses: admission, the
// checkpoint, the re-proof of a committed output and a finished member's new
// location.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"
#include "ZorvikCore/Sources/ProjectResourceKeys.h"

namespace zorvik {

namespace {

// How many admissions one execute() attempts while the operation's folders
// keep changing between their capture and the admission.
constexpr int maximumAdmissions = 8;

} // namespace

// checkpoints_ is built from the member repository_, as the parameter has already been moved from;
// repository_ must therefore stay declared before checkpoints_ in the class.
FileOperationCoordinator::FileOperationCoordinator(std::shared_ptr<ProjectRepository> repository,
                                                   BoundedTaskScheduler& scheduler, Executor& base,
                                                   Executor& blocking, BoundaryHook boundary,
                                                   std::shared_ptr<const SystemTrashAccess> trash,
                                                   CheckpointObserver didCheckpoint)
    : Actor(base), repository_(std::move(repository)), scheduler_(scheduler), base_(base),
      blocking_(blocking), trash_(std::move(trash)),
      checkpoints_(repository_, std::move(boundary), std::move(didCheckpoint)) {}

// Loads the record, picks the route from its plan, and then submits the work to the scheduler
// until it is admitted with folder scopes that are still current. A record in a terminal state is
// returned as it is, so executing a finished operation again does no file work.
Task<FileOperationRecord> FileOperationCoordinator::execute(OperationID id) {
    co_await onStrand();
    FileOperationRecord record = co_await repository_->operation(id);
    if (terminal(record.state)) {
        co_return record;
    }
    Route route = Route::forward;
    // An undo's plan carries the action it reverses: undoing a copy has a route of its own, while
    // undoing a move or a trash shares the restoration route.
    if (record.plan.undoOf) {
        switch (record.plan.action) {
        case FileAction::copy:
            route = Route::copyUndo;
            break;
        case FileAction::move:
        case FileAction::trash:
            route = Route::restorationUndo;
            break;
        default:
            throw ProjectError::invalid("Unsupported inverse file action");
        }
    }

    // Built once per execute, so each retry below is submitted under the same task and request
    // ids.
    const RequestContext context{.projectID = record.plan.projectID,
                                 .tabID = std::nullopt,
                                 .taskID = TaskID::random(),
                                 .requestID = RequestID::random(),
                                 .generation = record.revision,
                                 .sourceVersion = std::nullopt};
    // The source key may resolve links on disk: not on the strand.
    const SourceReference source = record.plan.source;
    auto sourceKey = [source] {
        return ProjectResourceKeys::sourceDirectory(source);
    };
    const std::string sourceDirectoryKey = co_await runBlocking(blocking_, std::move(sourceKey));
    // The last key is the same constant for every operation, so any two operations share at least
    // that key, even with different databases and source folders.
    const std::set<std::string> keys{repository_->databasePath(), sourceDirectoryKey,
                                     "file-operation-mutation"};

    // Each attempt reads the scopes afresh and builds its own tree list, since the list is moved
    // into the scheduler. Attempts 1 to 7 go round again when the scopes changed; the eighth
    // reports a conflict instead.
    for (int attempt = 1;; ++attempt) {
        co_await this_task::checkCancellation();
        std::vector<FileTreeScope> scopes =
            co_await repository_->fileOperationScopes(id, blocking_);
        std::vector<FileTreeAccess> trees;
        trees.reserve(scopes.size());
        for (const auto& scope : scopes) {
            trees.emplace_back(scope, FileTreeAccessMode::write);
        }
        // The work takes its own copy of the scopes it was submitted with, which admitted compares
        // with the scopes at the time it runs.
        auto admittedWork = [this, id, scopes, route] {
            return admitted(id, scopes, route);
        };
        bool changed = false;
        try {
            // Only the signal for changed scopes is caught here. Any other error, from the
            // scheduler or from the operation itself, leaves execute without another attempt.
            co_return co_await scheduler_.run(context, keys, std::move(trees),
                                              WorkPriority::background, std::move(admittedWork));
        } catch (const ChangedTreeAdmission&) {
            changed = true;
        }
        if (changed && attempt == maximumAdmissions) {
            throw ProjectError::conflict(
                "Operation directories keep changing before admission; retry after they settle");
        }
    }
}

Task<FileOperationRecord>
FileOperationCoordinator::admitted(OperationID id, std::vector<FileTreeScope> scopes, Route route) {
    co_await onStrand();
    // Time may pass between capturing the scopes and being admitted, so they are read again here.
    // The check has to stay ahead of every route: the exception then leaves before any file step
    // has begun, and execute can retry without repeating work.
    const std::vector<FileTreeScope> now = co_await repository_->fileOperationScopes(id, blocking_);
    if (now != scopes) {
        throw ChangedTreeAdmission{};
    }
    if (route == Route::copyUndo) {
        co_return co_await perform(id, &FileOperationCoordinator::runCopyUndo);
    }
    if (route == Route::restorationUndo) {
        co_return co_await performRestorationUndo(id);
    }
    co_return co_await perform(id, &FileOperationCoordinator::runForward);
}

// Proves that the output a member's checkpoint records is still the one in its folder, by version
// and by SHA-256 digest. The checkpoint must already hold the folder, version and digest; without
// any one of them there is nothing to compare with, and the call throws.
Task<FileContentProof> FileOperationCoordinator::destinationProof(const FileOperationRecord& record,
                                                                  std::size_t index,
                                                                  Cancellation cancellation,
                                                                  bool inFull) {
    const std::string name = FileOperationSteps::outputName(record, index);
    const FileMemberCheckpoint& checkpoint = record.checkpoints.at(index);
    if (!checkpoint.destinationDirectory || !checkpoint.destinationVersion ||
        !checkpoint.destinationSHA256) {
        throw ProjectError::missing("Destination proof is missing");
    }
    // Everything the body needs is captured by value, so it does not depend on the caller's record
    // while it runs. The cancellation handle is copied too, because the original is moved into io
    // below and the body still needs its proven member.
    auto body = [directory = *checkpoint.destinationDirectory, name,
                 version = *checkpoint.destinationVersion, digest = *checkpoint.destinationSHA256,
                 run = cancellation, inFull](const VerifiedFileIO::Cancelled& cancelled) {
        const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(directory);
        const PinnedOperationFile file = FileOperationSteps::readOutput(pinned, name, version);
        FileContentProof proof =
            VerifiedFileIO::proof(file, version, cancelled, &run->proven, !inFull);
        // A digest that differs means the content is no longer what was committed. The body throws
        // and leaves the file alone, so that someone's later edit is not lost.
        if (proof.sha256 != digest) {
            throw ProjectError::conflict("Committed output was modified; preserving it");
        }
        return proof;
    };
    co_return co_await io(std::move(cancellation), std::move(body));
}

// Starts one proof per member and waits for them all. The caller's record is only borrowed by the
// proofs and must outlive this call.
Task<void> FileOperationCoordinator::proveOutputs(const FileOperationRecord& record,
                                                  Cancellation cancellation, bool inFull) {
    std::vector<Task<void>> proofs;
    proofs.reserve(record.plan.members.size());
    for (std::size_t index = 0; index < record.plan.members.size(); ++index) {
        // The lambda captures nothing and gets all it needs as parameters. A coroutine's
        // parameters are kept in its frame, whereas captures would die with the temporary lambda
        // at the end of this statement, before the task is awaited.
        proofs.push_back([](FileOperationCoordinator& self, const FileOperationRecord& record,
                            std::size_t index, Cancellation cancellation,
                            bool inFull) -> Task<void> {
            (void)co_await self.destinationProof(record, index, std::move(cancellation), inFull);
        }(*this, record, index, cancellation, inFull));
    }
    co_await sideBySide(std::move(proofs), std::move(cancellation));
}

// Runs the tasks concurrently on the caller's executor and returns once each has been awaited. One
// task's failure does not stop the others. An empty list returns normally.
Task<void> FileOperationCoordinator::sideBySide(std::vector<Task<void>> tasks,
                                                Cancellation cancellation) {
    Executor& here = co_await this_task::executor();
    std::vector<SharedTask<void>> running;
    running.reserve(tasks.size());
    for (auto& task : tasks) {
        running.push_back(spawn(here, std::move(task)));
    }
    // Spawned tasks have stop sources of their own: pass this task's stop on
    // to the flag the bodies poll and to the tasks not started yet.
    const std::stop_token stop = co_await this_task::stopToken();
    // The callback may run on whichever thread requests the stop, or right here if the stop came
    // earlier, so the list must be complete by now and must not change afterwards. Being declared
    // after the list, the callback is destroyed first, and its destructor waits for a call still
    // in progress on another thread.
    std::stop_callback forward(stop, [&running, cancellation] {
        cancellation->value.store(true, std::memory_order_release);
        for (const auto& task : running) {
            task.cancel();
        }
    });
    // An error is kept and the loop goes on, because the remaining tasks may still use references
    // to the caller's data. The error reported is the first in list order, not in time: if tasks 1
    // and 2 both fail, task 1's is rethrown even when task 2 failed earlier.
    std::exception_ptr first;
    for (const auto& task : running) {
        try {
            co_await task;
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

// Builds the change to a member's stored location once its file step is done. The expected path
// and version come from the repository's present facts, the new ones from the checkpoint, so the
// checkpoint must be filled in before this is called.
Task<FileMemberLocationChange> FileOperationCoordinator::location(const FileOperationRecord& record,
                                                                  std::size_t index,
                                                                  Cancellation cancellation) {
    const FileMemberPlan& plan = record.plan.members.at(index);
    const FileMemberCheckpoint checkpoint = record.checkpoints.at(index);
    const FileAction action = record.plan.action;
    const PhotoAssetGroup group = co_await repository_->group(record.plan.groupID);
    // Points into group, which must stay in this frame as long as member is used, including after
    // the wait for the paths below.
    const PhotoAssetMember* member = nullptr;
    for (const auto& candidate : group.members) {
        if (candidate.id == plan.memberID) {
            member = &candidate;
        }
    }
    if (member == nullptr) {
        throw ProjectError::missing("Member facts disappeared");
    }
    FileMemberLocationChange change{.memberID = plan.memberID,
                                    .expectedPath = member->currentPath,
                                    .expectedVersion = member->sourceVersion,
                                    .path = {},
                                    .outputPath = std::nullopt,
                                    .availability = AssetAvailability::present,
                                    .version = {}};
    // A trashed file's path was recorded in the checkpoint, so no folder is resolved. The output
    // path stays unset, as there is no separate output.
    if (action == FileAction::trash) {
        if (!checkpoint.trashPath || !checkpoint.destinationVersion) {
            throw ProjectError::missing("Trash location is not verified");
        }
        change.path = *checkpoint.trashPath;
        change.availability = AssetAvailability::trashed;
        change.version = *checkpoint.destinationVersion;
        co_return change;
    }

    // The folders are looked up on disk: in a blocking body, never on the
    // strand (an unplugged card or a hung network mount must not stall it).
    const std::string destinationName = FileOperationSteps::outputName(record, index);
    const bool copying = action == FileAction::copy;
    // Left empty for a move, whose body returns before it would use the source name.
    const std::string name = copying ? FileOperationSteps::sourceName(record, index) : "";
    auto paths = [checkpoint, destinationName, copying,
                  name](const VerifiedFileIO::Cancelled&) -> std::pair<std::string, std::string> {
        std::string output =
            FileOperationSteps::resolvedPath(checkpoint.destinationDirectory, destinationName);
        // A move has one resulting place, used for both halves of the pair. Moving A/x.jpg to B
        // gives B/x.jpg twice, while copying it gives A/x.jpg and B/x.jpg.
        if (!copying) {
            return {output, output};
        }
        std::string source = FileOperationSteps::resolvedPath(checkpoint.sourceDirectory, name);
        return {std::move(source), std::move(output)};
    };
    auto [path, outputPath] = co_await io(std::move(cancellation), std::move(paths));
    // Copied rather than moved, because the move branch below still takes its path from this
    // string.
    change.outputPath = outputPath;
    if (copying) {
        // After a copy the member still stands for the source file, so it keeps the source's path
        // and version, and a member already marked relocated by an earlier move stays so. The copy
        // itself appears only as the output path.
        change.path = std::move(path);
        change.availability = member->availability == AssetAvailability::relocated
                                  ? AssetAvailability::relocated
                                  : AssetAvailability::present;
        change.version = FileOperationSteps::sourceVersion(record, index);
    } else {
        // A moved member is recorded with the version found at its destination; without one the
        // change would carry an empty version, so the call throws instead.
        if (!checkpoint.destinationVersion) {
            throw ProjectError::missing("Missing moved version");
        }
        change.path = std::move(outputPath);
        change.availability = AssetAvailability::relocated;
        change.version = *checkpoint.destinationVersion;
    }
    co_return change;
}

} // namespace zorvik
