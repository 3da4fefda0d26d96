// Copies and moves of one RAW+JPEG+XMP group on real folders with a real
// project database: what ends on disk, in the member rows and in the journal.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

// What the coreutils tool says, so the engine's digest is checked against an
// implementation other than its own.
std::string sha256sumOf(const fs::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    // The pipe is closed by pclose on every return; a null pipe is never passed to it.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[65] = {};
    // The tool prints 64 hex digits before the file name, so the first 64 bytes are the whole
    // digest; a shorter read means it gave no answer.
    if (!pipe || std::fread(buffer, 1, 64, pipe.get()) != 64) {
        return "sha256sum failed";
    }
    return std::string(buffer, 64);
}

// What an output must inherit from its source.
struct SourceFacts {
    std::string digest;
    unsigned mode;
    std::int64_t modified;
};

// Call this before execute(): after a move the sources can no longer be read at their old paths.
std::map<std::string, SourceFacts> sourceFacts(const EngineProject& project) {
    std::map<std::string, SourceFacts> facts;
    for (const auto& file : groupFiles) {
        const fs::path path = project.source / file;
        facts[file] = {sha256sumOf(path), test::modeOf(path), test::modifiedNanoseconds(path)};
    }
    return facts;
}

// Outputs equal the sources' bytes (by sha256sum), keep their permission bits
// and modification times, and nothing else is left in the output folder.
void expectOutputs(const EngineProject& project, const std::map<std::string, SourceFacts>& facts) {
    std::vector<std::string> names;
    for (const auto& file : groupFiles) {
        const fs::path output = project.output / file;
        SCOPED_TRACE(output.string());
        // Stops this helper at the first output that is not there, since the checks below read the
        // file; the calling test goes on.
        ASSERT_TRUE(fs::is_regular_file(output));
        EXPECT_EQ(sha256sumOf(output), facts.at(file).digest);
        EXPECT_EQ(test::modeOf(output), facts.at(file).mode);
        EXPECT_EQ(test::modifiedNanoseconds(output), facts.at(file).modified);
        names.push_back(fs::path(file).filename().string());
    }
    // Comparing the whole listing also catches a staging file left behind. It needs groupFiles in
    // the order in which folderEntries lists them.
    EXPECT_EQ(test::folderEntries(project.output / "Day1"), names);
}

