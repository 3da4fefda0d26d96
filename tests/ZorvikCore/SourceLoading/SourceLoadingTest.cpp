/*
 * Loads source folders from real temporary directories into a project database and checks what is
 * reported and what is stored. The load helper runs discovery and hands its result to the
 * repository, while two other helpers read the outcome back, one through the repository and one
 * straight from SQLite. The tests cover names that are not valid UTF-8, first for a file and then
 * for source and output folders, and a folder the user may not read. That last case needs another
 * uid, so it runs load as a registered scenario through runDropped and compares the text that
 * comes back.
 */
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/Sources/DroppedPrivileges.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/OutputLocator.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

// The UTF-8 bytes of U+FFFD, which would turn up in the database if a bad name had been stored
// after a lossy conversion.
const std::string replacementCharacter = "\xef\xbf\xbd";

// Discovery and reconciliation as the project store runs them when a
// project is loaded; returns the issues of both, discovery's first.
std::vector<std::string> load(ProjectRepository& repository, const std::string& source) {
    auto result = AssetDiscovery::discover(source, {}, true);
    auto issues = std::move(result.issues);
    // The unread folders go along with the groups so that a member nobody could look for can be
    // told apart from one that is gone.
    for (auto& issue :
         syncWait(repository.reconcile(std::move(result.groups), true, result.unreadFolders))) {
        issues.push_back(std::move(issue));
    }
    return issues;
}

// "<original path>=<availability>" of every stored member, sorted.
std::set<std::string> storedMembers(ProjectRepository& repository) {
    // A set makes the comparison independent of the order of groups and members.
    std::set<std::string> members;
    for (const auto& group : syncWait(repository.groups())) {
        for (const auto& member : group.members) {
            members.insert(member.originalRelativePath + "=" +
                           std::string(rawValue(member.availability)));
        }
    }
    return members;
}

// Reads the payload bytes through its own connection, bypassing the repository, so a test can show
// that a row was left untouched. Returns an empty string when no row has that path, so callers
// must rule that out before comparing two results.
std::string storedPayload(const fs::path& project, const std::string& originalPath) {
    SQLiteConnection db((project / "project.sqlite").string(), true);
    const auto rows = db.rows("SELECT payload FROM asset_members WHERE original_path=?",
                              {SQLValue::text(originalPath)});
    if (rows.empty()) {
        return {};
    }
    const auto& bytes = rows.front().data("payload");
    return std::string(bytes.begin(), bytes.end());
}

// One file named in Latin-1 among ordinary photos used to make the whole
// project unloadable ("Invalid SQL text", naming no file).
TEST(SourceLoading, AFileNamedInLatin1IsNamedAmongTheIssuesAndTheRestLoads) {
    TempDirectory base;
    const auto sample = test::sampleProject(base);
    base.write("Shoot/DSC00001.ARW", "raw");
    base.write("Shoot/DSC00001.JPG", "jpeg");
    base.write("Shoot/2024/DSC00002.JPG", "jpeg");
    // The byte E9 opens a three-byte sequence in UTF-8, and the dot after it cannot continue one,
    // so the name is invalid.
    base.write("Shoot/Caf\xe9.ARW", "latin-1 name");
    const auto repository = test::openRepository(base / "Project");
    syncWait(repository->initialize(sample.project, sample.rules, std::nullopt));

    const auto issues = load(*repository, sample.project.source.lastKnownPath);
    // The issue spells the bad byte as the four characters \xe9, which keeps the message itself
    // valid text.
    EXPECT_EQ(issues,
              (std::vector<std::string>{"Name is not valid UTF-8: " +
                                        sample.project.source.lastKnownPath + "/Caf\\xe9.ARW"}));
    // Paths are relative to the source folder, and the raw file and the JPEG of the same shot
    // count as two members.
    EXPECT_EQ(storedMembers(*repository),
              (std::set<std::string>{"2024/DSC00002.JPG=present", "DSC00001.ARW=present",
                                     "DSC00001.JPG=present"}));
    // Loading again changes nothing and still names the file.
    EXPECT_EQ(load(*repository, sample.project.source.lastKnownPath), issues);
    EXPECT_TRUE(fs::exists(base / "Shoot/Caf\xe9.ARW"));

    const auto dump = test::runCommand(
        {"sqlite3", "-readonly", (base / "Project/project.sqlite").string(), ".dump"});
    ASSERT_EQ(dump.exitCode, 0);
    // Finding an ordinary name first proves that the dump holds file names; without it the two
    // searches below could succeed on an empty dump.
    EXPECT_NE(dump.output.find("DSC00002.JPG"), std::string::npos);
    EXPECT_EQ(dump.output.find(replacementCharacter), std::string::npos);
    EXPECT_EQ(dump.output.find("Caf"), std::string::npos);
}

