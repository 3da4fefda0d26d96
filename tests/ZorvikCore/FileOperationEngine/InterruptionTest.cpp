// Runs that stop part-way (cancellation, an interrupting boundary hook, what
// a crash leaves on disk) and the runs that resume them; decisions held back
// while an earlier one is unfinished.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/FileOperationEngine/ReadGate.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

fs::path stagingPath(const FileOperationRecord& record, std::size_t index) {
    return record.plan.members.at(index).stagingPath.value();
}

TEST(FileOperationEngineInterruption, CancelledCopyPausesAndTheNextRunContinuesItsPrefix) {
    constexpr std::size_t rawSize = 8u << 20;
    EngineProject project(SelectedAction::copy, std::nullopt, rawSize);
    const auto operation = project.decideSelected();
    const fs::path staging = stagingPath(operation, 0);
    const fs::path source = project.source / groupFiles[0];
    const auto sourceDigest = test::fileDigest(source);

    EngineRun run(project.repository);
    SharedTask<FileOperationRecord> task;
    std::atomic<bool> started{false};
    std::atomic<bool> copying{false};
    std::atomic<int> copyReads{0};
    // The copy of member 0 starts right after its staging checkpoint; the
    // task is cancelled while its third chunk is being read, so two chunks
    // and that one are in the staging file when the copy notices.
    run.onCheckpoint = [&](const FileOperationRecord& record) {
        if (record.checkpoints[0].phase == FileMemberPhase::staging) {
            copying = true;
        }
    };
    test::ReadGate gate(source, [&](int) {
        if (copying && ++copyReads == 3) {
            while (!started) {
                std::this_thread::yield();
            }
            task.cancel();
        }
    });
    if (!gate.unavailable().empty()) {
        GTEST_SKIP() << gate.unavailable();
    }
    task = run.start(operation.id());
    started = true;
    task.blockingWait();
    EXPECT_THROW(task.get(), CancellationError);

    const auto paused = project.record(operation.id());
    EXPECT_EQ(paused.state, FileOperationState::paused);
    EXPECT_EQ(paused.checkpoints[0].phase, FileMemberPhase::staging);
    EXPECT_EQ(fs::file_size(staging), 3u * VerifiedFileIO::chunkSize);
    EXPECT_FALSE(fs::exists(project.output / groupFiles[0]));
    EXPECT_EQ(run.notified().back(), paused);

    // The next run compares the bytes already written and appends the rest
    // to the same staging file, which becomes the output.
    EngineRun next(project.repository);
    const auto completed = next.execute(operation.id());
    EXPECT_EQ(completed.state, FileOperationState::completed);
    EXPECT_EQ(test::fileDigest(project.output / groupFiles[0]), sourceDigest);
    EXPECT_EQ(completed.checkpoints[0].destinationVersion->resourceID,
              paused.checkpoints[0].stagingVersion->resourceID);
    EXPECT_FALSE(fs::exists(staging));
}

