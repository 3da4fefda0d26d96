/*
 * Gives the persistence tests their data, their reads of a finished database and a way to run
 * programs. Databases of older schema versions are built by running layout scripts in rising order
 * over one another, then filling in rows from a fixed project. The reading helpers open the file
 * on a connection of their own, so they see what was committed to disk and not the state of the
 * code under test. Helpers that meet something unexpected record a test failure and still return a
 * value, so the calling test runs on and must not take that value for a result.
 */
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program. runCommand() hands it to
// posix_spawnp so that the child gets the environment of the test.
extern char** environ;

namespace zorvik::test {

namespace {

// The layouts of schema versions 1 to 3 as documented for project.sqlite,
// written out here independently of the code under test.
constexpr const char* version1Layout = R"sql(
CREATE TABLE project_schema(version INTEGER NOT NULL);
CREATE TABLE project_info(singleton INTEGER PRIMARY KEY CHECK(singleton=1),
  project_id TEXT UNIQUE NOT NULL, definition BLOB NOT NULL,
  revision INTEGER NOT NULL CHECK(revision>=0), legacy_origin TEXT,
  lifecycle TEXT NOT NULL CHECK(lifecycle IN ('ready','importing')),
  legacy_decisions_imported INTEGER NOT NULL CHECK(legacy_decisions_imported IN (0,1)));
CREATE TABLE project_rules(revision INTEGER PRIMARY KEY CHECK(revision>0), payload BLOB NOT NULL);
CREATE TABLE asset_groups(group_id TEXT PRIMARY KEY, pairing_key TEXT UNIQUE NOT NULL,
  issues BLOB NOT NULL);
CREATE TABLE group_aliases(pairing_key TEXT PRIMARY KEY,
  group_id TEXT NOT NULL REFERENCES asset_groups(group_id));
CREATE TABLE asset_members(member_id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL REFERENCES asset_groups(group_id), original_path TEXT NOT NULL,
  payload BLOB NOT NULL, UNIQUE(group_id,original_path));
CREATE INDEX asset_members_group ON asset_members(group_id);
CREATE TABLE project_decisions(group_id TEXT PRIMARY KEY REFERENCES asset_groups(group_id),
  value TEXT CHECK(value IN ('selected','rejected')), revision INTEGER NOT NULL CHECK(revision>0),
  conflict INTEGER NOT NULL CHECK(conflict IN (0,1)), payload BLOB NOT NULL);
CREATE TABLE decision_history(group_id TEXT NOT NULL REFERENCES asset_groups(group_id),
  revision INTEGER NOT NULL CHECK(revision>0), payload BLOB NOT NULL,
  PRIMARY KEY(group_id,revision));
CREATE TABLE legacy_decision_evidence(group_id TEXT NOT NULL REFERENCES asset_groups(group_id),
  path TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(group_id,path));
CREATE TABLE session_snapshots(revision INTEGER PRIMARY KEY CHECK(revision>0),
  schema_version INTEGER NOT NULL, payload BLOB NOT NULL, saved_at REAL NOT NULL);
INSERT INTO project_schema VALUES(1);
)sql";

// Runs on top of version1Layout, whose asset_groups it refers to. The UNIQUE pair allows one
// operation per group and decision revision, the event key allows one event per operation and
// revision, and the AUTOINCREMENT sequence records insertion order.
constexpr const char* version2Layout = R"sql(
CREATE TABLE file_operations(sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  operation_id TEXT UNIQUE NOT NULL, group_id TEXT NOT NULL REFERENCES asset_groups(group_id),
  decision_revision INTEGER NOT NULL CHECK(decision_revision>0),
  revision INTEGER NOT NULL CHECK(revision>=0), state TEXT NOT NULL, payload BLOB NOT NULL,
  UNIQUE(group_id,decision_revision));
CREATE INDEX file_operations_state ON file_operations(state,sequence);
CREATE TABLE file_operation_events(
  operation_id TEXT NOT NULL REFERENCES file_operations(operation_id),
  revision INTEGER NOT NULL CHECK(revision>=0), payload BLOB NOT NULL,
  PRIMARY KEY(operation_id,revision));
UPDATE project_schema SET version=2;
)sql";

// Needs the file_operations table of version2Layout. The new column is NULL for ordinary
// operations, which the partial index leaves out; among the rest a target may appear once, so one
// operation cannot be undone by two rows.
constexpr const char* version3Layout = R"sql(
ALTER TABLE file_operations ADD COLUMN undo_of TEXT REFERENCES file_operations(operation_id);
CREATE UNIQUE INDEX file_operations_undo_target ON file_operations(undo_of)
  WHERE undo_of IS NOT NULL;
UPDATE project_schema SET version=3;
)sql";

// The column has neither a default nor a constraint, so rows written without it read as NULL.
constexpr const char* version6Layout = R"sql(
ALTER TABLE file_operations ADD COLUMN key_place INTEGER;
UPDATE project_schema SET version=6;
)sql";

// The ID and the date are fixed, so each written database holds the same project row. The path is
// plain text here: no such folder is created or looked up.
Project fixtureProject() {
    SourceReference source;
    source.lastKnownPath = "/home/ana/Pictures/Shoot";
    return Project{.id = *ProjectID::parse("6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5"),
                   .name = "Shoot",
                   .source = source,
                   .createdAt = Date{700'000'000}};
}

} // namespace

// Built at the first call and shared by all tests of the process. Its two threads serve every
// repository a test opens.
ThreadPool& blockingPool() {
    static ThreadPool pool(2, "test-blocking");
    return pool;
}

