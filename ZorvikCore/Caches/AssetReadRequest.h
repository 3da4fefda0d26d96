#pragma once

#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstddef>
#include <functional>
#include <string>

namespace zorvik {

// Names one read of a photo file for display or analysis: which project and
// member it serves, where the file is, on which volume, and exactly which
// version of the file was discovered. A plain value; equality compares all
// five fields (the version in all four of its own).
struct AssetReadRequest {
    ProjectID projectID;
    MemberID memberID;
    // Absolute path of the file as last discovered.
    std::string path;
    UUID volumeID;
    SourceVersion version;

    // Names this request: "<project>:<member>:<VOLUME>:<resourceID>:<birth
    // nanoseconds or "unknown">:<modified nanoseconds>:<byte count>:<path>",
    // identifiers in lower case, the volume in upper case. Keys per-request
    // results; also the request's hash.
    std::string cacheKey() const;

    // Names one physical file version whoever asks for it: "asset-v1:
    // <VOLUME>:<resourceID>:<birth or "unknown">:<modified>:<byte count>:
    // <extension>", the extension of the last path component lower-cased
    // ("jpg" written "jpeg"), empty when there is none. Project, member and
    // path play no part.
    std::string resourceKey() const;

    friend bool operator==(const AssetReadRequest&, const AssetReadRequest&) = default;
};

} // namespace zorvik

template <>
struct std::hash<zorvik::AssetReadRequest> {
    std::size_t operator()(const zorvik::AssetReadRequest& request) const {
        return std::hash<std::string>{}(request.cacheKey());
    }
};
