#pragma once

#include "ZorvikCore/ProjectModel/RawEnum.h"

namespace zorvik {

// Where a member's file stands.
// - present: at the member's currentPath (after a copy, outputPath names the copy);
// - missing: no longer where the project last saw it;
// - inaccessible: cannot be accessed;
// - relocated: a file operation took it from the source folder (moved to an
//   output folder, or held in a private packet on its way to the Trash);
// - trashed: in the Trash at currentPath.
enum class AssetAvailability { present, missing, inaccessible, relocated, trashed };

template <>
struct RawEnumTexts<AssetAvailability> {
    static constexpr std::array cases{
        RawCase<AssetAvailability>{AssetAvailability::present, "present"},
        RawCase<AssetAvailability>{AssetAvailability::missing, "missing"},
        RawCase<AssetAvailability>{AssetAvailability::inaccessible, "inaccessible"},
        RawCase<AssetAvailability>{AssetAvailability::relocated, "relocated"},
        RawCase<AssetAvailability>{AssetAvailability::trashed, "trashed"},
    };
};

} // namespace zorvik
