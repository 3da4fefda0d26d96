#pragma once

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourceStatus.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace zorvik {

// Readable failure output for statuses.
inline void PrintTo(const SourceStatus& status, std::ostream* out) {
    *out << json::encodeText(status);
}

} // namespace zorvik

namespace zorvik::test {

// What a call ended with, as one comparable text: "ok", "cancelled", or
// "<kind>: <message>" for a ProjectError.
template <class F>
std::string outcome(F&& call) {
    try {
        std::forward<F>(call)();
        return "ok";
    } catch (const ProjectError& error) {
        return std::string(kindName(error.kind())) + ": " + error.message();
    } catch (const CancellationError&) {
        return "cancelled";
    }
}

// Lets the unprivileged test user (uid 65534) reach a test folder.
inline void openToOthers(const std::filesystem::path& folder, mode_t mode = 0755) {
    ::chmod(folder.c_str(), mode);
}

} // namespace zorvik::test
