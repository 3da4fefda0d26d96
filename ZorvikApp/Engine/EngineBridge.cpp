/*
 * Calls the native library for the catalogue, the clustering and the model loading, and turns what
 * it returns into payloads or exceptions. JSON replies go through decodeReply(), while the model
 * loading reports through an error text and a flag.
 */
#include "ZorvikApp/Engine/EngineBridge.h"

#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <array>
#include <unistd.h>

namespace zorvik::app::EngineBridge {

CatalogPayload catalog(const std::string& databasePath) {
    return decodeCatalog(catalogReply(databasePath));
}

NativeText catalogReply(const std::string& databasePath) {
    return NativeText(zorvik_catalog_json(databasePath.c_str()));
}

CatalogPayload decodeCatalog(NativeText reply) {
    // release() gives up ownership because decodeReply() takes it again; with get() the text would
    // be freed twice.
    return decodeReply<CatalogPayload>(reply.release());
}

ClusterPayload cluster(const std::string& databasePath) {
    return decodeReply<ClusterPayload>(zorvik_cluster_json(databasePath.c_str()));
}

std::string focusModelDirectory() {
    // The models sit beside the program, found through the kernel's link to
    // the running executable. PATH_MAX bytes: a longer path counts as unread.
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    const std::string_view path(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    // readlink() cuts a long path without an error and adds no terminator, so a completely filled
    // buffer counts as a failure: 4095 bytes pass, 4096 do not.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() ||
        !path.starts_with('/')) {
        throw BridgeError::message("Focus/face models are missing: the program's folder cannot be "
                                   "read from /proc/self/exe");
    }
    return SourcePaths::join(SourcePaths::parent(path), "FocusFace");
}

void prepareFocusModels() {
    const tracing::Interval interval("Focus.Models.Load");
    const std::string directory = focusModelDirectory();
    char* error = nullptr;
    const bool prepared = zorvik_focus_face_prepare(directory.c_str(), &error);
    // Owned before anything can throw, so the text is freed on each path. A text that is set fails
    // the call even when the flag reports success.
    const NativeText message(error);
    if (message) {
        throw BridgeError::message(message.get());
    }
    if (!prepared) {
        throw BridgeError::message("Cannot prepare focus/face models");
    }
}

} // namespace zorvik::app::EngineBridge