TEST(FileOperationEngineInterruption, InterruptionLeavesTheRecordRunningAndTheNextRunCompletesIt) {
    test::TempDirectory shm("/dev/shm");
    struct Case {
        const char* point;
        // Boundaries the resumed run passes.
        std::vector<std::string> resumed;
    };
    const std::vector<Case> cases{
        // Nothing moved yet: the resumed run commits member 1 with its hooks.
        {"beforeCommit(1)",
         {"beforeCommit(1)", "afterCommit(1)", "beforeCommit(2)", "afterCommit(2)",
          "beforeSourceRemoval(0)", "afterSourceRemoval(0)", "beforeSourceRemoval(1)",
          "afterSourceRemoval(1)", "beforeSourceRemoval(2)", "afterSourceRemoval(2)"}},
        // Output 1 in place but not checkpointed: proven and settled, no hooks.
        {"afterCommit(1)",
         {"beforeCommit(2)", "afterCommit(2)", "beforeSourceRemoval(0)", "afterSourceRemoval(0)",
          "beforeSourceRemoval(1)", "afterSourceRemoval(1)", "beforeSourceRemoval(2)",
          "afterSourceRemoval(2)"}},
        // Source 1 held: not held again, removed after the outputs' proofs.
        {"beforeSourceRemoval(1)",
         {"beforeSourceRemoval(1)", "afterSourceRemoval(1)", "beforeSourceRemoval(2)",
          "afterSourceRemoval(2)"}},
        // Source 1 removed but not checkpointed: nothing left to remove.
        {"afterSourceRemoval(1)",
         {"beforeSourceRemoval(1)", "afterSourceRemoval(1)", "beforeSourceRemoval(2)",
          "afterSourceRemoval(2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        EngineProject project(SelectedAction::move, shm / c.point);
        std::map<std::string, std::string> digests;
        for (const auto& file : groupFiles) {
            digests[file] = test::fileDigest(project.source / file);
        }
        const auto operation = project.decideSelected();
        {
            EngineRun run(project.repository);
            run.onBoundary = [&](const FileOperationBoundary& point) {
                if (describe(point) == c.point) {
                    throw FileOperationInterruption();
                }
            };
            EXPECT_EQ(run.executeOutcome(operation.id()), "interrupted");
            const auto stored = project.record(operation.id());
            EXPECT_EQ(stored.state, FileOperationState::running);
            EXPECT_EQ(run.notified().back(), stored);
        }
        EngineRun next(project.repository);
        const auto record = next.execute(operation.id());
        EXPECT_EQ(record.state, FileOperationState::completed);
        EXPECT_EQ(next.boundaries(), c.resumed);
        for (const auto& file : groupFiles) {
            EXPECT_EQ(test::fileDigest(project.output / file), digests[file]);
            EXPECT_FALSE(fs::exists(project.source / file));
        }
        const auto history = project.history(operation.id());
        for (std::size_t i = 0; i < history.size(); ++i) {
            EXPECT_EQ(history[i].revision, static_cast<std::int64_t>(i));
        }
    }
}

// What a crash between an exclusive creation and the checkpoint recording it
// leaves: the object under its exact name, empty and private. It is adopted;
// anything else under that name is refused and left alone.
TEST(FileOperationEngineInterruption, CrashLeftoversAreAdoptedOnlyWhenExactlyAsCreated) {
    struct Case {
        const char* name;
        std::string contents;
        unsigned mode;
        std::string outcome;
    };
    const std::vector<Case> stagingCases{
        {"empty private staging file", "", 0600, "completed"},
        {"staging file with bytes", "x", 0600,
         "blocked: Unowned temporary file occupies the saved path"},
        {"staging file readable by others", "", 0644,
         "blocked: Unowned temporary file occupies the saved path"},
    };
    for (const auto& c : stagingCases) {
        SCOPED_TRACE(c.name);
        EngineProject project(SelectedAction::copy);
        const auto operation = project.decideSelected();
        const fs::path staging = stagingPath(operation, 1);
        fs::create_directories(staging.parent_path());
        project.disk.write(staging.lexically_relative(project.disk.path()).string(), c.contents);
        fs::permissions(staging, fs::perms(c.mode), fs::perm_options::replace);
        const auto before = test::treeDigest(project.disk / "Out");

        EngineRun run(project.repository);
        const auto record = run.execute(operation.id());
        const std::string outcome =
            record.state == FileOperationState::completed
                ? "completed"
                : std::string(rawValue(record.state)) + ": " + record.error.value_or("");
        EXPECT_EQ(outcome, c.outcome);
        if (record.state == FileOperationState::completed) {
            EXPECT_EQ(test::fileDigest(project.output / groupFiles[1]),
                      test::fileDigest(project.source / groupFiles[1]));
            EXPECT_FALSE(fs::exists(staging));
        } else {
            EXPECT_EQ(test::treeDigest(project.disk / "Out"), before);
        }
    }

    test::TempDirectory shm("/dev/shm");
    const std::vector<Case> holderCases{
        {"empty private holder", "", 0700, "completed"},
        {"holder with an entry", "x", 0700,
         "partial: Create exclusive source holding directory: File exists [17]"},
        {"holder open to the group", "", 0750,
         "partial: Create exclusive source holding directory: File exists [17]"},
    };
    for (const auto& c : holderCases) {
        SCOPED_TRACE(c.name);
        EngineProject project(SelectedAction::move, shm / c.name);
        const auto operation = project.decideSelected();
        const fs::path holder =
            project.source / "Day1" /
            VerifiedFileIO::holdingName(operation.id(), operation.plan.members[0].memberID);
        fs::create_directory(holder);
        if (!c.contents.empty()) {
            project.disk.write(holder.lexically_relative(project.disk.path()).string() + "/other",
                               c.contents);
        }
        fs::permissions(holder, fs::perms(c.mode), fs::perm_options::replace);
        const auto sourceBefore = test::treeDigest(project.source);

        EngineRun run(project.repository);
        // The folder that holds the source before its removal.
        struct stat holding {};
        run.onBoundary = [&](const FileOperationBoundary& at) {
            if (describe(at) == "beforeSourceRemoval(0)") {
                ::lstat(holder.c_str(), &holding);
            }
        };
        const auto record = run.execute(operation.id());
        const std::string outcome =
            record.state == FileOperationState::completed
                ? "completed"
                : std::string(rawValue(record.state)) + ": " + record.error.value_or("");
        EXPECT_EQ(outcome, c.outcome);
        if (record.state == FileOperationState::completed) {
            // The folder already there is the one recorded, and it goes
            // once empty.
            EXPECT_FALSE(fs::exists(holder));
            EXPECT_EQ(record.checkpoints[0].sourceHoldingDirectoryID,
                      numberText::integer(static_cast<std::uint64_t>(holding.st_dev)) + ":" +
                          numberText::integer(static_cast<std::uint64_t>(holding.st_ino)));
            EXPECT_FALSE(fs::exists(project.source / groupFiles[0]));
        } else {
            // The outputs were committed; no source was held or removed.
            EXPECT_EQ(test::treeDigest(project.source), sourceBefore);
        }
    }
}

TEST(FileOperationEngineInterruption, LaterDecisionWaitsForAnEarlierOneWithFileProgress) {
    EngineProject project(SelectedAction::copy);
    const auto first = project.decideSelected();
    {
        EngineRun run(project.repository);
        run.onBoundary = [](const FileOperationBoundary& point) {
            if (describe(point) == "afterCommit(0)") {
                throw FileOperationInterruption();
            }
        };
        ASSERT_EQ(run.executeOutcome(first.id()), "interrupted");
    }
    // New rules, then the same decision again: a second operation of the
    // group, for a later decision revision.
    auto rules = syncWait(project.repository->rules());
    rules.selectedDestination = (project.disk / "Out/Second").string();
    rules.selectedOutputReference.reset();
    syncWait(project.repository->updateRules(rules));
    const auto second = project.decideSelected();
    ASSERT_NE(second.id(), first.id());
    ASSERT_GT(second.plan.decisionRevision, first.plan.decisionRevision);

    EngineRun run(project.repository);
    const auto held = run.execute(second.id());
    EXPECT_EQ(held.state, FileOperationState::blocked);
    EXPECT_EQ(held.error, "An earlier operation requires recovery before this decision");
    EXPECT_FALSE(fs::exists(project.disk / "Out/Second"));

    EXPECT_EQ(run.execute(first.id()).state, FileOperationState::completed);
    const auto done = run.execute(second.id());
    EXPECT_EQ(done.state, FileOperationState::completed);
    for (const auto& file : groupFiles) {
        EXPECT_EQ(test::fileDigest(project.disk / "Out/Second" / file),
                  test::fileDigest(project.source / file));
    }
}

} // namespace
} // namespace zorvik