TEST(SourceLoading, FoldersWhosePathIsNotUTF8AreRefusedWhenCreatingOrRelocating) {
    TempDirectory base;
    const auto latin1 = base.makeDirectory("caf\xe9");
    // The folder as messages show it, with the raw byte written out as an escape.
    const std::string shown = base.path().string() + "/caf\\xe9";

    EXPECT_EQ(describe(projectErrorOf([&] { SourceLocator::capture(latin1.string()); })),
              "invalid Source folder path is not valid UTF-8: " + shown);
    // Through a link with a valid name, the resolved path is what counts.
    fs::create_symlink(latin1, base / "card");
    EXPECT_EQ(describe(projectErrorOf([&] { SourceLocator::capture((base / "card").string()); })),
              "invalid Source folder path is not valid UTF-8: " + shown);

    // Nothing here creates Selected, so the refusal does not depend on the output folder existing.
    EXPECT_EQ(
        describe(projectErrorOf([&] { OutputLocator::capture((latin1 / "Selected").string()); })),
        "invalid Output folder path is not valid UTF-8: " + shown + "/Selected");

    // A project whose stored source or output would not be exact.
    auto sample = test::sampleProject(base);
    // The same repository takes both refused attempts and then the valid one, which shows that a
    // refusal does not block a later initialize.
    const auto repository = test::openRepository(base / "Project");
    auto badSource = sample.project;
    badSource.source.lastKnownPath = latin1.string();
    EXPECT_EQ(describe(projectErrorOf([&] {
                  syncWait(repository->initialize(badSource, sample.rules, std::nullopt));
              })),
              "invalid Source folder path is not valid UTF-8: " + shown);
    auto badOutput = sample.rules;
    badOutput.selectedDestination = (latin1 / "Selected").string();
    EXPECT_EQ(describe(projectErrorOf([&] {
                  syncWait(repository->initialize(sample.project, badOutput, std::nullopt));
              })),
              "invalid Output folder path is not valid UTF-8: " + shown + "/Selected");
    // Both refusals must come before anything marks the project as initialized.
    EXPECT_FALSE(syncWait(repository->isInitialized()));

    syncWait(repository->initialize(sample.project, sample.rules, std::nullopt));
    EXPECT_EQ(describe(projectErrorOf([&] { syncWait(repository->updateRules(badOutput)); })),
              "invalid Output folder path is not valid UTF-8: " + shown + "/Selected");
    EXPECT_EQ(
        describe(projectErrorOf([&] { syncWait(repository->relocateSource(latin1.string())); })),
        "invalid Source folder path is not valid UTF-8: " + shown);
    // The refused relocation must leave the stored source as it was.
    EXPECT_EQ(syncWait(repository->project()).source, sample.project.source);
}

// The child's side: loads the project as uid 65534 and answers with the
// issues, one per line.
const test::DroppedScenarioRegistration
    loadScenario("load", [](const std::vector<std::string>& arguments) {
        // Argument 0 is the project folder and argument 1 the source, in the order the test below
        // passes them. A ProjectError becomes part of the answer, so the parent's comparison shows
        // its message.
        try {
            const auto repository = test::openRepository(arguments.at(0));
            std::string answer;
            for (const auto& issue : load(*repository, arguments.at(1))) {
                answer += issue + "\n";
            }
            return answer;
        } catch (const ProjectError& error) {
            return "failed: " + error.message();
        }
    });

// A drive whose root holds a lost+found owned by root opens for its user;
// the photos stored below it (seen before, when it was readable) keep their
// rows as they were, while a file really gone is still marked missing.
TEST(SourceLoading, AnUnreadableLostAndFoundIsNamedAndItsMembersKeepTheirRows) {
    TempDirectory base;
    const auto sample = test::sampleProject(base);
    const std::string source = sample.project.source.lastKnownPath;
    base.write("Shoot/DSC00001.JPG", "jpeg");
    base.write("Shoot/DSC00002.JPG", "deleted later");
    base.write("Shoot/lost+found/#1234.JPG", "recovered");
    const auto project = base / "Project";
    {
        // The inner block lets go of this repository before its files change owner and the child
        // opens them.
        const auto repository = test::openRepository(project);
        syncWait(repository->initialize(sample.project, sample.rules, std::nullopt));
        EXPECT_TRUE(load(*repository, source).empty());
    }
    const auto before = storedPayload(project, "lost+found/#1234.JPG");
    // Without this check, a row missing both before and after would pass as unchanged.
    ASSERT_FALSE(before.empty());

    // This deletion is the counterpart to the unreadable folder: both files escape the next
    // discovery, but only this one is gone. The modes set below close lost+found to other users
    // while base and source stay open to them.
    fs::remove(base / "Shoot/DSC00002.JPG");
    ::chmod((base / "Shoot/lost+found").c_str(), 0700);
    ::chmod(base.path().c_str(), 0755);
    ::chmod(source.c_str(), 0755);
    // The project folder belongs to the user who opens it.
    ::chown(project.c_str(), 65534, 65534);
    // The child writes to the database, and SQLite may create journal files beside it, so the
    // folder and its contents both change hands.
    for (const auto& entry : fs::recursive_directory_iterator(project)) {
        ::chown(entry.path().c_str(), 65534, 65534);
    }

    const auto run = test::runDropped("load", {project.string(), source});
    // No answer means the scenario could not be carried out here, so the test is skipped with the
    // reason given.
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    // Comparing the whole answer also shows that the deleted photo raises no issue and that the
    // load did not fail. Error 13 is EACCES.
    EXPECT_EQ(*run.answer,
              "Open source folder " + source + "/lost+found: Permission denied [13]\n");

    // Reopened to read what the child stored: the missing mark on DSC00002.JPG shows that
    // reconciliation really ran, while the photo in lost+found is still present.
    const auto repository = test::openRepository(project);
    EXPECT_EQ(storedMembers(*repository),
              (std::set<std::string>{"DSC00001.JPG=present", "DSC00002.JPG=missing",
                                     "lost+found/#1234.JPG=present"}));
    EXPECT_EQ(storedPayload(project, "lost+found/#1234.JPG"), before);
}

} // namespace
} // namespace zorvik
