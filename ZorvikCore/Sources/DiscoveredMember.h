#pragma once

#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"

#include <optional>
#include <string>

namespace zorvik {

// One photo file found below a source folder, before it becomes a member row
// of the project database. A plain value, compared field by field.
struct DiscoveredMember {
    // The path below the source folder, components joined by "/", no leading
    // "/" ("2024/DSC0001.ARW"). The file's own bytes, not normalised.
    std::string relativePath;
    // The absolute path as discovery saw it: the resolved source folder joined
    // with relativePath.
    std::string currentPath;
    AssetMemberKind kind = AssetMemberKind::raw;
    // The file's version when it was found; discovery always fills it.
    std::optional<SourceVersion> version;

    friend bool operator==(const DiscoveredMember&, const DiscoveredMember&) = default;
};

} // namespace zorvik