// Blocks the calling thread until the open has finished on the pool; a failure to open reaches the
// caller as an exception.
std::shared_ptr<ProjectRepository> openRepository(const std::filesystem::path& directory,
                                                  std::chrono::milliseconds busyTimeout) {
    return syncWait(ProjectRepository::open(blockingPool().lane(Lane::userInitiated),
                                            directory.string(), busyTimeout));
}

// ADD_FAILURE does not stop the test, hence the placeholder error returned after it. The result is
// a ProjectError by value, so whatever a derived error adds is dropped. Something thrown that is
// not a std::exception passes through uncaught.
ProjectError projectErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProjectError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected a ProjectError, got: " << other.what();
        return ProjectError::storage("");
    }
    ADD_FAILURE() << "expected a ProjectError, nothing was thrown";
    return ProjectError::storage("");
}

std::string describe(const ProjectError& error) {
    return std::string(kindName(error.kind())) + " " + error.message();
}

// The folder is made before its path goes to SourceLocator::capture, so the capture meets a real
// folder. Calling this twice with one base uses the same "Shoot" path for both projects.
SampleProject sampleProject(const TempDirectory& base, std::string name) {
    const auto source = base.makeDirectory("Shoot");
    Project project{.id = ProjectID::random(),
                    .name = std::move(name),
                    .source = SourceLocator::capture(source.string()),
                    .createdAt = Date{740'000'000.5}};
    auto rules = ProjectRules::make(1, SelectedAction::copy, (base / "Out/Selected").string(),
                                    RejectedAction::markOnly, std::nullopt);
    return {std::move(project), std::move(rules)};
}

void writeVersionedDatabase(const std::filesystem::path& path, std::int64_t version) {
    SQLiteConnection db(path.string(), false);
    db.script(version1Layout);
    // The steps add up: version 3 runs the first three scripts and version 6 all four. A later
    // script alters tables that an earlier one created, so the order cannot change.
    if (version >= 2) {
        db.script(version2Layout);
    }
    if (version >= 3) {
        db.script(version3Layout);
    }
    if (version >= 6) {
        db.script(version6Layout);
    }
    // Versions 4 and 5 have no script of their own. For version 5 the scripts leave 3 in the
    // table, and this statement raises it to 5.
    db.execute("UPDATE project_schema SET version=?", {SQLValue::integer(version)});
    const auto project = fixtureProject();
    // With no column list the values follow the order of CREATE TABLE: singleton 1, the ID, the
    // definition, revision 3, no legacy origin, 'ready', and 0 for no legacy decisions imported.
    db.execute(
        "INSERT INTO project_info VALUES(1,?,?,3,NULL,'ready',0)",
        {SQLValue::text(project.id.description()), SQLValue::blob(json::encodeText(project))});
    const auto rules = ProjectRules::make(1, SelectedAction::copy, "/home/ana/Pictures/Out",
                                          RejectedAction::markOnly, std::nullopt);
    db.execute("INSERT INTO project_rules VALUES(1,?)", {SQLValue::blob(json::encodeText(rules))});
    db.execute("INSERT INTO session_snapshots VALUES(1,1,?,1.5)", {SQLValue::blob("{}")});
    // The table exists from version 1 on, but the group row is added from version 2 on. No
    // file_operations row is written for it.
    if (version >= 2) {
        db.execute("INSERT INTO asset_groups VALUES('8e0a9d1c-1111-4222-8333-944455566677',"
                   "'Day 1/IMG_0001',?)",
                   {SQLValue::blob("[]")});
    }
}

std::int64_t storedSchemaVersion(const std::filesystem::path& databasePath) {
    SQLiteConnection db(databasePath.string(), true);
    const auto rows = db.rows("SELECT version FROM project_schema");
    // An empty table or a second row is a failure of its own, and -1 can match no real version.
    if (rows.size() != 1) {
        ADD_FAILURE() << "version table holds " << rows.size() << " rows";
        return -1;
    }
    return rows.front().integer("version");
}

// Sorting is by type first, so "index asset_members_group" comes before "table asset_groups". The
// filter drops the automatic indexes of UNIQUE columns and the sqlite_sequence table that
// AUTOINCREMENT brings.
std::vector<std::string> schemaObjects(const std::filesystem::path& databasePath) {
    SQLiteConnection db(databasePath.string(), true);
    std::vector<std::string> names;
    for (const auto& row : db.rows("SELECT type,name FROM sqlite_master WHERE name NOT LIKE "
                                   "'sqlite_%' ORDER BY type,name")) {
        names.push_back(row.string("type") + " " + row.string("name"));
    }
    return names;
}

CommandResult runCommand(const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order. The write end must become standard output before
    // its original descriptor is closed. Standard error is not redirected and goes where the
    // test's own goes.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        // The pointers borrow the strings of `arguments`, which outlive the spawn. The cast is
        // there because the call takes char* entries.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // Returns the error number directly and does not report through errno, so zero is the one
    // success value.
    const int spawned = posix_spawnp(&child, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    CommandResult result;
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        ADD_FAILURE() << "cannot run " << arguments.front();
        return result;
    }
    char buffer[4096];
    for (;;) {
        // The parent closed its write end above; while it stayed open, this read would never see
        // the end of the output. Reading to the end comes before waitpid because a child with more
        // output than the pipe holds would block, and waiting for it first would hang both.
        const auto count = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (count > 0) {
            result.output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and is reported as -1, as is a program that could
    // not be started.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code overload a missing folder gives an empty range instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so comparisons need the sort.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace zorvik::test
