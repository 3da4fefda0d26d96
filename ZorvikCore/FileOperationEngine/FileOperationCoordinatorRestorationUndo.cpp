// The coordinator's entry for the undo of a move: one execution per run, on
// a strand of its own over the coordinator's base executor, inside the
// admission the coordinator already holds.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/RestorationUndoExecution.h"

namespace zorvik {

Task<FileOperationRecord> FileOperationCoordinator::performRestorationUndo(OperationID id) {
    auto execution = std::make_unique<RestorationUndoExecution>(
        repository_, base_, blocking_, checkpoints_, std::make_shared<MoveUndoCancellation>(),
        trash_);
    co_return co_await execution->run(id);
}

} // namespace zorvik
