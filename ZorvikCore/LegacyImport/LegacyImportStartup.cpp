#include "ZorvikCore/LegacyImport/LegacyImportStartup.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/LegacyImport/LegacyCatalogName.h"
#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"
#include "ZorvikCore/LegacyImport/LegacySearchCache.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"

namespace zorvik::LegacyImportStartup {

namespace {

// "<file name>: <description>". A description that already names the
// catalogue by its path (SQLite's messages do) stands alone, so the line
// names the file once.
std::string catalogueLine(const std::string& name, const std::string& description) {
    if (description.find("/" + name) != std::string::npos) {
        return description;
    }
    return name + ": " + description;
}

} // namespace

Task<LegacyImportStartupOutcome> run(std::string directory,
                                     std::shared_ptr<ProjectRegistryRepository> registry,
                                     std::optional<std::string> pictures, Executor& blocking) {
    LegacyImportStartupOutcome outcome;
    try {
        co_await runBlocking(blocking, [&directory] { LegacySearchCache::remove(directory); });
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        outcome.errorLines.push_back(errorDescription(std::current_exception()));
    }
    try {
        LegacyImportReport report =
            co_await LegacyProjectImporter::migrate(directory, registry, pictures, blocking);
        for (const auto& [name, description] : report.failures) {
            outcome.errorLines.push_back(catalogueLine(name, description));
            // Every failure is of a catalogue name, which decodes; the name
            // itself stands in should that ever not hold.
            outcome.catalogueFailures.push_back(
                {name, legacyCatalogName::folderPath(name, true).value_or(name), description});
        }
        outcome.report = std::move(report);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        outcome.errorLines.push_back(errorDescription(std::current_exception()));
    }
    co_return outcome;
}

} // namespace zorvik::LegacyImportStartup
