#pragma once

// Read requests for real files made in a test, as discovery would record
// them: the canonical path, its volume and the file's current version.

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"

#include <filesystem>
#include <string>

namespace zorvik::test {

inline AssetReadRequest assetReadRequest(const std::filesystem::path& file) {
    const std::string path = std::filesystem::canonical(file).string();
    return AssetReadRequest{ProjectID::random(), MemberID::random(), path,
                            currentVolumeIdentity()->volumeID(path),
                            AssetDiscovery::fileVersion(path)};
}

} // namespace zorvik::test
