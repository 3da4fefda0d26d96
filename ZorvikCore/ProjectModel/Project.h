#pragma once

#include "ZorvikCore/Foundation/Date.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <string>

namespace zorvik {

// A project's definition: one source folder of camera files that the user
// culls. Identified by `id` wherever lists of projects need an identity.
//
// JSON: {"id", "name", "source", "createdAt"}, all required.
struct Project {
    ProjectID id;
    // Shown to the user; the name validation trims it and refuses names that
    // cannot serve as a folder name.
    std::string name;
    SourceReference source;
    Date createdAt;

    friend bool operator==(const Project&, const Project&) = default;

    Json toJson() const;
    static Project fromJson(const Json& json);
};

} // namespace zorvik
