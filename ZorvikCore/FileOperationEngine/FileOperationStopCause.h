#pragma once

#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Sources/SourceStatus.h"

#include <exception>

namespace zorvik {

// Whether the folder `status` describes is away (unplugged, removed,
// renamed, another folder in its place), not merely refused.
bool folderAway(const SourceStatus& status);

// The failure `error` of a run whose source folder is `source`, as the
// failure path should store it. Kept as it is when it carries a kind
// (FileOperationStop), is a cancellation or a FileOperationInterruption. A
// failure whose throw site gave no kind is looked at once more: when the
// source folder is away right now, every step after it fails in its own
// words ("Trash source parent is not writable", an open without its
// folder), and it becomes a FileOperationStop of kind sourceFolderAway with
// the same error kind and message, so that it ends by itself once the folder
// is back. Looks at the disk on `blocking`; a look that fails changes
// nothing.
Task<std::exception_ptr> withFolderCause(std::exception_ptr error, SourceReference source,
                                         Executor& blocking);

} // namespace zorvik
