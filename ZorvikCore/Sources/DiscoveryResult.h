#pragma once

#include "ZorvikCore/Sources/DiscoveredGroup.h"

#include <string>
#include <vector>

namespace zorvik {

// What one walk of a source folder found, and what it had to leave out. A
// plain value, compared field by field.
struct DiscoveryResult {
    // The photos, ordered by key (AssetGrouping::group).
    std::vector<DiscoveredGroup> groups;
    // One message per entry the walk left out, for the person who owns the
    // folder, in the order met:
    // - "Name is not valid UTF-8: <path>" for a photo file or a folder whose
    //   name is not valid UTF-8 (the path with its bad bytes as \xhh);
    // - "Open source folder <path>: <system text> [<errno>]" for a subfolder
    //   this process may not open.
    std::vector<std::string> issues;
    // The absolute paths of the subfolders that could not be opened (in the
    // walk's own spelling, as in DiscoveredMember::currentPath). Files stored
    // below them were not looked at, so they must not count as missing.
    std::vector<std::string> unreadFolders;

    friend bool operator==(const DiscoveryResult&, const DiscoveryResult&) = default;
};

} // namespace zorvik
