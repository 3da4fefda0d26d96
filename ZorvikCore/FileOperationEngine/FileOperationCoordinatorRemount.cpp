// The forward driver's recovery rebase: before anything trusts the journal's
// evidence again, an interrupted record is re-bound to the folders and files
// that are on disk now. After a relaunch nothing changes; after a card or
// disk was unmounted and mounted again the same objects come back under new
// device numbers (and perhaps new paths), and only provably the same objects
// are accepted.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/OperationRemountRecovery.h"
#include "ZorvikCore/FileOperationUndo/TrashOperationRecovery.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"

namespace zorvik {

Task<void> FileOperationCoordinator::rebase(FileOperationRecord& record,
                                            Cancellation cancellation) {
    auto body = [record](const VerifiedFileIO::Cancelled& cancelled) {
        if (record.plan.action == FileAction::trash) {
            return TrashOperationRecovery::rebase(record, cancelled);
        }
        return OperationRemountRecovery::rebase(record, cancelled);
    };
    FileOperationRecord rebased = co_await io(std::move(cancellation), std::move(body));
    if (rebased == record) {
        co_return;
    }
    // Not a step of the operation: the repository accepts only
    // re-identifications of what the journal already proves, and nobody is
    // told.
    const std::int64_t expectedRevision = record.revision;
    FileOperationRecord stored =
        co_await repository_->checkpointRebasedOperation(rebased, expectedRevision);
    record = std::move(stored);
}

} // namespace zorvik
