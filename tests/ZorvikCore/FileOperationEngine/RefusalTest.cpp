// Bad input gets a clear error and loses nothing: each refusal leaves the
// photo folders byte for byte as they were and the record `blocked` or
// `partial` with its reason.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

// Writes into a file without changing its size or times: only its digest can
// tell.
void overwriteKeepingTimes(const fs::path& file) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Replaces one byte at offset 10, so the file needs at least 11 bytes for its size to stay the
    // same.
    ASSERT_EQ(::pwrite(fd, "\xff", 1, 10), 1);
    // The write moves the modification time, so both saved times are put back. The change time
    // cannot be set this way and still moves.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
}

// Builds the holder path from the operation and member IDs. Day1 is fixed here, so it fits only
// members whose source lies in that folder.
fs::path holderOf(const EngineProject& project, const FileOperationRecord& operation,
                  std::size_t index) {
    return project.source / "Day1" /
           VerifiedFileIO::holdingName(operation.id(), operation.plan.members[index].memberID);
}

// Joins state and error so that one comparison checks both, as in "blocked: Output name is
// occupied: DSC01234.JPG". A record without an error ends right after the colon and space.
std::string outcomeOf(const FileOperationRecord& record) {
    return std::string(rawValue(record.state)) + ": " + record.error.value_or("");
}

// One row of the table below: how the project is made, how far a first run gets, what is then
// disturbed, and the outcome the next run must report.
struct Refusal {
    const char* name;
    SelectedAction action;
    // Output on /dev/shm (a move then copies and holds its sources).
    bool otherFileSystem;
    // A first run stopped at this boundary, or none.
    const char* interruptAt;
    // Gets the decided operation too, because staging and holder paths can only be found through
    // its plan and ID.
    std::function<void(EngineProject&, const FileOperationRecord&)> setup;
    // Compared as a whole with outcomeOf(), so a change to the wording of an engine error has to
    // be made here as well.
    std::string expected;
};

