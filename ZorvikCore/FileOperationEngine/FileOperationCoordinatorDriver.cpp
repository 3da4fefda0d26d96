// The forward driver: the stages of a copy or move in their fixed order; a
// failure becomes a resumable record state through FileOperationCheckpoints.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/EmptyHolders.h"
#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/FileOperationEngine/FileOperationStopCause.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik {

namespace {

// A decision stopped because a member's file is no longer the version its
// facts hold, before it touched any file: a member whose file lives outside
// the photo folder (moved to the output by an earlier decision, where no
// folder watch reads) takes the file as it is now into its facts, as the
// watch does for the photo folder. The stopped decision stays stopped (its
// plan holds the version it was made on); the next one is planned from the
// file as it is. A look that fails changes nothing.
Task<void> takeChangedRelocatedFiles(ProjectRepository& repository, Executor& blocking,
                                     const FileOperationRecord& record) {
    if (record.hasFilesystemProgress()) {
        co_return;
    }
    const PhotoAssetGroup group = co_await repository.group(record.plan.groupID);
    std::vector<PhotoAssetMember> relocated;
    for (const PhotoAssetMember& member : group.members) {
        if (member.availability == AssetAvailability::relocated) {
            relocated.push_back(member);
        }
    }
    for (const PhotoAssetMember& member : relocated) {
        auto look = [path = member.currentPath]() -> std::optional<SourceVersion> {
            try {
                return VerifiedFileIO::inspect(
                    VerifiedFileIO::pinnedDirectory(
                        SourceLocator::capture(SourcePaths::parent(path))),
                    std::string(SourcePaths::lastComponent(path)));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
        const std::optional<SourceVersion> now = co_await runBlocking(blocking, std::move(look));
        if (now && now != member.sourceVersion) {
            co_await repository.updateMemberLocation(member.id, member.currentPath,
                                                     member.outputPath, member.availability, now);
        }
    }
}

} // namespace

Task<FileOperationRecord> FileOperationCoordinator::perform(OperationID id, Run run) {
    co_await onStrand();
    FileOperationRecord record = co_await repository_->operation(id);
    if (terminal(record.state)) {
        co_return record;
    }
    const auto cancellation = std::make_shared<OperationCancellation>();
    std::exception_ptr failure;
    try {
        co_await (this->*run)(record, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return record;
    }
    failure = co_await withFolderCause(failure, record.plan.source, blocking_);
    FileOperationRecord stopped = co_await failed(id, failure);
    if (!stopped.plan.undoOf && stopped.stopKind == FileOperationStopKind::sourceChanged) {
        co_await takeChangedRelocatedFiles(*repository_, blocking_, stopped);
    }
    co_return stopped;
}

Task<void> FileOperationCoordinator::runForward(FileOperationRecord& record,
                                                Cancellation cancellation) {
    const FileOperationPlan& plan = record.plan;

    const std::vector<FileOperationRecord> history = co_await repository_->operations(plan.groupID);
    for (const auto& other : history) {
        if (other.plan.undoOf == plan.id && !terminal(other.state)) {
            throw ProjectError::conflict("This forward intent has a pending undo");
        }
    }
    for (const auto& other : history) {
        if (other.plan.decisionRevision < plan.decisionRevision && !terminal(other.state) &&
            (other.plan.undoOf || other.hasFilesystemProgress())) {
            throw ProjectError::conflict(
                "An earlier operation requires recovery before this decision");
        }
    }
    if (plan.action == FileAction::markOnly) {
        throw ProjectError::invalid("Unsupported file operation");
    }

    record.state = FileOperationState::running;
    record.error.reset();
    co_await save(record, {});

    co_await rebase(record, cancellation);
    // A move whose outputs no longer prove puts back under their names the
    // sources an earlier run held for removal: they may be a photo's only
    // copy (removeSources does the same with its own proofs).
    std::exception_ptr unprepared;
    try {
        co_await prepare(record, cancellation);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        unprepared = std::current_exception();
    }
    if (unprepared) {
        if (record.plan.action == FileAction::move) {
            co_await putBackHeldSources(record, cancellation);
        }
        std::rethrow_exception(unprepared);
    }
    const bool trash = record.plan.action == FileAction::trash;
    // The last trashed member is stored with the completion: only the final
    // proofs run between the two, which change nothing on disk, and a run
    // stopped there finds that packet in the Trash and proves it again.
    std::vector<FileMemberLocationChange> unstored;
    const std::size_t count = record.plan.members.size();
    // A member whose committed output vanished before its source went is
    // carried out once more from its source (a taken-over output's as a
    // plain move; the source is back under its name by then); anything
    // else stops the run.
    for (bool restarted = false;;) {
        std::exception_ptr failed;
        try {
            for (std::size_t index = 0; index < count; ++index) {
                if (trash) {
                    co_await transferTrash(record, index, cancellation,
                                           index + 1 == count ? &unstored : nullptr);
                } else {
                    co_await transfer(record, index, cancellation);
                }
            }
            bool sourcesLeft =
                record.plan.action == FileAction::move && record.transferUsesCopy == true;
            for (std::size_t index = 0; index < count; ++index) {
                sourcesLeft = sourcesLeft || tookOverCopy(record, index);
            }
            if (sourcesLeft) {
                co_await removeSources(record, cancellation);
            }
        } catch (const CancellationError&) {
            throw;
        } catch (const FileOperationInterruption&) {
            throw;
        } catch (...) {
            failed = std::current_exception();
        }
        if (!failed) {
            break;
        }
        if (restarted || !co_await restartVanishedOutputs(record, cancellation)) {
            std::rethrow_exception(failed);
        }
        restarted = true;
        co_await checkMemberReadiness(record, cancellation);
    }
    co_await proveOutputs(record, cancellation);

    for (auto& checkpoint : record.checkpoints) {
        checkpoint.phase = FileMemberPhase::completed;
        checkpoint.error.reset();
    }
    record.state = FileOperationState::completed;
    co_await save(record, std::move(unstored));
    co_await EmptyHolders::sweep(blocking_, record, std::nullopt);
}

} // namespace zorvik
