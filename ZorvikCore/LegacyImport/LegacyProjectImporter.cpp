/*
 * Walks a listing of the storage folder in path order and brings its catalogues into the project
 * registry, gathering the results in one report. The tests run from cheap to costly: name, file
 * type, removal, known origin, and only then the snapshot and the project database. That database
 * is either found ready and registered again, or handed to LegacyProjectBuild. An error from one
 * catalogue becomes text under its file name, while cancellation leaves the loop at once.
 */
#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/LegacyImport/LegacyCatalogName.h"
#include "ZorvikCore/LegacyImport/LegacyCatalogSnapshot.h"
#include "ZorvikCore/LegacyImport/LegacyProjectBuild.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <algorithm>
#include <exception>

namespace zorvik::LegacyProjectImporter {

namespace {

// What the steps of one run share. It holds references only, so it must not outlive the
// importListed frame; the report stays writable through a const Run because it is a reference.
struct Run {
    const std::shared_ptr<ProjectRegistryRepository>& registryHandle;
    ProjectRegistryRepository& registry;
    const std::optional<std::string>& pictures;
    Executor& blocking;
    LegacyImportReport& report;
};

// Snapshot, then reuse or build, for one catalogue the registry does not
// know yet.
Task<void> importWithRepository(const Run& run, const std::shared_ptr<ProjectRepository>& held,
                                const ProjectID& id, const std::string& name,
                                const std::string& source, LegacyCatalogContents& contents) {
    ProjectRepository& repository = *held;
    const std::optional<std::string> origin = name;
    if (co_await repository.isReady()) {
        // An earlier run completed the import but did not register it.
        const std::optional<std::string> stored = co_await repository.legacyOrigin();
        // The project folder follows from a hash of the name, so a ready database with no origin
        // or a different one is not this catalogue's and must not be registered under it.
        if (!stored || *stored != name) {
            throw ProjectError::conflict("Import identity already belongs to another project");
        }
        ProjectSummary summary = co_await repository.summary();
        const ProjectID summaryID = summary.project.id;
        // Asked again because the check in importCatalogue came before the snapshot and the
        // opening were awaited; registering now would undo a removal made meanwhile.
        if (!co_await run.registry.wasRemoved(summaryID)) {
            co_await run.registry.registerProject(std::move(summary), origin);
        }
        run.report.reused.push_back(id);
        co_return;
    }
    // True when an earlier run stored the definition but stopped before the project was ready; the
    // build then keeps that definition.
    const bool defined = co_await repository.isInitialized();
    // Lives in this frame for the whole build, which takes it by reference. The caller's contents
    // are moved from here on.
    const LegacyProjectBuildInput input{
        .projectID = id,
        .origin = name,
        .sourcePath = source,
        .contents = std::move(contents),
        .repository = held,
        .defined = defined,
        .registry = run.registryHandle,
        .pictures = run.pictures,
    };
    co_await LegacyProjectBuild::run(input, run.blocking);
    // Reached only when the build returned without throwing, so a failed catalogue is not also
    // listed as imported.
    run.report.imported.push_back(id);
}

Task<void> importCatalogue(const Run& run, const legacyFiles::ListedEntry& entry,
                           const std::string& source) {
    const ProjectID id = projectID(entry.name);
    if (co_await run.registry.wasRemoved(id)) {
        co_return;
    }
    const std::string origin = entry.name;
    if (const auto existing = co_await run.registry.importedProject(origin)) {
        // Reports the identifier the registry holds for this origin, not the one derived above.
        run.report.reused.push_back(*existing);
        co_return;
    }
    const std::string projectDirectory = run.registry.projectDirectory(id);
    const std::string& catalogPath = entry.path;
    LegacyCatalogContents contents = co_await runBlocking(
        run.blocking, [&] { return LegacyCatalogSnapshot::take(projectDirectory, catalogPath); });
    std::shared_ptr<ProjectRepository> repository =
        co_await ProjectRepository::open(run.blocking, projectDirectory);

    // A handler cannot contain co_await, so the exception is kept, the repository released on the
    // blocking lane, and the exception thrown again afterwards.
    std::exception_ptr failure;
    try {
        co_await importWithRepository(run, repository, id, entry.name, source, contents);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closing the database blocks (it checkpoints the write-ahead log).
    const auto release = [&repository] {
        repository.reset();
    };
    co_await runBlocking(run.blocking, release);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

ProjectID projectID(std::string_view origin) {
    // Changing this prefix would give every catalogue a new identifier: unfinished imports would
    // not resume and removed projects would come back.
    const std::string text = "Zorvik legacy project v1:" + std::string(origin);
    const SHA256Digest digest = SHA256::digest(text);
    UUID value;
    std::copy_n(digest.bytes.begin(), value.bytes.size(), value.bytes.begin());
    // Only the high bits change: 0xA7 becomes 0x87 here, and 0xE5 becomes 0xA5 in byte 8.
    value.bytes[6] = static_cast<std::uint8_t>(0x80 | (value.bytes[6] & 0x0F));
    value.bytes[8] = static_cast<std::uint8_t>(0x80 | (value.bytes[8] & 0x3F));
    return ProjectID(value);
}

std::optional<std::string> sourcePath(std::string_view catalogName) {
    return legacyCatalogName::folderPath(catalogName, false);
}

// The import after the listing. Arguments by reference: the callers' own
// coroutine frames hold them.
static Task<LegacyImportReport>
importListed(std::vector<legacyFiles::ListedEntry>& entries,
             const std::shared_ptr<ProjectRegistryRepository>& registry,
             const std::optional<std::string>& pictures, Executor& blocking) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const legacyFiles::ListedEntry& a, const legacyFiles::ListedEntry& b) {
                         return a.path < b.path;
                     });
    LegacyImportReport report;
    const Run run{.registryHandle = registry,
                  .registry = *registry,
                  .pictures = pictures,
                  .blocking = blocking,
                  .report = report};
    for (const auto& entry : entries) {
        const auto source = sourcePath(entry.name);
        // Tested before the type error, so an unrelated file with an unreadable type is not
        // reported as a failure.
        if (!source) {
            continue;
        }
        // One entry whose type cannot be read is that entry's failure; the
        // others still import.
        if (entry.typeError) {
            report.failures[entry.name] = *entry.typeError;
            continue;
        }
        if (!entry.regularFile || entry.symbolicLink) {
            continue;
        }
        try {
            co_await importCatalogue(run, entry, *source);
        } catch (const CancellationError&) {
            // Must come before the catch-all, which would otherwise record the cancellation as a
            // failure and go on to the next catalogue.
            throw;
        } catch (...) {
            report.failures[entry.name] = errorDescription(std::current_exception());
        }
    }
    co_return report;
}

Task<LegacyImportReport> migrate(std::string directory,
                                 std::shared_ptr<ProjectRegistryRepository> registry,
                                 std::optional<std::string> pictures, Executor& blocking) {
    std::optional<std::vector<legacyFiles::ListedEntry>> entries =
        co_await runBlocking(blocking, [&directory] { return legacyFiles::list(directory, true); });
    if (!entries) {
        co_return LegacyImportReport{};
    }
    // Awaited here rather than passing the task on, since importListed refers to this frame's
    // parameters and listing.
    co_return co_await importListed(*entries, registry, pictures, blocking);
}

Task<LegacyImportReport> migrateListed(std::vector<legacyFiles::ListedEntry> entries,
                                       std::shared_ptr<ProjectRegistryRepository> registry,
                                       std::optional<std::string> pictures, Executor& blocking) {
    // The sort inside reorders this function's own copy of the listing.
    co_return co_await importListed(entries, registry, pictures, blocking);
}

} // namespace zorvik::LegacyProjectImporter
