#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/Project.h"

#include <map>
#include <string>
#include <vector>

namespace zorvik {

// The outcome of one legacy import run (LegacyProjectImporter::migrate). A
// plain value; a catalogue that was skipped (not a catalogue, or its project
// removed by the user) appears in none of the three fields.
//
// JSON: {"imported": [id], "reused": [id], "failures": {name: text}}, every
// key required.
struct LegacyImportReport {
    // Projects whose import this run completed, in catalogue order.
    std::vector<ProjectID> imported;
    // Projects earlier runs had imported (found in the registry by their
    // legacy origin, or found ready in their folder and registered again),
    // in catalogue order.
    std::vector<ProjectID> reused;
    // Catalogue file name -> the description of the error that stopped that
    // catalogue in this run.
    std::map<std::string, std::string> failures;

    friend bool operator==(const LegacyImportReport&, const LegacyImportReport&) = default;

    Json toJson() const;
    static LegacyImportReport fromJson(const Json& json);
};

} // namespace zorvik
