#pragma once

#include "ZorvikCore/Sources/DiscoveredMember.h"

#include <string>
#include <vector>

namespace zorvik {

// One photo found by discovery: the RAW and JPEG files of one shot and the
// sidecars that belong to it. A plain value, compared field by field.
struct DiscoveredGroup {
    // The pairing key: the relative path without extension, NFC, lower-cased
    // unless the source volume is case-sensitive.
    std::string key;
    // RAW and JPEG members ordered by relative path, then the sidecars ordered
    // by relative path. Never sidecars alone.
    std::vector<DiscoveredMember> members;
    // Issue strings (see AssetGrouping.h), empty for a regular photo.
    std::vector<std::string> issues;

    friend bool operator==(const DiscoveredGroup&, const DiscoveredGroup&) = default;
};

} // namespace zorvik
