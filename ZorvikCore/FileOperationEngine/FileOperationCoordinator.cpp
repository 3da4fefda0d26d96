#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"

namespace zorvik {

FileOperationCoordinator::FileOperationCoordinator(
    std::shared_ptr<ProjectRepository> repository, BoundedTaskScheduler& scheduler, Executor& base,
    Executor& blocking, BoundaryHook boundary, std::shared_ptr<const SystemTrashAccess> trash,
    CheckpointObserver didCheckpoint)
    : Actor(base), repository_(std::move(repository)), scheduler_(scheduler), blocking_(blocking),
      boundary_(std::move(boundary)), trash_(std::move(trash)),
      didCheckpoint_(std::move(didCheckpoint)) {}

} // namespace zorvik
