// ProjectRegistryRepository::rebuild(): the registry brought in line with the
// project folders on disk.

#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace zorvik {

namespace {

namespace fs = std::filesystem;

// Open and remove reach a project only by its lower-case folder name, so a
// folder named in other letters is reported instead of registered: on a file
// system that tells names apart it could never be opened or removed.
constexpr const char* nonCanonicalName =
    "Project folder name is not a lower-case project identifier";

} // namespace

Task<std::vector<RegistryRecoveryIssue>> ProjectRegistryRepository::rebuild() {
    co_await onStrand();
    // What the opening found (a damaged registry moved aside, and the
    // rebuild it ran) is reported once, by the first rebuild after it.
    std::vector<RegistryRecoveryIssue> issues;
    if (damagedDatabaseMovedTo_) {
        issues.push_back({*damagedDatabaseMovedTo_, damagedRegistryMessage});
        damagedDatabaseMovedTo_.reset();
    }
    issues.insert(issues.end(), pendingIssues_.begin(), pendingIssues_.end());
    pendingIssues_.clear();
    finishRemovalsOnStrand({});

    const fs::path projects = projectsDirectory();
    std::error_code error;
    if (!fs::exists(fs::symlink_status(projects, error))) {
        if (error && error != std::errc::no_such_file_or_directory) {
            throw ProjectError::systemCall("Inspect project directory", error.value());
        }
        co_return issues;
    }
    std::vector<std::string> entries;
    for (fs::directory_iterator it(projects, error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path().string());
    }
    if (error) {
        throw ProjectError::systemCall("List project directories", error.value());
    }
    std::stable_sort(entries.begin(), entries.end());

    for (const auto& entry : entries) {
        const auto name = fs::path(entry).filename().string();
        const auto uuid = UUID::parse(name);
        if (!uuid) {
            continue;
        }
        const auto status = fs::symlink_status(entry, error);
        if (error) {
            throw ProjectError::systemCall("Inspect project directory", error.value());
        }
        if (fs::is_symlink(status)) {
            continue;
        }
        const auto database = (fs::path(entry) / ProjectRepository::databaseFileName).string();
        if (!fs::exists(database, error)) {
            continue;
        }
        if (name != uuid->lowercased()) {
            issues.push_back({entry, nonCanonicalName});
            continue;
        }
        const ProjectID id(*uuid);
        try {
            if (wasRemovedOnStrand(id)) {
                continue;
            }
            const auto repository =
                co_await ProjectRepository::open(executor_, entry, busyTimeout_);
            if (!(co_await repository->isReady())) {
                issues.push_back({entry, "Project import is incomplete"});
                continue;
            }
            auto summary = co_await repository->summary();
            if (summary.id() != id) {
                throw ProjectError::storage("Project folder identity mismatch");
            }
            const auto origin = co_await repository->legacyOrigin();
            if (!wasRemovedOnStrand(summary.id())) {
                registerOnStrand(std::move(summary), origin);
            }
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            issues.push_back({entry, errorDescription(std::current_exception())});
        }
    }
    co_return issues;
}

} // namespace zorvik
