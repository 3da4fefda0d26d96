#pragma once

#include "ZorvikCore/LegacyImport/LegacyImportReport.h"
#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// One catalogue of the earlier version whose import failed in this run.
struct LegacyCatalogueFailure {
    // The catalogue's file name in the storage folder.
    std::string catalogue;
    // The photo folder the catalogue belonged to (its name encodes the
    // path), for telling the user which folder's progress is concerned.
    std::string folder;
    // The failure's description.
    std::string description;

    friend bool operator==(const LegacyCatalogueFailure&, const LegacyCatalogueFailure&) = default;
};

// What the legacy stretch of the program's start-up leaves for the
// application store.
struct LegacyImportStartupOutcome {
    // The import's report; absent when the import failed as a whole (the
    // storage folder could not be listed): the start-up then ends.
    std::optional<LegacyImportReport> report;
    // Lines of the start-up's error text, in this order: the search cache
    // removal's failure, then the import's own failure or one line per
    // failed catalogue, by file name: "<file name>: <description>", or the
    // description alone when it names the catalogue's path itself. The
    // registry rebuild's issues follow them.
    std::vector<std::string> errorLines;
    // The failed catalogues of the report, in the order of their lines.
    std::vector<LegacyCatalogueFailure> catalogueFailures;
};

namespace LegacyImportStartup {

// Removes the legacy search caches of `directory` (LegacySearchCache.h) on
// `blocking`, then runs the import (LegacyProjectImporter::migrate). A
// search cache that cannot be deleted is one error line and the import still
// runs: one undeletable file must not keep every later start from
// completing. Throws only on cancellation.
Task<LegacyImportStartupOutcome> run(std::string directory,
                                     std::shared_ptr<ProjectRegistryRepository> registry,
                                     std::optional<std::string> pictures, Executor& blocking);

} // namespace LegacyImportStartup

} // namespace zorvik