// Every stored revision follows the previous one without a gap, and each
// notification carried a stored revision.
void expectJournal(const EngineProject& project, const EngineRun& run, const OperationID& id) {
    const auto history = project.history(id);
    ASSERT_FALSE(history.empty());
    for (std::size_t i = 0; i < history.size(); ++i) {
        // Revisions count from 0, so the entry at index i must carry revision i; a lost or
        // repeated write shifts all that follow.
        EXPECT_EQ(history[i].revision, static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(history.back().state, FileOperationState::completed);
    const auto notified = run.notified();
    ASSERT_FALSE(notified.empty());
    // The last thing an observer hears must be the final stored record, or it would go on showing
    // an unfinished operation.
    EXPECT_EQ(notified.back(), history.back());
    for (const auto& record : notified) {
        // The revision serves as the index into the history. Not every stored revision has to be
        // announced, but an announced one must equal the stored record in full.
        EXPECT_EQ(record, history.at(static_cast<std::size_t>(record.revision)));
    }
}

// Looks up by the original relative path, which still identifies the member after a move has
// changed its current path. The result points into `group`, which must outlive it.
const PhotoAssetMember& memberAt(const PhotoAssetGroup& group, const std::string& relative) {
    for (const auto& member : group.members) {
        if (member.originalRelativePath == relative) {
            return member;
        }
    }
    // Throwing ends the test with a failure, as there is no member to refer to.
    throw std::runtime_error("no member " + relative);
}

TEST(FileOperationEngine, CopyWritesProvenOutputsAndKeepsTheSources) {
    EngineProject project(SelectedAction::copy);
    const auto facts = sourceFacts(project);
    // Covers the source folder as a tree, so a file added there by the copy would show as well as
    // a changed one.
    const auto sourcesBefore = test::treeDigest(project.source);
    const auto operation = project.decideSelected();
    ASSERT_EQ(operation.state, FileOperationState::queued);

    EngineRun run(project.repository);
    const auto record = run.execute(operation.id());

    EXPECT_EQ(record.state, FileOperationState::completed);
    EXPECT_EQ(record.error, std::nullopt);
    EXPECT_EQ(record.transferUsesCopy, true);
    expectOutputs(project, facts);
    EXPECT_EQ(test::treeDigest(project.source), sourcesBefore);
    expectJournal(project, run, operation.id());
    // A copy stops after its commits: no source removal may appear. Each member is committed
    // before the next one reaches its own commit.
    EXPECT_EQ(run.boundaries(),
              (std::vector<std::string>{"beforeCommit(0)", "afterCommit(0)", "beforeCommit(1)",
                                        "afterCommit(1)", "beforeCommit(2)", "afterCommit(2)"}));

    const auto group = project.group();
    for (const auto& file : groupFiles) {
        const auto& member = memberAt(group, file);
        EXPECT_EQ(member.currentPath, (project.source / file).string());
        EXPECT_EQ(member.outputPath, (project.output / file).string());
        EXPECT_EQ(member.availability, AssetAvailability::present);
    }
    // Each checkpoint holds the proof of the source it copied and of its output.
    for (std::size_t i = 0; i < record.checkpoints.size(); ++i) {
        const auto& checkpoint = record.checkpoints[i];
        EXPECT_EQ(checkpoint.phase, FileMemberPhase::completed);
        EXPECT_EQ(checkpoint.sourceSHA256, checkpoint.destinationSHA256);
        // Equal versions mean that the staged file itself became the output, not a second copy
        // written after it was proven.
        EXPECT_EQ(checkpoint.stagingVersion, checkpoint.destinationVersion);
    }
    // A second execute of the completed record changes nothing.
    EXPECT_EQ(run.execute(operation.id()), record);
    // With revisions from 0, a last revision r means r + 1 stored entries; a write by the second
    // execute would make it r + 2.
    EXPECT_EQ(project.history(operation.id()).size(),
              static_cast<std::size_t>(record.revision + 1));
}

TEST(FileOperationEngine, MoveWithinOneFileSystemRenamesTheSources) {
    EngineProject project(SelectedAction::move);
    const auto facts = sourceFacts(project);
    // Noted before the move, because the inode tells the two ways apart: a rename keeps it, a copy
    // gets a new file.
    std::map<std::string, std::uint64_t> inodes;
    for (const auto& file : groupFiles) {
        inodes[file] = fs::status(project.source / file).type() == fs::file_type::regular
                           ? test::versionInode(project.source / file)
                           : 0;
    }
    const auto operation = project.decideSelected();

    EngineRun run(project.repository);
    const auto record = run.execute(operation.id());

    EXPECT_EQ(record.state, FileOperationState::completed);
    EXPECT_EQ(record.transferUsesCopy, false);
    expectOutputs(project, facts);
    expectJournal(project, run, operation.id());
    // Renamed, not copied: the same files, and nothing left behind (no
    // holding folder: a rename leaves no source to remove).
    EXPECT_EQ(test::folderEntries(project.source / "Day1"), std::vector<std::string>{});
    const auto group = project.group();
    for (const auto& file : groupFiles) {
        EXPECT_EQ(test::versionInode(project.output / file), inodes[file]);
        const auto& member = memberAt(group, file);
        // Unlike after a copy, the current path follows the file to the output, so both paths are
        // the same.
        EXPECT_EQ(member.currentPath, (project.output / file).string());
        EXPECT_EQ(member.outputPath, (project.output / file).string());
        EXPECT_EQ(member.availability, AssetAvailability::relocated);
    }
}

TEST(FileOperationEngine, MoveAcrossFileSystemsCopiesThenRemovesHeldSources) {
    // /dev/shm is normally a tmpfs of its own, and a rename cannot cross file systems, so the
    // engine has to copy.
    test::TempDirectory shm("/dev/shm");
    EngineProject project(SelectedAction::move, shm / "Selected");
    const auto facts = sourceFacts(project);
    const auto operation = project.decideSelected();

    EngineRun run(project.repository);
    // Before each removal every output is still in place and proven.
    run.onBoundary = [&](const FileOperationBoundary& point) {
        if (point.kind == FileOperationBoundary::Kind::beforeSourceRemoval) {
            const auto index = static_cast<std::size_t>(point.memberIndex);
            // The holding folder's name comes from the operation and member ids, so each member
            // has its own and the file inside can simply be called "held".
            EXPECT_TRUE(fs::exists(project.source / "Day1" /
                                   VerifiedFileIO::holdingName(
                                       operation.id(), operation.plan.members[index].memberID) /
                                   "held"));
            // The source has left its original name by now: what is about to be removed is the
            // parked file, not whatever may appear at the old path.
            EXPECT_FALSE(fs::exists(project.source / groupFiles[index]));
        }
    };
    const auto record = run.execute(operation.id());

    EXPECT_EQ(record.state, FileOperationState::completed);
    EXPECT_EQ(record.transferUsesCopy, true);
    expectOutputs(project, facts);
    expectJournal(project, run, operation.id());
    // All three commits come before the first removal, so a failure while copying would still find
    // every source in place.
    EXPECT_EQ(run.boundaries(),
              (std::vector<std::string>{"beforeCommit(0)", "afterCommit(0)", "beforeCommit(1)",
                                        "afterCommit(1)", "beforeCommit(2)", "afterCommit(2)",
                                        "beforeSourceRemoval(0)", "afterSourceRemoval(0)",
                                        "beforeSourceRemoval(1)", "afterSourceRemoval(1)",
                                        "beforeSourceRemoval(2)", "afterSourceRemoval(2)"}));

    // The sources are gone, and so are their private holding folders once
    // empty.
    EXPECT_EQ(test::folderEntries(project.source / "Day1"), std::vector<std::string>{});
    const auto group = project.group();
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
        const auto& member = memberAt(group, groupFiles[i]);
        EXPECT_EQ(member.currentPath, (project.output / groupFiles[i]).string());
        EXPECT_EQ(member.availability, AssetAvailability::relocated);
        // The output is a new file with its own version. The row has to take that version over, or
        // the next decision about this member would be compared with a file that is gone.
        EXPECT_EQ(member.sourceVersion, record.checkpoints[i].destinationVersion);
    }
}

} // namespace
} // namespace zorvik