// Each case saves a decision, may interrupt a first run, disturbs the disk or the repository, and
// then executes the operation. The state and reason must match the table, and that last execution
// must leave the three trees as it found them.
TEST(FileOperationEngineRefusal, BadInputIsRefusedAndTheFoldersStayAsTheyWere) {
    const std::vector<Refusal> cases{
        {"output name taken by a file", SelectedAction::copy, false, nullptr,
         [](EngineProject& p, const FileOperationRecord&) {
             p.disk.write("Out/Selected/Day1/DSC01234.JPG", "someone else's photo");
         },
         "blocked: Output name is occupied: DSC01234.JPG"},
        {"output name taken by a folder", SelectedAction::move, false, nullptr,
         [](EngineProject& p, const FileOperationRecord&) {
             // A folder under the output's own name is refused for its file type, so the message
             // differs from the one for an occupying file.
             fs::create_directories(p.output / "Day1/DSC01234.JPG");
         },
         "blocked: File operation requires a regular file"},
        {"output name taken by a link", SelectedAction::copy, false, nullptr,
         [](EngineProject& p, const FileOperationRecord&) {
             fs::create_directories(p.output / "Day1");
             // The link leads to an existing regular file, so a check that followed it would see
             // nothing odd; the link itself has to be noticed.
             fs::create_symlink(p.source / "Day1/DSC01234.JPG", p.output / "Day1/DSC01234.JPG");
         },
         "blocked: File operation requires a regular file"},
        {"staging name taken by a link", SelectedAction::copy, false, nullptr,
         [](EngineProject& p, const FileOperationRecord& operation) {
             // A write that followed this link would land in the source ARW. The staging folder
             // may not exist yet, so it is made first.
             const fs::path staging = operation.plan.members[0].stagingPath.value();
             fs::create_directories(staging.parent_path());
             fs::create_symlink(p.source / "Day1/DSC01234.ARW", staging);
         },
         "blocked: File operation requires a regular file"},
        {"source edited after the decision", SelectedAction::move, false, nullptr,
         [](EngineProject& p, const FileOperationRecord&) {
             p.disk.write("Shoot/Day1/DSC01234.xmp", test::xmpFileBytes("1"));
         },
         "blocked: Source version changed before execution"},
        {"member removed from its group", SelectedAction::copy, false, nullptr,
         [](EngineProject& p, const FileOperationRecord&) {
             // Here the repository also learns of the loss: syncWait() finishes the reconcile
             // before the run starts, so the refusal speaks of the member and not of the source
             // version.
             fs::remove(p.source / "Day1/DSC01234.xmp");
             syncWait(p.repository->reconcile(
                 AssetDiscovery::discover(p.source.string(), {}, true).groups, true));
         },
         "blocked: Member changed since the saved decision"},
        {"output folder replaced by a file", SelectedAction::copy, false, nullptr,
         [](EngineProject& p, const FileOperationRecord&) { p.disk.write("Out", "not a folder"); },
         "blocked: Output path was replaced by a file or link"},
        {"output folder replaced by a link", SelectedAction::copy, false, nullptr,
         [](EngineProject& p, const FileOperationRecord&) {
             // The link points to a real folder, so following it would give a usable place to
             // write.
             fs::create_directory(p.disk / "Elsewhere");
             fs::create_directory_symlink(p.disk / "Elsewhere", p.disk / "Out");
         },
         "blocked: Output path was replaced by a file or link"},
        {"output unplugged after its binding", SelectedAction::move, true, "beforeCommit(0)",
         [](EngineProject& p, const FileOperationRecord&) { fs::remove_all(p.output); },
         "partial: Source folder is missing"},
        {"output edited after its commit", SelectedAction::copy, false, "afterCommit(0)",
         [](EngineProject& p, const FileOperationRecord&) {
             // Size and times still match, so the edit shows only when the content is read again.
             overwriteKeepingTimes(p.output / "Day1/DSC01234.ARW");
         },
         "partial: Committed output was modified; preserving it"},
        {"output replaced after its commit", SelectedAction::copy, false, "afterCommit(0)",
         [](EngineProject& p, const FileOperationRecord&) {
             // Removing the file first makes the next write create a new one instead of rewriting
             // the committed one, hence a different message from the case above.
             fs::remove(p.output / "Day1/DSC01234.ARW");
             p.disk.write("Out/Selected/Day1/DSC01234.ARW", "another file");
         },
         "partial: Recovery file was replaced or modified"},
        {"holder given group bits", SelectedAction::move, true, "beforeSourceRemoval(0)",
         [](EngineProject& p, const FileOperationRecord& operation) {
             // Only the permission bits change, to 0750; the folder and its contents stay the
             // same, so the mode alone must cause the refusal.
             fs::permissions(holderOf(p, operation, 0), fs::perms(0750), fs::perm_options::replace);
         },
         "partial: Source holder ownership changed"},
        {"holder replaced", SelectedAction::move, true, "beforeSourceRemoval(0)",
         [](EngineProject& p, const FileOperationRecord& operation) {
             const fs::path holder = holderOf(p, operation, 0);
             // Moved aside, not deleted, so whatever the holder contains stays on disk.
             fs::rename(holder, p.source / "Day1/kept aside");
             fs::create_directory(holder);
             // Sets exactly 0700 whatever the umask, so the new folder is not refused for group
             // bits as in the case above; what differs is that it is another folder.
             fs::permissions(holder, fs::perms(0700), fs::perm_options::replace);
         },
         "partial: Source holding directory was replaced"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made for every case, since its digest is taken each time. Declared before the project,
        // it is destroyed after it.
        test::TempDirectory shm("/dev/shm");
        EngineProject project(
            c.action, c.otherFileSystem ? std::optional<fs::path>(shm / "Selected") : std::nullopt);
        const auto operation = project.decideSelected();
        if (c.interruptAt != nullptr) {
            EngineRun first(project.repository);
            // Throwing from the callback ends the run at that boundary. The assertion below also
            // proves that the boundary was reached: a misspelled name would let the run go on to
            // its end.
            first.onBoundary = [&](const FileOperationBoundary& point) {
                if (describe(point) == c.interruptAt) {
                    throw FileOperationInterruption();
                }
            };
            ASSERT_EQ(first.executeOutcome(operation.id()), "interrupted");
        }
        c.setup(project, operation);
        // Taken after setup, so the digests include the disturbance. What is proven is that the
        // second run changes nothing, not that the folders equal their first state.
        const auto disk = test::treeDigest(project.disk.path() / "Shoot");
        const auto out = test::treeDigest(project.disk.path() / "Out");
        const auto other = test::treeDigest(shm.path());

        EngineRun run(project.repository);
        const auto record = run.execute(operation.id());
        EXPECT_EQ(outcomeOf(record), c.expected);
        // The returned record, the stored one and the last one notified must agree, so no observer
        // sees another outcome.
        EXPECT_EQ(project.record(operation.id()), record);
        EXPECT_EQ(run.notified().back(), record);
        EXPECT_EQ(test::treeDigest(project.disk.path() / "Shoot"), disk);
        EXPECT_EQ(test::treeDigest(project.disk.path() / "Out"), out);
        EXPECT_EQ(test::treeDigest(shm.path()), other);
    }
}

TEST(FileOperationEngineRefusal, PlanWithIssuesIsRefusedWithItsIssues) {
    EngineProject project(SelectedAction::move, std::nullopt, 4096,
                          {{"Day1/DSC01234.jpeg", "a second JPEG of the same photo"}});
    const auto operation = project.decideSelected();
    // Without an issue in the plan the expected text would shrink to "blocked: " and the test
    // would not show what it is for.
    ASSERT_FALSE(operation.plan.issues.empty());
    const auto before = test::treeDigest(project.disk.path() / "Shoot");

    EngineRun run(project.repository);
    const auto record = run.execute(operation.id());
    std::string issues;
    for (const auto& issue : operation.plan.issues) {
        // The separator goes before every issue but the first: "a" and "b" become "a; b".
        issues += (issues.empty() ? "" : "; ") + issue;
    }
    EXPECT_EQ(outcomeOf(record), "blocked: " + issues);
    EXPECT_EQ(test::treeDigest(project.disk.path() / "Shoot"), before);
    // The refusal comes before even the output folder is created.
    EXPECT_FALSE(fs::exists(project.output));
}

// A source of a move is removed only while its own output is proven at that
// moment (each output read once there, not every output of the group before
// every removal): an output edited (same size and times) before its
// source's removal keeps that source, while the sources before it, whose
// outputs prove, go.
TEST(FileOperationEngineRefusal, OutputEditedBeforeASourceRemovalKeepsThatSource) {
    test::TempDirectory shm("/dev/shm");
    EngineProject project(SelectedAction::move, shm / "Selected");
    std::vector<std::string> digests;
    // Read before the run, because the sources are expected to be gone afterwards. The index is
    // shared with groupFiles, the checkpoints and the boundary numbers.
    for (const auto& file : groupFiles) {
        digests.push_back(test::fileDigest(project.source / file));
    }
    const auto operation = project.decideSelected();

    EngineRun run(project.repository);
    run.onBoundary = [&](const FileOperationBoundary& point) {
        // Source 0 is already gone and source 1 is next, yet output 2 is the one edited. Source 1
        // must still go, as its own output is intact; the run then stops at source 2.
        if (describe(point) == "beforeSourceRemoval(1)") {
            overwriteKeepingTimes(project.output / groupFiles[2]);
        }
    };
    const auto record = run.execute(operation.id());
    EXPECT_EQ(outcomeOf(record), "partial: Committed output was modified; preserving it");
    EXPECT_EQ(record.checkpoints[0].phase, FileMemberPhase::sourceRemoved);
    EXPECT_EQ(record.checkpoints[1].phase, FileMemberPhase::sourceRemoved);
    // The checkpoint stays at sourceHeld although the file itself is back under its own name, as
    // checked below.
    EXPECT_EQ(record.checkpoints[2].phase, FileMemberPhase::sourceHeld);
    EXPECT_FALSE(fs::exists(project.source / groupFiles[0]));
    EXPECT_FALSE(fs::exists(project.source / groupFiles[1]));
    EXPECT_EQ(test::fileDigest(project.output / groupFiles[1]), digests[1]);
    // Held for a removal that can no longer be proven: back under its name,
    // never left only in the program's hidden holder.
    EXPECT_FALSE(fs::exists(holderOf(project, operation, 2) / "held"));
    EXPECT_EQ(test::fileDigest(project.source / groupFiles[2]), digests[2]);

    // Running it again changes nothing while the output stays edited.
    const auto before = test::treeDigest(project.source);
    // A new run with no boundary callback, so it has only the repository and the disk to go by.
    EXPECT_EQ(outcomeOf(EngineRun(project.repository).execute(operation.id())),
              "partial: Committed output was modified; preserving it");
    EXPECT_EQ(test::treeDigest(project.source), before);
}

// A journal row edited by hand so that it no longer passes the record rules
// cannot be loaded: execute() reports it and touches nothing.
TEST(FileOperationEngineRefusal, HandEditedJournalRowIsRefusedBeforeAnythingRuns) {
    EngineProject project(SelectedAction::move);
    const auto operation = project.decideSelected();
    // Drops the leading slash of each staging path, so "/a/b" becomes "a/b": the JSON still
    // parses, but the path is no longer absolute. The casts let replace() work on text and store a
    // blob again. Using sqlite3 directly goes around the repository's own code.
    const auto result = test::runCommand(
        {"sqlite3", project.repository->databasePath(),
         "UPDATE file_operations SET payload=CAST(replace(CAST(payload AS TEXT),"
         "'\"stagingPath\":\"/','\"stagingPath\":\"') AS BLOB) WHERE operation_id='" +
             operation.id().description() + "'"});
    ASSERT_EQ(result.exitCode, 0);
    const auto before = test::treeDigest(project.disk.path() / "Shoot");

    EngineRun run(project.repository);
    const std::string outcome = run.executeOutcome(operation.id());
    EXPECT_NE(outcome, "ok");
    // rfind() from position 0 can match only at the start, so this is a prefix test; either kind
    // of error is accepted.
    EXPECT_EQ(outcome.rfind("invalid: ", 0) == 0 || outcome.rfind("storage: ", 0) == 0, true)
        << outcome;
    EXPECT_EQ(test::treeDigest(project.disk.path() / "Shoot"), before);
    EXPECT_FALSE(fs::exists(project.output));
    // No record could be loaded, so there is none to announce.
    EXPECT_TRUE(run.notified().empty());
}

} // namespace
} // namespace zorvik
