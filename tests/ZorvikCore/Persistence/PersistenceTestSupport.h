#pragma once

// Shared by the persistence tests: a blocking pool for repositories, project
// fixtures over real folders, project databases of every schema version
// written from their documented layouts, and running the sqlite3 program.

#include "tests/support/TempDirectory.h"

#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

// The pool whose lanes run repository strands in tests, as the program's
// blocking pool does.
ThreadPool& blockingPool();

std::shared_ptr<ProjectRepository>
openRepository(const std::filesystem::path& directory,
               std::chrono::milliseconds busyTimeout = SQLiteConnection::defaultBusyTimeout);

// Runs `action` and returns the ProjectError it throws; a test failure (and
// an empty error) when it throws nothing or something else.
ProjectError projectErrorOf(const std::function<void()>& action);

// "<kind> <message>" for comparisons that show both in a failure.
std::string describe(const ProjectError& error);

// A project over a fresh source folder "<base>/Shoot" with its rules: selected
// photos copied to "<base>/Out/Selected" (not yet created), rejected ones only
// marked.
struct SampleProject {
    Project project;
    ProjectRules rules;
};
SampleProject sampleProject(const TempDirectory& base, std::string name = "Shoot");

// A project database of schema `version` (1 to 5) at `path`, written with
// the statements of that version and holding one project row, one rules row
// and one session row; versions 2 to 5 also hold one group. The file is in
// write-ahead-log mode, as every database this system writes.
void writeVersionedDatabase(const std::filesystem::path& path, std::int64_t version);

// The single value of the version table.
std::int64_t storedSchemaVersion(const std::filesystem::path& databasePath);

// Names of the tables and indexes of a database, as "table name" and
// "index name", sorted; SQLite's own objects left out.
std::vector<std::string> schemaObjects(const std::filesystem::path& databasePath);

struct CommandResult {
    int exitCode = -1;
    std::string output;
};
// Runs a program (looked up in PATH) with arguments, without a shell, and
// returns its exit code and standard output.
CommandResult runCommand(const std::vector<std::string>& arguments);

// Entry names of a folder, sorted; empty when it does not exist.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

} // namespace zorvik::test
