#include "ZorvikCore/LegacyImport/LegacyImportStartup.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/LegacyImport/LegacyCatalogName.h"
#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"
#include "ZorvikCore/LegacyImport/LegacySearchCache.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"

namespace zorvik::LegacyImportStartup {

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
            outcome.errorLines.push_back(name + ": " + description);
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
