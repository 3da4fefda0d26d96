#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"

#include <string>

namespace zorvik {

// A folder under the registry's "Projects" that a rebuild found but could not
// take, and why. A plain value, compared field by field.
//
// JSON: {"projectDirectory": string, "message": string}, both required.
struct RegistryRecoveryIssue {
    // The folder's path.
    std::string projectDirectory;
    // What the user is shown: "Project import is incomplete", or the
    // description of the error met while taking the folder.
    std::string message;

    friend bool operator==(const RegistryRecoveryIssue&, const RegistryRecoveryIssue&) = default;

    Json toJson() const;
    static RegistryRecoveryIssue fromJson(const Json& json);
};

} // namespace zorvik