namespace zorvik {
namespace {

// Holds the process-wide file-operation key until released, so an execute()
// started meanwhile waits in the scheduler's queue.
class MutationBlocker {
public:
    explicit MutationBlocker(BoundedTaskScheduler& scheduler) : scheduler_(scheduler) {
        auto hold = [this]() -> Task<void> {
            co_await runBlocking(thread_.lane(Lane::utility), [this] { released_.wait(); });
        };
        const RequestContext context{.projectID = ProjectID::random(),
                                     .tabID = std::nullopt,
                                     .taskID = TaskID::random(),
                                     .requestID = RequestID::random(),
                                     .generation = 0,
                                     .sourceVersion = std::nullopt};
        holding_ = spawn(thread_.lane(Lane::userInitiated),
                         scheduler_.run(context, "file-operation-mutation",
                                        WorkPriority::foreground, std::move(hold)));
        waitFor([](const SchedulerSnapshot& s) { return s.active.size() == 1; });
    }
    ~MutationBlocker() { release(); }

    void waitFor(const std::function<bool(const SchedulerSnapshot&)>& condition) {
        while (!condition(syncWait(scheduler_.snapshot()))) {
            std::this_thread::yield();
        }
    }
    void release() {
        if (!done_) {
            done_ = true;
            promise_.set_value();
            holding_.blockingWait();
        }
    }

private:
    BoundedTaskScheduler& scheduler_;
    ThreadPool thread_{1, "blocker"};
    std::promise<void> promise_;
    std::shared_future<void> released_ = promise_.get_future().share();
    bool done_ = false;
    SharedTask<void> holding_;
};

TEST(FileOperationEngineInterruption, AdmissionWaitsCancelsAndRecapturesChangedFolders) {
    // Cancelled while waiting for admission: nothing is written.
    {
        EngineProject project(SelectedAction::copy);
        const auto operation = project.decideSelected();
        EngineRun run(project.repository);
        MutationBlocker blocker(run.scheduler());
        auto task = run.start(operation.id());
        blocker.waitFor([](const SchedulerSnapshot& s) { return s.waiting.size() == 1; });
        task.cancel();
        task.blockingWait();
        EXPECT_THROW(task.get(), CancellationError);
        EXPECT_EQ(project.record(operation.id()), operation);
        EXPECT_TRUE(run.notified().empty());
    }
    // The output's anchor replaced while waiting: the trees captured before
    // admission no longer hold, so they are captured again and the driver
    // then runs, binding the folder made again at the anchor's path (the
    // user deleted it and made it again: it is taken as the output's).
    {
        test::TempDirectory disk;
        const auto out = disk.makeDirectory("Anchor");
        EngineProject project(SelectedAction::copy, out / "Selected");
        const auto operation = project.decideSelected();
        EngineRun run(project.repository);
        MutationBlocker blocker(run.scheduler());
        auto task = run.start(operation.id());
        blocker.waitFor([](const SchedulerSnapshot& s) { return s.waiting.size() == 1; });
        fs::remove(out);
        fs::create_directory(out);
        blocker.release();
        task.blockingWait();
        const auto record = task.get();
        EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{"Selected"});
    }
}

} // namespace
} // namespace zorvik
