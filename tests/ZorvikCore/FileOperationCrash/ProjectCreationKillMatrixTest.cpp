// The kill -9 matrix of creating a project: a child process creates a project
// in a storage folder whose registry exists, and is killed by SIGKILL at one
// mutating system call of its run (the project folder and its lock made, the
// database built, its log written and synced, the rename into place, the
// project stored, the registration). After each kill the creation is run
// again, twice, as a start would find it: the rebuild of the registry must
// report nothing but "Project import is incomplete", and the folder's
// database, when one is in place, must open (never "Project database is
// damaged"); the second attempt finishes what the first left. Then the
// project is registered, ready and intact, and nothing of an unfinished
// build is left in its folder.

#include "tests/ZorvikCore/FileOperationCrash/KillPoints.h"
#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/ZorvikCore/FileOperationCrash/UndoKillMatrix.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"

#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

const std::string kChild = ZORVIK_CREATE_PROJECT;

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"') {
        return text.substr(1, text.rfind('"') - 1);
    }
    return text;
}

// A storage folder with its registry, a source folder beside it, and the
// identifier of the project to create. The fixture interface of
// runUndoKillMatrix.
class CreationFixture {
public:
    CreationFixture()
        : storage(base / "Storage"), source(base.makeDirectory("Shoot")), id(ProjectID::random()) {
        // The registry exists beforehand: the points are those of the
        // project's creation, not of the registry's.
        (void)syncWait(ProjectRegistryRepository::open(
            test::blockingPool().lane(Lane::userInitiated), storage.string()));
    }

    std::vector<std::string> command() const {
        return {kChild, storage.string(), id.description(), source.string()};
    }
    std::vector<std::string> folders() const { return {base.path().string()}; }
    bool touchesFixture(const test::TracedCall& call) const {
        return call.arguments.find(base.path().string()) != std::string::npos;
    }
    fs::path folder() const { return storage / "Projects" / id.description(); }

    // Inside the project folder only the unfinished build and SQLite's
    // companion files are ever removed, and the database is put in place
    // only by an exclusive rename.
    std::vector<std::string> auditProblems(const std::vector<test::TracedCall>& calls) const {
        std::vector<std::string> problems;
        const std::string inside = folder().string() + "/";
        for (const auto& call : calls) {
            const auto arguments = call.argumentList();
            if (call.name == "unlinkat" && arguments.size() >= 2) {
                const auto where = call.descriptorPath(0);
                const std::string name = unquoted(arguments[1]);
                const std::string path = where ? *where + "/" + name : name;
                const bool companion =
                    name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal");
                if (path.starts_with(inside) && !companion &&
                    !name.starts_with("project.sqlite.creating")) {
                    problems.push_back("removal in the project folder: " + call.text());
                }
            }
            if ((call.name == "unlink" || call.name == "rmdir") && !arguments.empty() &&
                unquoted(arguments[0]).starts_with(inside)) {
                const std::string name = fs::path(unquoted(arguments[0])).filename().string();
                if (!name.ends_with("-wal") && !name.ends_with("-shm") &&
                    !name.ends_with("-journal")) {
                    problems.push_back("removal in the project folder: " + call.text());
                }
            }
            if ((call.name == "rename" || call.name == "renameat" || call.name == "renameat2") &&
                call.arguments.find("project.sqlite\"") != std::string::npos &&
                call.arguments.find("RENAME_NOREPLACE") == std::string::npos) {
                problems.push_back("database put in place by a replacing rename: " + call.text());
            }
        }
        return problems;
    }
    std::size_t heldRemovals(const std::vector<test::TracedCall>&) const { return 0; }
    std::size_t expectedHeldRemovals() const { return 0; }

    // After a kill: a database in place is a whole SQLite file, never an
    // empty or headless one. Once finished: the database is in place and no
    // unfinished build is left beside it.
    std::vector<std::string> diskProblems(bool completed) const {
        std::vector<std::string> problems;
        const fs::path database = folder() / ProjectRepository::databaseFileName;
        if (present(database)) {
            std::ifstream in(database, std::ios::binary);
            std::string header(16, '\0');
            in.read(header.data(), static_cast<std::streamsize>(header.size()));
            if (!fs::is_regular_file(fs::symlink_status(database)) ||
                header != std::string("SQLite format 3\0", 16)) {
                problems.push_back("project.sqlite in place is not a whole database (" +
                                   std::to_string(fs::file_size(database)) + " bytes)");
            }
        } else if (completed) {
            problems.push_back("no project.sqlite in place");
        }
        if (completed && present(folder())) {
            for (const auto& entry : fs::directory_iterator(folder())) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("project.sqlite.creating")) {
                    problems.push_back("left in the project folder: " + name);
                }
            }
        }
        return problems;
    }

    // The project is registered, opens, is ready and intact.
    std::vector<std::string> journalProblems() const {
        std::vector<std::string> problems;
        try {
            auto& lane = test::blockingPool().lane(Lane::userInitiated);
            const auto registry = syncWait(ProjectRegistryRepository::open(lane, storage.string()));
            const auto summary = syncWait(registry->summary(id));
            if (!summary || summary->project.name != "Shoot") {
                problems.push_back("the project is not registered as created");
            }
            const auto repository = syncWait(registry->open(id, false));
            if (!syncWait(repository->isReady()) || !syncWait(repository->integrityCheck())) {
                problems.push_back("the project is not ready or not intact");
            }
        } catch (const std::exception& error) {
            problems.push_back(std::string("the project does not open: ") + error.what());
        }
        return problems;
    }

    test::TempDirectory base;
    fs::path storage;
    fs::path source;
    ProjectID id;
};

TEST(ProjectCreationKillMatrix, EveryKillPointLeavesAProjectThatIsFinishedNotDamaged) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    {
        // The database is built under its temporary name and renamed into
        // place: both steps are among the kill points.
        const CreationFixture probe;
        const auto run = test::traced(probe.command(), {test::auditCallSet(), "", {}});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        const auto points = test::fixtureKillPoints(run.calls, probe);
        EXPECT_EQ(test::missingKillPoints(points, {{"openat", "project.sqlite.creating\""},
                                                   {"fdatasync", "project.sqlite.creating-wal"},
                                                   {"renameat2", "\"project.sqlite\""}}),
                  std::vector<std::string>{});
    }

    const auto matrix = test::runUndoKillMatrix<CreationFixture>(
        [] { return std::make_unique<CreationFixture>(); });
    test::expectKillMatrixPassed(matrix);
}

} // namespace
} // namespace zorvik
