#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// An output folder bound to the file system before all of it exists: the
// deepest existing folder on the output path, and the folder names below it.
//
// JSON: {"anchor": folder reference, "relativeComponents": [string],
//        "bindingID"?: upper-case UUID text}.
struct OutputReference {
    SourceReference anchor;
    // Folder names below the anchor, outermost first; empty when the output
    // folder itself existed.
    std::vector<std::string> relativeComponents;
    // A new random UUID per binding (a plain UUID, hence upper case in JSON).
    std::optional<UUID> bindingID;

    friend bool operator==(const OutputReference&, const OutputReference&) = default;

    Json toJson() const;
    static OutputReference fromJson(const Json& json);
};

} // namespace zorvik
