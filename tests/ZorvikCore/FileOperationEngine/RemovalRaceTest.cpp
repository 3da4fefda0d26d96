// Another program changes the photo's other copy between the engine's last
// proof of it and the removal of the held file (the removal's seam): every
// run ends with the photo's bytes in a visible file, also when the program
// is killed exactly there; and a held file whose removal can no longer be
// proven, or a finished staging file that is a photo's only copy, ends
// under a visible name.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/FileOperations/HeldRemoval.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

// The photo file the races play on: the group's RAW file.
const std::string& racedFile() {
    return groupFiles[0];
}

// What another program does to a file at the seam.
enum class Change { unlink, renameOver, truncate };

void change(const fs::path& file, Change what) {
    switch (what) {
    case Change::unlink:
        fs::remove(file);
        break;
    case Change::renameOver: {
        const fs::path other = file.string() + ".saved";
        std::ofstream(other, std::ios::binary) << "other bytes saved over the photo";
        fs::rename(other, file);
        break;
    }
    case Change::truncate:
        fs::resize_file(file, 10);
        break;
    }
}

// Which removal the race hits.
enum class Removal {
    // P under copy rules, then Ctrl+Z: the copy goes while the original is
    // held.
    copyUndo,
    // P under move rules, the source removed while its output is held.
    plainMove,
    // P under copy rules, the rules turned to move, P again: the move takes
    // the copy over as its output and removes the source.
    takeOver,
    // P under move rules into another file system, then Ctrl+Z: the undo
    // copies the original back, then its clean-up removes the output while
    // the restored original is held.
    moveUndoCleanUp,
};

// A plain move removes its source, and its undo its output, only when the
// move copied: the output then lies on another file system.
bool movesAcrossDisks(Removal removal) {
    return removal == Removal::plainMove || removal == Removal::moveUndoCleanUp;
}

// The project of a race: under move rules into `otherDisk` when the race
// needs a move that copies, else under copy rules into the same disk.
std::unique_ptr<EngineProject> projectFor(Removal removal, const test::TempDirectory& otherDisk) {
    if (movesAcrossDisks(removal)) {
        return std::make_unique<EngineProject>(SelectedAction::move, otherDisk / "Out/Selected");
    }
    return std::make_unique<EngineProject>(SelectedAction::copy);
}

struct Race {
    const char* name;
    Removal removal;
    Change change;
};

const Race races[] = {
    {"the original unlinked during the copy undo", Removal::copyUndo, Change::unlink},
    {"the original renamed over during the copy undo", Removal::copyUndo, Change::renameOver},
    {"the original truncated during the copy undo", Removal::copyUndo, Change::truncate},
    {"the output unlinked during a plain move", Removal::plainMove, Change::unlink},
    {"the output unlinked during the take-over", Removal::takeOver, Change::unlink},
    {"the restored original unlinked during a move undo's clean-up", Removal::moveUndoCleanUp,
     Change::unlink},
};

// A project made ready for the race's removal: the operation that removes
// is queued, and `target` is the file the other program changes.
struct Prepared {
    OperationID operation;
    fs::path target;
};

// Runs every operation of the group that has not ended, each once.
void runQueued(const EngineProject& project, EngineRun& run) {
    for (const auto& record : syncWait(project.repository->operations(project.group().id))) {
        if (!terminal(record.state)) {
            EXPECT_EQ(run.execute(record.id()).state, FileOperationState::completed);
        }
    }
}

Prepared prepare(EngineProject& project, Removal removal) {
    auto& repository = *project.repository;
    const GroupID group = project.group().id;
    const auto first = project.decideSelected();
    if (removal == Removal::plainMove) {
        // The move itself is the run that races.
        return {first.id(), project.output / racedFile()};
    }
    EngineRun run(project.repository);
    EXPECT_EQ(run.execute(first.id()).state, FileOperationState::completed);
    if (removal == Removal::copyUndo || removal == Removal::moveUndoCleanUp) {
        const auto undo = syncWait(repository.enqueueUndo(first.id())).operation;
        return {undo.id(), project.source / racedFile()};
    }
    // Cleared under copy rules (the copy stays), then picked under move
    // rules: the pick takes the copy over.
    (void)syncWait(repository.decideAndEnqueue(group, std::nullopt, true));
    runQueued(project, run);
    ProjectRules rules = syncWait(repository.rules());
    rules.selectedAction = SelectedAction::move;
    (void)syncWait(repository.updateRules(rules));
    const auto pick = syncWait(repository.decideAndEnqueue(group, GroupDecision::selected, true));
    return {pick.operation.id(), project.output / racedFile()};
}

