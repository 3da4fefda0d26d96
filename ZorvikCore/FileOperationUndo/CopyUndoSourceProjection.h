#pragma once

#include "ZorvikCore/FileOperations/FileContentProof.h"
#include "ZorvikCore/FileOperations/FileMemberLocationChange.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <cstddef>

namespace zorvik {

// How one member row points back at its source file once a copy undo has
// removed the member's output: the source as proven now and the location
// change the project applies. Plain value.
struct CopyUndoSourceProjection {
    // The member's position in the plan.
    std::size_t index = 0;
    // The current reference of the source file's folder.
    SourceReference directory;
    // The source file now.
    FileContentProof proof;
    FileMemberLocationChange location;
};

} // namespace zorvik
