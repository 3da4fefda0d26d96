#include "ZorvikApp/Engine/EngineBridge.h"

#include "ZorvikCore/Foundation/Tracing.h"

#include <array>
#include <unistd.h>

namespace zorvik::app::EngineBridge {

CatalogPayload catalog(const std::string& databasePath) {
    return decodeReply<CatalogPayload>(zorvik_catalog_json(databasePath.c_str()));
}

ClusterPayload cluster(const std::string& databasePath) {
    return decodeReply<ClusterPayload>(zorvik_cluster_json(databasePath.c_str()));
}

std::string focusModelDirectory() {
    // PATH_MAX bytes: a longer executable path is reported as missing.
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        throw BridgeError::message("Focus/face models are missing from the app bundle");
    }
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        throw BridgeError::message("Focus/face models are missing from the app bundle");
    }
    path.resize(slash);
    return path + "/FocusFace";
}

void prepareFocusModels() {
    const tracing::Interval interval("Focus.Models.Load");
    const std::string directory = focusModelDirectory();
    char* error = nullptr;
    const bool prepared = zorvik_focus_face_prepare(directory.c_str(), &error);
    const NativeText message(error);
    if (message) {
        throw BridgeError::message(message.get());
    }
    if (!prepared) {
        throw BridgeError::message("Cannot prepare focus/face models");
    }
}

} // namespace zorvik::app::EngineBridge