namespace zorvik {
namespace {

// Runs every job it is given on `target`, noting which thread ran it.
class RecordingExecutor final : public Executor {
public:
    explicit RecordingExecutor(Executor& target) : target_(target) {}
    // Wraps the job so that the thread is noted where the job runs, not where it was posted. The
    // wrapper refers to this object, which therefore has to outlive every posted job.
    void post(Job job) override {
        target_.post([this, job = std::move(job)]() mutable {
            {
                // Held only for the insert: under this lock a job that asked for threadCount()
                // would block on itself.
                std::lock_guard lock(mutex_);
                threads_.insert(std::this_thread::get_id());
            }
            job();
        });
    }
    // Counts distinct threads, not jobs; 0 means that nothing ran here.
    std::size_t threadCount() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    // Not owned; the pool behind it must live longer.
    Executor& target_;
    mutable std::mutex mutex_;
    std::set<std::thread::id> threads_;
};

// A crash harness traces one process whose every strand and blocking body
// shares a single worker thread; the whole move must run there without
// waiting on itself.
TEST(FileOperationEngine, MoveRunsEntirelyOnOneWorkerThread) {
    test::TempDirectory shm("/dev/shm");
    EngineProject project(SelectedAction::move, shm / "Selected");
    const auto operation = project.decideSelected();
    const std::string folder = (project.disk / "Project").string();
    // The fixture's repository is released first, so that the project is open only through the
    // executors under test.
    project.repository.reset();

    // Both lanes share this one worker. If a strand blocked it while waiting for a blocking body,
    // that body could never start and the test would hang.
    ThreadPool pool(1, "engine-one");
    RecordingExecutor strands(pool.lane(Lane::userInitiated));
    RecordingExecutor blocking(pool.lane(Lane::utility));
    auto repository = syncWait(ProjectRepository::open(blocking, folder));
    {
        BoundedTaskScheduler scheduler(strands, 4, 64);
        FileOperationCoordinator coordinator(repository, scheduler, strands, blocking, {},
                                             std::make_shared<FreedesktopSystemTrashAccess>(), {});
        // The test's main thread does the waiting, which leaves the worker free to run every step.
        const auto record = syncWait(strands, coordinator.execute(operation.id()));
        EXPECT_EQ(record.state, FileOperationState::completed);
        EXPECT_EQ(record.transferUsesCopy, true);
    }
    repository.reset();
    // Exactly 1 checks two things: no job ran on a second thread, and the executor was really
    // used, since an idle one would report 0.
    EXPECT_EQ(strands.threadCount(), 1u);
    EXPECT_EQ(blocking.threadCount(), 1u);
    for (const auto& file : groupFiles) {
        EXPECT_TRUE(fs::is_regular_file(project.output / file));
        EXPECT_FALSE(fs::exists(project.source / file));
    }
}

} // namespace
} // namespace zorvik

namespace zorvik {
namespace {

TEST(FileOperationEngine, EmptyFileIsCopiedAsAnEmptyProvenOutput) {
    // The fixture gets one extra file without content, which forms a group of its own and is
    // therefore looked up by key instead of through decideSelected().
    EngineProject project(SelectedAction::copy, std::nullopt, 4096, {{"Day1/EMPTY01.JPG", ""}});
    const auto group = test::groupWithKey(*project.repository, "Day1/EMPTY01");
    const auto operation =
        syncWait(project.repository->decideAndEnqueue(group.id, GroupDecision::selected)).operation;

    EngineRun run(project.repository);
    const auto record = run.execute(operation.id());
    EXPECT_EQ(record.state, FileOperationState::completed);
    EXPECT_EQ(fs::file_size(project.output / "Day1/EMPTY01.JPG"), 0u);
    // The SHA-256 of empty input: a file with no bytes to read still gets a real digest as its
    // proof, not a blank field.
    EXPECT_EQ(record.checkpoints.at(0).destinationSHA256,
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
} // namespace zorvik
