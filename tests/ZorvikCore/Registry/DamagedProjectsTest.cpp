// Projects that are open elsewhere, and project and registry files that are
// damaged: removal refuses the first and clears the second, the registry
// lists what it can read and rebuilds what it cannot, and nothing is ever
// read or created through a link.

#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik {
namespace damaged_projects_test {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;
using test::TemporaryHome;

namespace fs = std::filesystem;

// Every file under `folder` with its bytes, and every link with its target
// (or a single file's bytes); the state for byte-for-byte comparisons.
std::map<std::string, std::string> folderState(const fs::path& folder) {
    std::map<std::string, std::string> state;
    const auto status = fs::symlink_status(folder);
    if (!fs::exists(status)) {
        return state;
    }
    if (!fs::is_directory(status)) {
        state[""] = test::readFile(folder);
        return state;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            state[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            state[name] = test::readFile(entry.path());
        } else {
            state[name] = "folder";
        }
    }
    return state;
}

void overwrite(const fs::path& file, std::size_t offset, const std::string& bytes) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(descriptor);
}

std::vector<std::string> names(const std::vector<ProjectSummary>& summaries) {
    std::vector<std::string> result;
    for (const auto& summary : summaries) {
        result.push_back(summary.project.name);
    }
    return result;
}

// Two registered projects, "Kept" and "Other", both closed.
struct TwoProjects {
    TemporaryHome home;
    TempDirectory base;
    std::shared_ptr<ProjectRegistryRepository> registry = test::openRegistry();
    test::SampleProject kept = test::newProject(base, "Kept", Date{1});
    test::SampleProject other = test::newProject(base, "Other", Date{2});

    TwoProjects() {
        (void)syncWait(registry->create(kept.project, kept.rules));
        (void)syncWait(registry->create(other.project, other.rules));
    }
    fs::path folder(const test::SampleProject& sample) const {
        return registry->projectDirectory(sample.project.id);
    }
    fs::path database(const test::SampleProject& sample) const {
        return folder(sample) / ProjectRepository::databaseFileName;
    }
};

// ---- A project open elsewhere ----------------------------------------------

// A second process holds the project open, as a second program window or a
// second program instance would. Removing it then would delete the database
// under a writer that goes on "storing" decisions into a file without a name.
TEST(ProjectRemoval, AProjectOpenInAnotherProcessIsNotRemoved) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    TwoProjects projects;
    const auto folder = projects.folder(projects.kept);

    int opened[2];
    int release[2];
    ASSERT_EQ(::pipe2(opened, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only this thread exists in the child: it brings its own pool.
        ::close(opened[0]);
        ::close(release[1]);
        char answer = 'n';
        {
            ThreadPool pool(1, "child-pool");
            try {
                const auto repository =
                    syncWait(ProjectRepository::open(pool.lane(Lane::userInitiated), folder));
                answer = 'y';
                (void)::write(opened[1], &answer, 1);
                char ignored = 0;
                (void)::read(release[0], &ignored, 1);
            } catch (...) {
                (void)::write(opened[1], &answer, 1);
            }
        }
        ::_exit(0);
    }
    ::close(opened[1]);
    ::close(release[0]);
    char answer = 0;
    ASSERT_EQ(::read(opened[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    const auto before = folderState(projects.registry->directory());
    EXPECT_EQ(describe(projectErrorOf([&] {
                  syncWait(projects.registry->remove(
                      {projects.other.project.id, projects.kept.project.id}));
              })),
              describe(ProjectError::conflict("Project is open")));
    EXPECT_EQ(folderState(projects.registry->directory()), before);
    EXPECT_FALSE(syncWait(projects.registry->wasRemoved(projects.other.project.id)));
    EXPECT_EQ(names(syncWait(projects.registry->list())),
              (std::vector<std::string>{"Other", "Kept"}));

    // Closed in the child: now it goes.
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child " << test::describeChildStatus(status);
    ::close(opened[0]);
    syncWait(projects.registry->remove({projects.kept.project.id}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(names(syncWait(projects.registry->list())), std::vector<std::string>{"Other"});
}

// In one process the same holds (the program's own window), and a removal
// left pending by an earlier failure waits until the project is closed.
TEST(ProjectRemoval, AnOpenRepositoryKeepsEvenAPendingRemovalWaiting) {
    TwoProjects projects;
    auto open = syncWait(projects.registry->open(projects.kept.project.id, false));
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(projects.registry->remove({projects.kept.project.id})); })),
              describe(ProjectError::conflict("Project is open")));

    // As if an earlier removal had marked it and then failed to delete.
    {
        SQLiteConnection db((fs::path(projects.registry->directory()) / "registry.sqlite").string(),
                            false);
        db.execute("INSERT INTO removed_projects VALUES(?,1)",
                   {SQLValue::text(projects.kept.project.id.description())});
    }
    syncWait(projects.registry->remove({}));
    EXPECT_TRUE(fs::exists(projects.database(projects.kept)));
    open.reset();
    syncWait(projects.registry->remove({}));
    EXPECT_FALSE(fs::exists(projects.folder(projects.kept)));
}

// The lock file is the program's own: a link planted in its place is refused
// and never followed.
TEST(ProjectRemoval, ALinkInPlaceOfTheLockFileIsRefused) {
    TwoProjects projects;
    const auto target = projects.base / "elsewhere";
    const auto lock = projects.folder(projects.kept) / "project.lock";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    fs::remove(lock);
    fs::create_symlink(target, lock);
    EXPECT_EQ(describe(projectErrorOf([&] {
                  (void)syncWait(projects.registry->open(projects.kept.project.id, false));
              })),
              describe(ProjectError::storage("Unsafe project lock")));
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(projects.registry->remove({projects.kept.project.id})); })),
              describe(ProjectError::storage("Unsafe project lock")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_EQ(syncWait(projects.registry->list()).size(), 2u);
}