// Every regular file under `root` that is not hidden (no component starts
// with "."), by its digest.
std::multiset<std::string> visibleDigests(const fs::path& root) {
    std::multiset<std::string> found;
    if (!fs::exists(root)) {
        return found;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename().string().starts_with(".")) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (fs::is_regular_file(fs::symlink_status(it->path()))) {
            found.insert(test::fileDigest(it->path()));
        }
    }
    return found;
}

// The photo's bytes of every group file are in a visible file under the
// source or the output folder.
void expectVisible(const EngineProject& project, const std::map<std::string, std::string>& bytes,
                   const std::string& row) {
    std::multiset<std::string> seen = visibleDigests(project.source);
    const auto outputs = visibleDigests(project.output);
    seen.insert(outputs.begin(), outputs.end());
    for (const auto& [file, digest] : bytes) {
        EXPECT_TRUE(seen.contains(digest)) << row << ": the bytes of " << file << " are lost";
    }
}

std::map<std::string, std::string> photoBytes(const EngineProject& project) {
    std::map<std::string, std::string> bytes;
    for (const auto& file : groupFiles) {
        bytes[file] = test::fileDigest(project.source / file);
    }
    return bytes;
}

// Runs the operation until it ends, pressing Retry (running it again) after
// each stop, at most three times; its last record.
FileOperationRecord runToEnd(const EngineProject& project, const OperationID& id) {
    EngineRun run(project.repository);
    FileOperationRecord record = run.execute(id);
    for (int retry = 0; retry < 3 && !terminal(record.state); ++retry) {
        record = run.execute(id);
    }
    return record;
}

struct SeamReset {
    ~SeamReset() { HeldRemoval::setSeam(nullptr); }
};

TEST(RemovalRace, AFileChangedAtTheRemovalLeavesThePhotosBytesVisible) {
    for (const Race& race : races) {
        SCOPED_TRACE(race.name);
        test::TemporaryHome home;
        test::TempDirectory otherDisk("/dev/shm");
        const auto made = projectFor(race.removal, otherDisk);
        EngineProject& project = *made;
        const auto bytes = photoBytes(project);
        const Prepared prepared = prepare(project, race.removal);
        SeamReset reset;
        bool changed = false;
        HeldRemoval::setSeam([&] {
            if (!changed && fs::exists(prepared.target)) {
                changed = true;
                change(prepared.target, race.change);
            }
        });
        const OperationID id = prepared.operation;
        EngineRun run(project.repository);
        const FileOperationRecord stopped = run.execute(id);
        HeldRemoval::setSeam(nullptr);
        EXPECT_TRUE(changed) << race.name << ": the seam was never reached";
        if (race.change == Change::unlink) {
            // The unlinked file is back under its name, and the user is told.
            EXPECT_EQ(stopped.stopKind, FileOperationStopKind::filePutBack) << race.name;
            EXPECT_EQ(test::fileDigest(prepared.target), bytes.at(racedFile())) << race.name;
        }
        const FileOperationRecord ended = runToEnd(project, id);
        EXPECT_EQ(ended.state, FileOperationState::completed)
            << race.name << ": " << ended.error.value_or("");
        expectVisible(project, bytes, race.name);
    }
}

// The photo's file of `race` changed at the seam, and the program killed
// there (SIGKILL, in a child on threads of its own); then the operation run
// again by the next program.
TEST(RemovalRace, AKillAtTheRemovalsSeamLeavesThePhotosBytesVisible) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    for (const Race& race : races) {
        SCOPED_TRACE(race.name);
        test::TemporaryHome home;
        test::TempDirectory otherDisk("/dev/shm");
        const auto made = projectFor(race.removal, otherDisk);
        EngineProject& project = *made;
        const auto bytes = photoBytes(project);
        const Prepared prepared = prepare(project, race.removal);
        const OperationID id = prepared.operation;
        const fs::path projectFolder = project.disk / "Project";
        project.repository.reset();

        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ThreadPool pool(2, "removal-child");
            auto repository =
                syncWait(ProjectRepository::open(pool.lane(Lane::utility), projectFolder.string()));
            HeldRemoval::setSeam([&] {
                change(prepared.target, race.change);
                ::raise(SIGKILL);
            });
            EngineRun run(repository, &pool.lane(Lane::utility));
            (void)run.execute(id);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << race.name << ": the child " << test::describeChildStatus(status);

        project.repository = test::openRepository(projectFolder);
        const FileOperationRecord ended = runToEnd(project, id);
        EXPECT_EQ(ended.state, FileOperationState::completed)
            << race.name << ": " << ended.error.value_or("");
        expectVisible(project, bytes, race.name);
        // Nothing of the photo's is left under a hidden name of the program's
        // beside the original.
        for (const auto& entry : fs::directory_iterator(project.source / "Day1")) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".keep"))
                << race.name << ": " << entry.path();
        }
    }
}

} // namespace
} // namespace zorvik

