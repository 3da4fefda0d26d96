#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik::RestorationUndoRecovery {

std::string path(const SourceReference& directory, const std::string& name) {
    // A name with a separator would point outside the folder (or deeper into
    // it) while still being "in" the saved folder for every caller.
    if (!SourcePaths::isComponent(name)) {
        throw ProjectError::invalid("Invalid file operation component");
    }
    const auto status = SourceLocator::check(directory);
    if (!status.available() || !status.resolvedPath) {
        throw ProjectError::missing(status.message);
    }
    return SourcePaths::join(*status.resolvedPath, name);
}

} // namespace zorvik::RestorationUndoRecovery
