#pragma once

#include "ZorvikCore/ProjectModel/AssetAvailability.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <optional>
#include <string>

namespace zorvik {

// Where one member file lives after a step of a file operation or its undo,
// and what the project must still hold about it for the change to apply. The
// engine and the undo build these only from recorded evidence and hand them,
// at most one per member of the record's plan, to the journal's checkpoint,
// which stores the record and moves the members in one transaction: a member
// whose stored current path or version no longer equals `expectedPath` /
// `expectedVersion` (both absent counts as equal) refuses the whole
// checkpoint. Fixed once built; not stored or encoded itself.
//
// The last four fields become the member's currentPath, outputPath,
// availability and sourceVersion.
struct FileMemberLocationChange {
    MemberID memberID;
    // The member's current path as the project holds it before the change.
    std::string expectedPath;
    // The member's file version as the project holds it; absent when it holds none.
    std::optional<SourceVersion> expectedVersion;
    // The member's new current path.
    std::string path;
    // The member's new output path; absent when it has no output.
    std::optional<std::string> outputPath;
    AssetAvailability availability;
    // The file at its new path.
    SourceVersion version;
};

} // namespace zorvik