namespace zorvik {
namespace {

// Hidden files of the program's (".zorvik-…" names) under `root` that hold
// bytes: staging files, held files, links.
std::vector<std::string> hiddenFilesUnder(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (fs::is_regular_file(fs::symlink_status(entry.path())) &&
            path.find("/.zorvik-") != std::string::npos) {
            found.push_back(path);
        }
    }
    return found;
}

// A photo's only bytes never stay in a hidden file of the program's: a file
// held for a removal that can no longer be proven goes back to its name, and
// a finished staging file that is the photo's only copy gets a visible name.
TEST(RemovalRace, APhotosOnlyBytesNeverStayHidden) {
    struct Row {
        const char* name;
        SelectedAction action;
        // Stops the operation where its only copy is hidden and takes the
        // other copy away; the operation to run again.
        std::function<OperationID(EngineProject&)> stop;
    };
    const auto interruptAt = [](const std::string& where) {
        return [where](const FileOperationBoundary& point) {
            if (describe(point) == where) {
                throw FileOperationInterruption();
            }
        };
    };
    const Row rows[] = {
        {"a copy held by its undo, its original deleted while the undo was stopped",
         SelectedAction::copy,
         [&](EngineProject& project) {
             const auto forward = project.decideSelected();
             EngineRun run(project.repository);
             EXPECT_EQ(run.execute(forward.id()).state, FileOperationState::completed);
             const auto undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
             run.onBoundary = interruptAt("afterUndoHold(0)");
             EXPECT_EQ(run.executeOutcome(undo.id()), "interrupted");
             fs::remove(project.source / racedFile());
             return undo.id();
         }},
        {"a source held by its move, its output deleted while the move was stopped",
         SelectedAction::move,
         [&](EngineProject& project) {
             const auto forward = project.decideSelected();
             EngineRun run(project.repository);
             run.onBoundary = interruptAt("beforeSourceRemoval(0)");
             EXPECT_EQ(run.executeOutcome(forward.id()), "interrupted");
             fs::remove(project.output / racedFile());
             return forward.id();
         }},
        {"a finished staging file, its original deleted before the undo", SelectedAction::copy,
         [&](EngineProject& project) {
             // Another file takes the output name just before the commit:
             // the copy stops with its bytes in its staging file.
             const auto forward = project.decideSelected();
             EngineRun run(project.repository);
             run.onBoundary = [&](const FileOperationBoundary& point) {
                 if (describe(point) == "beforeCommit(0)") {
                     std::ofstream(project.output / racedFile(), std::ios::binary)
                         << "another photo";
                 }
             };
             const auto stopped = run.execute(forward.id());
             EXPECT_EQ(stopped.stopKind, FileOperationStopKind::outputOccupied);
             fs::remove(project.source / racedFile());
             return syncWait(project.repository->enqueueUndo(forward.id())).operation.id();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TemporaryHome home;
        test::TempDirectory otherDisk("/dev/shm");
        EngineProject project(row.action, row.action == SelectedAction::move
                                              ? std::optional<fs::path>(otherDisk / "Out/Selected")
                                              : std::nullopt);
        const auto bytes = photoBytes(project);
        const OperationID id = row.stop(project);
        EngineRun run(project.repository);
        (void)run.execute(id);
        expectVisible(project, bytes, row.name);
        for (const auto& root : {project.source, project.output}) {
            EXPECT_EQ(hiddenFilesUnder(root), std::vector<std::string>{}) << row.name;
        }
    }
}

} // namespace
} // namespace zorvik
