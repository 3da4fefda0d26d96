#include "ZorvikCore/FileOperationEngine/FileOperationStopCause.h"

#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <string>

namespace zorvik {

bool folderAway(const SourceStatus& status) {
    return status.state == SourceState::directoryMissing ||
           status.state == SourceState::volumeOffline ||
           status.state == SourceState::identityMismatch;
}

namespace {

// The error as a ProjectError (a plain exception as the storage case), or
// nothing for an interruption, a cancellation or a kinded stop.
std::optional<ProjectError> unkinded(const std::exception_ptr& error) {
    if (!error || isCancellation(error) || stopKindOf(error)) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const FileOperationInterruption&) {
        return std::nullopt;
    } catch (const ProjectError& failure) {
        return failure;
    } catch (const std::exception& failure) {
        return ProjectError::storage(failure.what());
    } catch (...) {
        return std::nullopt;
    }
}

// The folder checked as a task of its own: a stop of the operation requested
// meanwhile (the folder watch stopping the queue as it sees the folder gone,
// which is the likeliest moment) must not keep the stop it records from
// being told apart.
Task<bool> folderAwayUncancelled(Executor& blocking, SourceReference source) {
    co_return co_await runBlocking(blocking,
                                   [&source] { return folderAway(SourceLocator::check(source)); });
}

} // namespace

Task<std::exception_ptr> withFolderCause(std::exception_ptr error, SourceReference source,
                                         Executor& blocking) {
    std::optional<ProjectError> failure = unkinded(error);
    if (!failure) {
        co_return error;
    }
    bool away = false;
    try {
        SharedTask<bool> checking =
            spawn(blocking, folderAwayUncancelled(blocking, std::move(source)));
        away = co_await checking;
    } catch (...) {
        co_return error;
    }
    if (!away) {
        co_return error;
    }
    co_return std::make_exception_ptr(
        FileOperationStop(FileOperationStopKind::sourceFolderAway, std::move(*failure)));
}

} // namespace zorvik