// ---- Damaged project databases ---------------------------------------------

// Each damage makes the database unreadable as a project: opening refuses it
// (never presenting an empty project, never creating anything through a
// link), and removal takes it out of the picker with its folder, leaving the
// other project byte for byte as it was.
TEST(ProjectRemoval, DamagedDatabasesAreRefusedAndCanBeRemoved) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& database, const fs::path& base)> damage;
    };
    const Case cases[] = {
        {"header overwritten",
         [](const fs::path& database, const fs::path&) {
             overwrite(database, 0, "this is no sqlite database");
         }},
        {"first page overwritten",
         [](const fs::path& database, const fs::path&) {
             overwrite(database, 100, std::string(400, '\xff'));
         }},
        {"zero-length file",
         [](const fs::path& database, const fs::path&) {
             fs::resize_file(database, 0);
         }},
        {"dangling link",
         [](const fs::path& database, const fs::path& base) {
             fs::remove(database);
             fs::create_symlink(base / "target.sqlite", database);
         }},
        {"link to a database",
         [](const fs::path& database, const fs::path& base) {
             fs::rename(database, base / "target.sqlite");
             fs::create_symlink(base / "target.sqlite", database);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoProjects projects;
        const auto database = projects.database(projects.kept);
        c.damage(database, projects.base.path());
        const auto target = folderState(projects.base / "target.sqlite");
        const auto other = folderState(projects.folder(projects.other));

        EXPECT_EQ(describe(projectErrorOf([&] {
                      (void)syncWait(projects.registry->open(projects.kept.project.id, false));
                  })),
                  describe(ProjectError::storage("Project database is damaged")));
        EXPECT_EQ(folderState(projects.base / "target.sqlite"), target);

        syncWait(projects.registry->remove({projects.kept.project.id}));
        EXPECT_FALSE(fs::exists(fs::symlink_status(projects.folder(projects.kept))));
        EXPECT_EQ(names(syncWait(projects.registry->list())), std::vector<std::string>{"Other"});
        EXPECT_EQ(folderState(projects.base / "target.sqlite"), target);
        EXPECT_EQ(folderState(projects.folder(projects.other)), other);
    }
}

// ---- A damaged registry ----------------------------------------------------

TEST(RegistryRecovery, AnUnreadableRowIsLeftOutUntilRebuilt) {
    TwoProjects projects;
    const auto registryFile = fs::path(projects.registry->directory()) / "registry.sqlite";
    {
        SQLiteConnection db(registryFile.string(), false);
        db.execute("UPDATE registered_projects SET summary=? WHERE project_id=?",
                   {SQLValue::blob(std::string("{\"counts\":{}")),
                    SQLValue::text(projects.kept.project.id.description())});
    }
    const auto listing = syncWait(projects.registry->listing());
    EXPECT_EQ(names(listing.projects), std::vector<std::string>{"Other"});
    EXPECT_EQ(listing.issues,
              (std::vector<RegistryRecoveryIssue>{{projects.folder(projects.kept).string(),
                                                   "Project registration is unreadable"}}));
    EXPECT_EQ(names(syncWait(projects.registry->list())), std::vector<std::string>{"Other"});
    EXPECT_EQ(syncWait(projects.registry->summary(projects.kept.project.id)), std::nullopt);

    EXPECT_EQ(syncWait(projects.registry->rebuild()), std::vector<RegistryRecoveryIssue>{});
    const auto repaired = syncWait(projects.registry->listing());
    EXPECT_EQ(names(repaired.projects), (std::vector<std::string>{"Other", "Kept"}));
    EXPECT_TRUE(repaired.issues.empty());
}

TEST(RegistryRecovery, AnUnreadableRowIsRewrittenByOpeningTheProject) {
    TwoProjects projects;
    {
        SQLiteConnection db((fs::path(projects.registry->directory()) / "registry.sqlite").string(),
                            false);
        db.execute("UPDATE registered_projects SET summary=? WHERE project_id=?",
                   {SQLValue::blob(std::string("not json")),
                    SQLValue::text(projects.kept.project.id.description())});
    }
    (void)syncWait(projects.registry->open(projects.kept.project.id, true));
    EXPECT_EQ(names(syncWait(projects.registry->list())),
              (std::vector<std::string>{"Kept", "Other"}));
}

// A registry file that is no database any more is kept aside, never deleted,
// and a new registry lists every project folder again.
TEST(RegistryRecovery, ADamagedRegistryFileIsMovedAsideAndRebuilt) {
    TwoProjects projects;
    const auto storage = fs::path(projects.registry->directory());
    const auto projectFolders = folderState(storage / "Projects");
    projects.registry.reset();
    overwrite(storage / "registry.sqlite", 0, "damaged by a failing disk");
    const auto damaged = test::readFile(storage / "registry.sqlite");

    const auto registry = test::openRegistry();
    EXPECT_EQ(names(syncWait(registry->list())), (std::vector<std::string>{"Other", "Kept"}));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(storage)) {
        if (entry.path().filename().string().starts_with("registry.sqlite.damaged-")) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside.front()), damaged);
    EXPECT_EQ(folderState(storage / "Projects"), projectFolders);

    // The first rebuild tells the user once.
    EXPECT_EQ(syncWait(registry->rebuild()),
              (std::vector<RegistryRecoveryIssue>{
                  {aside.front().string(), ProjectRegistryRepository::damagedRegistryMessage}}));
    EXPECT_EQ(syncWait(registry->rebuild()), std::vector<RegistryRecoveryIssue>{});
}

} // namespace damaged_projects_test
} // namespace zorvik
