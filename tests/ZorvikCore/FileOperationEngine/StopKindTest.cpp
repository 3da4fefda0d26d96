// The kind a stopped record carries, as the engine saw the stop: a member's
// file moved out, the source folder taken away, or the file edited, at each
// step of a copy and a move, and an original an undo already put back taken
// away again before the undo ended. A file or folder put back unchanged lets
// the next run finish; an edited file stops it again as changed.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

enum class Taking { fileMovedOut, folderMovedOut, fileEdited };

// The steps where something may be taken away: the first checkpoint that
// shows them (the run's start, the source facts, the staging file), and the
// commit of the first member.
enum class Step { running, sourceFacts, staging, commit };

bool reached(Step step, const FileOperationRecord& record) {
    const FileMemberCheckpoint& first = record.checkpoints.front();
    switch (step) {
    case Step::running:
        return record.state == FileOperationState::running && !first.sourceDirectory;
    case Step::sourceFacts:
        return first.sourceDirectory.has_value() && first.phase == FileMemberPhase::pending;
    case Step::staging:
        return first.phase == FileMemberPhase::staging;
    case Step::commit:
        return false;
    }
    return false;
}

TEST(FileOperationStopKinds, EachStepStoppedByAFileAwayOrEditedSaysWhichAndBackUnchangedItEnds) {
    struct Case {
        const char* name;
        SelectedAction action;
        Step step;
        Taking taking;
        FileOperationStopKind kind;
    };
    const Case cases[] = {
        {"copy, file moved out at the start", SelectedAction::copy, Step::running,
         Taking::fileMovedOut, FileOperationStopKind::sourceFileAway},
        {"copy, file moved out after its facts", SelectedAction::copy, Step::sourceFacts,
         Taking::fileMovedOut, FileOperationStopKind::sourceFileAway},
        {"copy, file moved out with its staging made", SelectedAction::copy, Step::staging,
         Taking::fileMovedOut, FileOperationStopKind::sourceFileAway},
        {"copy, folder moved out after the facts", SelectedAction::copy, Step::sourceFacts,
         Taking::folderMovedOut, FileOperationStopKind::sourceFolderAway},
        {"copy, file edited with its staging made", SelectedAction::copy, Step::staging,
         Taking::fileEdited, FileOperationStopKind::sourceChanged},
        {"move, file moved out at the start", SelectedAction::move, Step::running,
         Taking::fileMovedOut, FileOperationStopKind::sourceFileAway},
        {"move, file moved out at its commit", SelectedAction::move, Step::commit,
         Taking::fileMovedOut, FileOperationStopKind::sourceFileAway},
        {"move, folder moved out at its commit", SelectedAction::move, Step::commit,
         Taking::folderMovedOut, FileOperationStopKind::sourceFolderAway},
        {"move, file edited at its commit", SelectedAction::move, Step::commit, Taking::fileEdited,
         FileOperationStopKind::sourceChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineProject project(c.action);
        const FileOperationRecord operation = project.decideSelected();
        const fs::path file = project.source / groupFiles[0];
        const std::string digest = test::fileDigest(file);
        const fs::path taken = c.taking == Taking::folderMovedOut ? project.source : file;
        const fs::path away = test::awayPlaceFor(project.disk, taken);
        std::atomic<bool> took{false};
        const auto take = [&] {
            if (took.exchange(true)) {
                return;
            }
            if (c.taking == Taking::fileEdited) {
                std::ofstream(file, std::ios::binary | std::ios::app) << "edited";
            } else {
                fs::rename(taken, away);
            }
        };

        EngineRun run(project.repository);
        run.onCheckpoint = [&](const FileOperationRecord& record) {
            if (reached(c.step, record)) {
                take();
            }
        };
        run.onBoundary = [&](const FileOperationBoundary& point) {
            if (c.step == Step::commit && point == FileOperationBoundary::beforeCommit(0)) {
                take();
            }
        };
        const FileOperationRecord stopped = run.execute(operation.id());
        ASSERT_TRUE(took.load());
        ASSERT_TRUE(stopped.state == FileOperationState::blocked ||
                    stopped.state == FileOperationState::partial)
            << rawValue(stopped.state);
        EXPECT_EQ(stopped.stopKind, c.kind) << stopped.error.value_or("");
        EXPECT_EQ(project.record(operation.id()).stopKind, c.kind) << "as journaled";

        if (c.taking == Taking::fileEdited) {
            const FileOperationRecord again = run.execute(operation.id());
            EXPECT_EQ(again.stopKind, FileOperationStopKind::sourceChanged)
                << again.error.value_or("");
            continue;
        }
        fs::rename(away, taken);
        EngineRun again(project.repository);
        const FileOperationRecord ended = again.execute(operation.id());
        EXPECT_EQ(ended.state, FileOperationState::completed) << ended.error.value_or("");
        EXPECT_FALSE(ended.stopKind);
        EXPECT_EQ(test::fileDigest(project.output / groupFiles[0]), digest);
    }
}

// The folder watch stops the queue as it sees the folder gone, often while
// the step the folder's absence failed is being told apart: the stop
// requested meanwhile kept the folder from being checked, and the task
// stopped as of no known kind, to stay until Retry with the folder back.
TEST(FileOperationStopKinds, AFolderAwayIsToldApartThoughTheQueueStopsTheTaskMeanwhile) {
    EngineProject project(SelectedAction::move);
    const FileOperationRecord operation = project.decideSelected();
    const fs::path away = test::awayPlaceFor(project.disk, project.source);

    EngineRun run(project.repository);
    std::promise<SharedTask<FileOperationRecord>> started;
    std::shared_future<SharedTask<FileOperationRecord>> task = started.get_future().share();
    run.onBoundary = [&](const FileOperationBoundary& point) {
        if (point == FileOperationBoundary::beforeCommit(0)) {
            fs::rename(project.source, away);
            task.get().cancel();
            // The failure of the step that meets the folder gone.
            throw ProjectError::storage("Source parent is not writable");
        }
    };
    started.set_value(run.start(operation.id()));
    try {
        (void)task.get().blockingWait();
    } catch (const CancellationError&) {
    }
    ASSERT_TRUE(task.get().stopToken().stop_requested());
    const FileOperationRecord stopped = project.record(operation.id());
    EXPECT_EQ(stopped.stopKind, FileOperationStopKind::sourceFolderAway)
        << rawValue(stopped.state) << ": " << stopped.error.value_or("");
}

// An undo of a move or of a move to the Trash puts the photo's files back
// one by one; a file it put back that is moved out before the undo ends
// stopped the undo as of no known kind ("Restored original disappeared",
// "Restored trash original disappeared"), which nothing ended. It waits for
// that file: once it is back, the next run finishes the undo.
TEST(FileOperationStopKinds, AnUndoWhoseRestoredFileLeftWaitsForItAndEndsOnceItIsBack) {
    struct Case {
        const char* name;
        SelectedAction selected;
        RejectedAction rejected;
        bool reject;
    };
    const Case cases[] = {
        {"undo of a move", SelectedAction::move, RejectedAction::markOnly, false},
        {"undo of a move to the Trash", SelectedAction::copy, RejectedAction::trash, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryHome home;
        EngineProject project(c.selected, {}, 4096, {}, c.rejected);
        const fs::path first = project.source / groupFiles[0];
        const std::string digest = test::fileDigest(first);
        EngineRun forward(project.repository);
        const FileOperationRecord decided =
            c.reject ? project.decideRejected() : project.decideSelected();
        ASSERT_EQ(forward.execute(decided.id()).state, FileOperationState::completed);
        const OperationID undo =
            syncWait(project.repository->enqueueUndo(decided.id())).operation.id();

        const fs::path away = test::awayPlaceFor(project.disk, first);
        EngineRun run(project.repository);
        run.onBoundary = [&](const FileOperationBoundary& point) {
            if (point == FileOperationBoundary{FileOperationBoundary::Kind::beforeUndoRestore, 1}) {
                fs::rename(first, away);
            }
        };
        const FileOperationRecord stopped = run.execute(undo);
        EXPECT_TRUE(stopped.state == FileOperationState::blocked ||
                    stopped.state == FileOperationState::partial)
            << rawValue(stopped.state);
        EXPECT_EQ(stopped.stopKind, FileOperationStopKind::sourceFileAway)
            << stopped.error.value_or("");

        fs::rename(away, first);
        EngineRun again(project.repository);
        const FileOperationRecord ended = again.execute(undo);
        EXPECT_EQ(ended.state, FileOperationState::completed) << ended.error.value_or("");
        EXPECT_EQ(test::fileDigest(first), digest);
        for (const std::string& file : groupFiles) {
            EXPECT_TRUE(fs::exists(project.source / file)) << file;
        }
    }
}

// A copy stopped with part of the photo in its staging file, and the
// original moved out of its folder: only the original proves the partial
// file a prefix of it, so the undo of the copy stopped as of no known kind
// ("Partial copy source is unavailable"), the partial file left. It waits
// for the original: once it is back, the next run removes the partial file
// and ends.
TEST(FileOperationStopKinds, AnUndoOfAPartialCopyWaitsForItsOriginalAndEndsOnceItIsBack) {
    EngineProject project(SelectedAction::copy);
    const FileOperationRecord operation = project.decideSelected();
    const fs::path file = project.source / groupFiles[0];
    const fs::path away = test::awayPlaceFor(project.disk, file);
    EngineRun run(project.repository);
    run.onCheckpoint = [&](const FileOperationRecord& record) {
        if (reached(Step::staging, record) && !fs::exists(away)) {
            fs::rename(file, away);
        }
    };
    const FileOperationRecord stopped = run.execute(operation.id());
    ASSERT_EQ(stopped.stopKind, FileOperationStopKind::sourceFileAway)
        << stopped.error.value_or("");
    const fs::path staging = stopped.plan.members[0].stagingPath.value();
    ASSERT_TRUE(fs::exists(staging));

    const OperationID undo =
        syncWait(project.repository->enqueueUndo(operation.id())).operation.id();
    EngineRun undoing(project.repository);
    const FileOperationRecord waiting = undoing.execute(undo);
    EXPECT_EQ(waiting.stopKind, FileOperationStopKind::sourceFileAway)
        << rawValue(waiting.state) << ": " << waiting.error.value_or("");

    fs::rename(away, file);
    EngineRun again(project.repository);
    const FileOperationRecord ended = again.execute(undo);
    EXPECT_EQ(ended.state, FileOperationState::completed) << ended.error.value_or("");
    EXPECT_FALSE(fs::exists(staging));
    for (const std::string& name : groupFiles) {
        EXPECT_TRUE(fs::exists(project.source / name)) << name;
    }
}

// A copy's or a move's output deleted by hand after its commit, while the
// operation still ran (its source still there, in its folder or held for
// its removal): the photo is copied again from its source, and the
// operation ends with every output in place, by itself for a move, with a
// Retry for a copy whose last proof met the gap. It stopped "Committed
// output disappeared; preserving remaining source", of no known kind, which
// no Retry ended.
TEST(FileOperationStopKinds, AnOutputDeletedBeforeItsOperationEndedIsMadeAgainFromItsSource) {
    const struct {
        const char* name;
        SelectedAction action;
        std::string at;
        std::size_t deleted;
    } cases[] = {
        {"a copy's first output, as the next commits", SelectedAction::copy, "beforeCommit(1)", 0},
        {"a move's output whose source is held for its removal", SelectedAction::move,
         "beforeSourceRemoval(1)", 1},
        {"a move's output whose source waits for its removal", SelectedAction::move,
         "beforeSourceRemoval(0)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDirectory shm("/dev/shm");
        EngineProject project(c.action, shm / "Selected");
        std::vector<std::string> digests;
        for (const std::string& name : groupFiles) {
            digests.push_back(test::fileDigest(project.source / name));
        }
        const FileOperationRecord operation = project.decideSelected();
        bool deleted = false;
        EngineRun run(project.repository);
        run.onBoundary = [&](const FileOperationBoundary& point) {
            if (describe(point) == c.at && !deleted) {
                deleted = fs::remove(project.output / groupFiles[c.deleted]);
            }
        };
        FileOperationRecord record = run.execute(operation.id());
        EXPECT_TRUE(deleted) << "the point was never reached";
        if (c.action == SelectedAction::copy) {
            EXPECT_NE(record.state, FileOperationState::completed);
            record = EngineRun(project.repository).execute(operation.id());
        }
        EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        for (std::size_t i = 0; i < groupFiles.size(); ++i) {
            EXPECT_EQ(test::fileDigest(project.output / groupFiles[i]), digests[i])
                << groupFiles[i];
            EXPECT_EQ(fs::exists(project.source / groupFiles[i]), c.action == SelectedAction::copy)
                << groupFiles[i];
        }
    }
}

} // namespace
} // namespace zorvik
