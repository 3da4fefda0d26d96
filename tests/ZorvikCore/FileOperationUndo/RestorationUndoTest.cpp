// The undo of a move carried out by the engine on real folders, real photo
// files and a real project database, after moves made by the engine itself:
// by rename on one file system, and across file systems (/dev/shm) where the
// originals come back by verified copies and the outputs are then removed.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/FileOperationEngine/ReadGate.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/support/UnprivilegedChild.h"

#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/FileOperationEngine/RestorationUndoExecution.h"
#include "ZorvikCore/FileOperationUndo/MoveUndoAuthorization.h"
#include "ZorvikCore/FileOperationUndo/MoveUndoRecovery.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace restoration_undo_test {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

// A project whose group is about to be moved by rename (output on the same
// disk) or across file systems (output on /dev/shm).
struct MovedGroup {
    explicit MovedGroup(bool across)
        : shm("/dev/shm"),
          project(SelectedAction::move, across ? std::optional(shm / "Selected") : std::nullopt),
          originals(groupDigest()), rowsBefore(project.group()) {
        EngineRun run(project.repository);
        forward = run.execute(forward.id());
        EXPECT_EQ(forward.state, FileOperationState::completed);
        EXPECT_EQ(forward.transferUsesCopy, across);
        undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
        EXPECT_EQ(undo.state, FileOperationState::queued);
        EXPECT_EQ(undo.plan.action, FileAction::move);
        // Something of the user's beside the outputs is no business of the
        // undo.
        std::ofstream(project.output / "Day1" / "notes.txt") << "mine";
    }

    // The group's files in the source folder: mode, size, time, digest.
    std::map<std::string, std::string> groupDigest() const {
        auto all = test::treeDigest(project.source);
        std::map<std::string, std::string> files;
        for (const auto& file : groupFiles) {
            if (all.count(file) != 0) {
                files[file] = all[file];
            }
        }
        return files;
    }

    fs::path slot(std::size_t index) const { return project.source / groupFiles[index]; }
    fs::path output(std::size_t index) const { return project.output / groupFiles[index]; }
    fs::path temporary(std::size_t index) const {
        return project.source / "Day1" /
               VerifiedFileIO::restoreStagingName(undo.id(), undo.checkpoints[index].memberID);
    }
    fs::path undoHolder(std::size_t index) const {
        return project.output / "Day1" /
               VerifiedFileIO::holdingName(undo.id(), undo.checkpoints[index].memberID);
    }

    test::TempDirectory shm;
    EngineProject project;
    std::map<std::string, std::string> originals;
    PhotoAssetGroup rowsBefore;
    // The move, decided here and run by the constructor.
    FileOperationRecord forward = project.decideSelected();
    FileOperationRecord undo = forward;
};

std::vector<std::string> undoPoints(const std::vector<std::string>& all) {
    std::vector<std::string> undo;
    for (const auto& point : all) {
        if (point.find("Undo") != std::string::npos) {
            undo.push_back(point);
        }
    }
    return undo;
}

std::vector<std::string> expectedPoints(bool across) {
    std::vector<std::string> points;
    for (const char* index : {"0", "1", "2"}) {
        points.push_back(std::string("beforeUndoRestore(") + index + ")");
        points.push_back(std::string("afterUndoRestore(") + index + ")");
    }
    if (across) {
        for (const char* index : {"0", "1", "2"}) {
            for (const char* step :
                 {"beforeUndoHold", "afterUndoHold", "beforeUndoRemoval", "afterUndoRemoval"}) {
                points.push_back(std::string(step) + "(" + index + ")");
            }
        }
    }
    points.push_back("beforeUndoCompletion");
    return points;
}

// Everything a finished undo of the move leaves: the originals back with
// their bytes, modes and times, the outputs gone with the undo's private
// holders (whatever else the user keeps beside them stays), the rows back
// where they were, the move `undone`.
void expectUndone(const MovedGroup& moved, const FileOperationRecord& record, bool across) {
    ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    EXPECT_EQ(moved.groupDigest(), moved.originals);
    std::vector<std::string> left{"notes.txt"};
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
        SCOPED_TRACE(groupFiles[i]);
        EXPECT_FALSE(fs::exists(moved.output(i)));
        EXPECT_FALSE(fs::exists(moved.temporary(i)));
        EXPECT_FALSE(fs::exists(moved.undoHolder(i)));
        EXPECT_EQ(record.checkpoints[i].phase, FileMemberPhase::completed);
    }
    std::sort(left.begin(), left.end());
    auto entries = test::folderEntries(moved.project.output / "Day1");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, left);

    const auto group = moved.project.group();
    ASSERT_EQ(group.members.size(), moved.rowsBefore.members.size());
    for (const auto& before : moved.rowsBefore.members) {
        const auto row = std::find_if(group.members.begin(), group.members.end(),
                                      [&](const auto& m) { return m.id == before.id; });
        ASSERT_NE(row, group.members.end());
        EXPECT_EQ(row->currentPath, before.currentPath);
        EXPECT_EQ(row->outputPath, before.outputPath);
        EXPECT_EQ(row->availability, before.availability);
        if (!across) {
            // Renamed back: the very same file.
            EXPECT_EQ(row->sourceVersion, before.sourceVersion);
        }
    }
    EXPECT_EQ(moved.project.record(moved.forward.id()).state, FileOperationState::undone);
    const auto history = moved.project.history(moved.undo.id());
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].revision, static_cast<std::int64_t>(i));
    }
}

TEST(RestorationUndo, UndoesAMoveByRenameAndAMoveAcrossFileSystems) {
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "by rename");
        MovedGroup moved(across);

        EngineRun run(moved.project.repository);
        // Every original is back before the first output is touched.
        run.onBoundary = [&](const FileOperationBoundary& point) {
            if (point.kind == FileOperationBoundary::Kind::beforeUndoHold) {
                EXPECT_EQ(moved.groupDigest(), moved.originals);
            }
        };
        const auto record = run.execute(moved.undo.id());
        expectUndone(moved, record, across);
        EXPECT_EQ(undoPoints(run.boundaries()), expectedPoints(across));
        for (std::size_t i = 0; i < groupFiles.size(); ++i) {
            const auto& checkpoint = record.checkpoints[i];
            ASSERT_TRUE(checkpoint.undo);
            EXPECT_EQ(checkpoint.undo->mode, FileUndoMemberMode::restore);
            EXPECT_EQ(checkpoint.undo->requiresCopy, across);
            EXPECT_EQ(checkpoint.undo->cleanup.has_value(), across);
            if (across) {
                EXPECT_EQ(checkpoint.undo->cleanup->phase, FileUndoCleanupPhase::removed);
            }
            EXPECT_EQ(checkpoint.destinationSHA256, moved.forward.checkpoints[i].sourceSHA256);
        }
        EXPECT_EQ(run.notified().back(), moved.project.history(moved.undo.id()).back());

        // Done is done: a second execute touches nothing.
        const auto sources = test::treeDigest(moved.project.source);
        EngineRun again(moved.project.repository);
        EXPECT_EQ(again.execute(moved.undo.id()), record);
        EXPECT_TRUE(again.boundaries().empty());
        EXPECT_EQ(test::treeDigest(moved.project.source), sources);
    }
}

// A group moved twice (selected, then rejected into another folder), the
// later move undone first: the undo of the first move binds each member to
// that later undo, which put its file back where the first move left it,
// and brings the originals home. A history that no longer holds that later
// undo does not match the binding.
TEST(RestorationUndo, AMoveUndoneAfterALaterMoveOfTheGroupWasUndone) {
    EngineProject project(SelectedAction::move);
    const auto originals = test::treeDigest(project.source);
    auto rules = syncWait(project.repository->rules());
    rules.rejectedAction = RejectedAction::move;
    rules.rejectedDestination = (project.disk / "Out" / "Rejected").string();
    syncWait(project.repository->updateRules(rules));

    EngineRun run(project.repository);
    const auto first = run.execute(project.decideSelected().id());
    ASSERT_EQ(first.state, FileOperationState::completed) << first.error.value_or("");
    const auto second = run.execute(
        syncWait(project.repository->decideAndEnqueue(project.group().id, GroupDecision::rejected))
            .operation.id());
    ASSERT_EQ(second.state, FileOperationState::completed) << second.error.value_or("");
    EXPECT_TRUE(fs::exists(project.disk / "Out" / "Rejected" / groupFiles[0]));

    const auto secondUndo = syncWait(project.repository->enqueueUndo(second.id())).operation;
    ASSERT_EQ(run.execute(secondUndo.id()).state, FileOperationState::completed);
    EXPECT_TRUE(fs::exists(project.output / groupFiles[0]));
    EXPECT_EQ(project.record(second.id()).state, FileOperationState::undone);

    const auto firstUndo = syncWait(project.repository->enqueueUndo(first.id())).operation;
    {
        EngineRun stopped(project.repository);
        stopped.onBoundary = [](const FileOperationBoundary&) {
            throw FileOperationInterruption();
        };
        EXPECT_EQ(stopped.executeOutcome(firstUndo.id()), "interrupted");
    }
    const auto bound = project.record(firstUndo.id());
    for (const auto& checkpoint : bound.checkpoints) {
        ASSERT_TRUE(checkpoint.undo);
        EXPECT_EQ(checkpoint.undo->authorizationFromOperationID, secondUndo.id());
    }
    // Without the later undo in the history, the binding no longer matches.
    auto history = syncWait(project.repository->operations(bound.plan.groupID));
    std::erase_if(history, [&](const auto& r) { return r.id() == secondUndo.id(); });
    try {
        MoveUndoAuthorization::resolve(project.record(first.id()), history).validateBinding(bound);
        ADD_FAILURE() << "a changed history was accepted";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error.message(),
                  "Restoration authorization no longer matches the completed inverse history");
    }

    const auto record = run.execute(firstUndo.id());
    ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    EXPECT_EQ(test::treeDigest(project.source), originals);
    EXPECT_EQ(project.record(first.id()).state, FileOperationState::undone);
    for (const auto& file : groupFiles) {
        EXPECT_FALSE(fs::exists(project.output / file));
    }
}

// Stopped at any point of its way, the undo is resumed by the next run from
// what it finds on disk and ends exactly as an uninterrupted one.
TEST(RestorationUndo, AnInterruptedUndoResumesAtEveryPoint) {
    struct Case {
        bool across;
        std::string point;
    };
    std::vector<Case> cases;
    for (const bool across : {false, true}) {
        for (const auto& point : expectedPoints(across)) {
            if (point.find("(1)") != std::string::npos || point == "beforeUndoCompletion") {
                cases.push_back({across, point});
            }
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.across ? "across: " : "rename: ") + c.point);
        MovedGroup moved(c.across);
        {
            EngineRun run(moved.project.repository);
            run.onBoundary = [&](const FileOperationBoundary& at) {
                if (describe(at) == c.point) {
                    throw FileOperationInterruption();
                }
            };
            EXPECT_EQ(run.executeOutcome(moved.undo.id()), "interrupted");
            EXPECT_EQ(moved.project.record(moved.undo.id()).state, FileOperationState::running);
        }
        EngineRun next(moved.project.repository);
        const auto record = next.execute(moved.undo.id());
        expectUndone(moved, record, c.across);
        // The resumed run starts again at the point it stopped.
        const auto resumed = undoPoints(next.boundaries());
        ASSERT_FALSE(resumed.empty());
        if (c.point.rfind("before", 0) == 0) {
            EXPECT_EQ(resumed.front(), c.point);
        }
    }
}

// Changes the bytes of a file in place, keeping its size, inode, birth time
// and modification time: only its digest tells.
void rewriteKeepingTimes(const fs::path& file) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const int descriptor = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::pwrite(descriptor, "zz", 2, 0), 2);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(descriptor, times), 0);
    ::close(descriptor);
}

// A slot taken by another file is never overwritten, and an output that
// changed is never removed. Taken or changed before the undo began, a moved
// photo changed before its restore, or an output changed before its
// removal: the undo leaves those files as they are and ends, so the photo is
// never locked behind it. A slot taken while the undo restores into it stops
// it as another file at the photo's name, every file where it was (Retry
// goes on once that file is moved away).
TEST(RestorationUndo, AnOccupiedSlotOrAChangedOutputIsLeftAsItIs) {
    struct Case {
        const char* name;
        bool across;
        // The change is made at this boundary; empty: before the undo starts.
        std::string when;
        // Member 1's slot is taken (true) or its output edited (false).
        bool occupy;
        FileOperationState state;
        std::optional<std::string> error;
    };
    const std::string replaced =
        "Original slot or moved member was replaced or modified; preserving it";
    const std::vector<Case> cases{
        {"slot taken before the undo", false, "", true, FileOperationState::completed, {}},
        {"slot taken before the undo, across", true, "", true, FileOperationState::completed, {}},
        {"moved photo edited before the undo", false, "", false, FileOperationState::completed, {}},
        {"moved photo edited before the undo, across",
         true,
         "",
         false,
         FileOperationState::completed,
         {}},
        {"moved photo edited before its rename restore",
         false,
         "beforeUndoRestore(0)",
         false,
         FileOperationState::completed,
         {}},
        {"slot taken before a rename restore", false, "afterUndoRestore(0)", true,
         FileOperationState::partial, replaced},
        {"slot taken before a copy restore", true, "afterUndoRestore(0)", true,
         FileOperationState::partial, "Original slot became occupied before its restore intent"},
        {"output edited before its removal",
         true,
         "beforeUndoHold(0)",
         false,
         FileOperationState::completed,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovedGroup moved(c.across);
        std::map<std::string, std::string> changedOutputs;
        std::string changed;
        auto change = [&] {
            if (c.occupy) {
                std::ofstream(moved.slot(1)) << "a new photo of the user's";
            } else {
                rewriteKeepingTimes(moved.output(c.when.empty() ? 1 : 0));
                changed = test::fileDigest(moved.output(c.when.empty() ? 1 : 0));
            }
            changedOutputs = test::treeDigest(moved.project.output);
        };
        if (c.when.empty()) {
            change();
        }
        EngineRun run(moved.project.repository);
        run.onBoundary = [&](const FileOperationBoundary& point) {
            if (describe(point) == c.when) {
                change();
            }
        };
        const auto record = run.execute(moved.undo.id());
        EXPECT_EQ(record.state, c.state);
        EXPECT_EQ(record.error, c.error);
        if (c.occupy) {
            EXPECT_EQ(test::readFile(moved.slot(1)), "a new photo of the user's");
        }
        if (c.state != FileOperationState::completed) {
            // Nothing more was restored or removed after the change.
            EXPECT_EQ(test::treeDigest(moved.project.output), changedOutputs);
            EXPECT_NE(moved.project.record(moved.forward.id()).state, FileOperationState::undone);
            EXPECT_EQ(moved.groupDigest().at(groupFiles[0]), moved.originals.at(groupFiles[0]));
            EXPECT_EQ(record.stopKind, FileOperationStopKind::outputOccupied);
            // Once the user moves their file away, Retry carries the undo
            // through.
            fs::rename(moved.slot(1), moved.project.disk / "moved-away.jpg");
            EngineRun retry(moved.project.repository);
            const auto retried = retry.execute(moved.undo.id());
            EXPECT_EQ(retried.state, FileOperationState::completed) << retried.error.value_or("");
            EXPECT_EQ(moved.groupDigest(), moved.originals);
            continue;
        }
        EXPECT_EQ(moved.project.record(moved.forward.id()).state, FileOperationState::undone);
        const std::size_t kept = c.when.empty() ? 1 : 0;
        EXPECT_EQ(record.checkpoints[kept].keptOutput, FileKeptOutput::changed);
        // The photo stays where the move put it, as the user left it; the
        // rest of the group is back in its folder.
        if (!c.occupy) {
            EXPECT_EQ(test::fileDigest(moved.output(kept)), changed);
        } else {
            EXPECT_EQ(test::fileDigest(moved.output(1)),
                      moved.originals.at(groupFiles[1])
                          .substr(moved.originals.at(groupFiles[1]).rfind(' ') + 1));
        }
        // Changed before its restore, the kept photo never came back.
        const bool stayedOut = c.occupy || c.when.empty() || c.when == "beforeUndoRestore(0)";
        for (std::size_t i = 0; i < groupFiles.size(); ++i) {
            if (i == kept && stayedOut) {
                continue;
            }
            EXPECT_EQ(moved.groupDigest().at(groupFiles[i]), moved.originals.at(groupFiles[i]))
                << groupFiles[i];
        }
        // Undone again it has nothing left to do.
        EngineRun again(moved.project.repository);
        EXPECT_EQ(again.execute(moved.undo.id()).state, FileOperationState::completed);
    }
}

// The moved photo grows under the undo's own proof of it (another program
// appends to it while it is read): changed by hand like an edit seen before,
// it stays where the move put it, the rest of the group comes back, and the
// undo ends instead of stopping for a Retry.
TEST(RestorationUndo, AMovedPhotoChangedWhileTheUndoProvesItIsLeftAsItIs) {
    MovedGroup moved(false);
    test::ReadGate gate(moved.output(1), [&](int read) {
        if (read == 1) {
            std::ofstream(moved.output(1), std::ios::binary | std::ios::app) << "appended";
        }
    });
    if (!gate.unavailable().empty()) {
        GTEST_SKIP() << gate.unavailable();
    }
    EngineRun run(moved.project.repository);
    const auto record = run.execute(moved.undo.id());
    EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    EXPECT_EQ(record.checkpoints[1].keptOutput, FileKeptOutput::changed);
    EXPECT_EQ(moved.project.record(moved.forward.id()).state, FileOperationState::undone);
    const std::string bytes = test::readFile(moved.output(1));
    EXPECT_TRUE(bytes.ends_with("appended"));
    EXPECT_FALSE(fs::exists(moved.slot(1)));
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
        if (i != 1) {
            EXPECT_EQ(moved.groupDigest().at(groupFiles[i]), moved.originals.at(groupFiles[i]))
                << groupFiles[i];
        }
    }
}

// The undo put an original back, and the user changed it before the undo
// ended (edited in place, its bytes rewritten under the same size and times,
// or another file saved over it by rename), also while the undo was stopped
// there: the file is theirs, left as it is, and the undo ends. Across file
// systems the moved output stays, kept as the only copy of the bytes the
// undo brought back (also when it was already held for its removal). The
// photo is then picked again: its file as it is now is carried out, and the
// kept earlier version steps aside under "<stem> (2)<ext>" beside it, so the
// pick neither stops on the occupied name nor loses those bytes. Before, the
// undo stopped "Original slot or moved member was replaced or modified;
// preserving it" for every Retry while the file stayed changed.
TEST(RestorationUndo, AnOriginalPutBackAndChangedSinceIsLeftAsItIsAndPickedAgain) {
    enum class Change { append, rewriteKeepingTimes, replace };
    struct Case {
        const char* name;
        bool across;
        std::string when;
        Change change;
        // The run is cut off at the point, the change made, and a new run
        // takes the undo up.
        bool interrupted;
    };
    const Case cases[] = {
        {"edited before its moved output is held", true, "beforeUndoHold(0)", Change::append,
         false},
        {"rewritten keeping its times before its output is held", true, "beforeUndoHold(0)",
         Change::rewriteKeepingTimes, false},
        {"replaced once its output is held", true, "beforeUndoRemoval(0)", Change::replace, false},
        {"edited while the undo was stopped after putting it back", true, "afterUndoRestore(0)",
         Change::append, true},
        {"edited after its rename back", false, "afterUndoRestore(0)", Change::append, false},
        {"replaced while the undo was stopped after its rename back", false, "afterUndoRestore(0)",
         Change::replace, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovedGroup moved(c.across);
        const fs::path slot = moved.slot(0);
        const std::string movedBytes = test::fileDigest(moved.output(0));
        std::string theirs;
        const auto change = [&] {
            switch (c.change) {
            case Change::append:
                std::ofstream(slot, std::ios::binary | std::ios::app) << "retouched";
                break;
            case Change::rewriteKeepingTimes:
                rewriteKeepingTimes(slot);
                break;
            case Change::replace: {
                const fs::path saved = slot.parent_path() / ".saved.tmp";
                std::ofstream(saved, std::ios::binary) << "another program's save";
                fs::rename(saved, slot);
                break;
            }
            }
            theirs = test::fileDigest(slot);
        };
        FileOperationRecord record = moved.undo;
        {
            EngineRun run(moved.project.repository);
            run.onBoundary = [&](const FileOperationBoundary& point) {
                if (describe(point) == c.when && theirs.empty()) {
                    if (c.interrupted) {
                        throw FileOperationInterruption();
                    }
                    change();
                }
            };
            if (c.interrupted) {
                EXPECT_EQ(run.executeOutcome(moved.undo.id()), "interrupted");
            } else {
                record = run.execute(moved.undo.id());
            }
        }
        if (c.interrupted) {
            EXPECT_TRUE(theirs.empty());
            change();
            EngineRun next(moved.project.repository);
            record = next.execute(moved.undo.id());
        }
        ASSERT_FALSE(theirs.empty()) << "the point was never reached";
        EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        EXPECT_EQ(record.stopKind, std::nullopt);
        EXPECT_EQ(moved.project.record(moved.forward.id()).state, FileOperationState::undone);
        EXPECT_EQ(record.checkpoints[0].keptOutput,
                  c.across ? FileKeptOutput::onlyCopy : FileKeptOutput::changed);
        EXPECT_EQ(test::fileDigest(slot), theirs);
        // The moved bytes stay across file systems, visible at their name;
        // a rename took them back into the slot.
        EXPECT_EQ(fs::exists(moved.output(0)), c.across);
        if (c.across) {
            EXPECT_EQ(test::fileDigest(moved.output(0)), movedBytes);
        }
        EXPECT_FALSE(fs::exists(moved.undoHolder(0)));
        for (std::size_t i = 1; i < groupFiles.size(); ++i) {
            EXPECT_EQ(moved.groupDigest().at(groupFiles[i]), moved.originals.at(groupFiles[i]));
            EXPECT_FALSE(fs::exists(moved.output(i)));
        }
        // The photo's row follows the file as it is now.
        for (const auto& member : moved.project.group().members) {
            if (member.id == record.checkpoints[0].memberID) {
                EXPECT_EQ(member.currentPath, slot.string());
                ASSERT_TRUE(member.sourceVersion);
                EXPECT_EQ(member.sourceVersion->byteCount,
                          static_cast<std::int64_t>(fs::file_size(slot)));
                EXPECT_EQ(member.sourceVersion->modifiedNanoseconds,
                          test::modifiedNanoseconds(slot));
            }
        }

        EngineRun again(moved.project.repository);
        const auto picked = again.execute(moved.project.decideSelected().id());
        EXPECT_EQ(picked.state, FileOperationState::completed) << picked.error.value_or("");
        EXPECT_EQ(test::fileDigest(moved.output(0)), theirs);
        EXPECT_FALSE(fs::exists(slot));
        const fs::path aside = moved.project.output / "Day1" / "DSC01234 (2).ARW";
        EXPECT_EQ(fs::exists(aside), c.across);
        if (c.across) {
            EXPECT_EQ(test::fileDigest(aside), movedBytes);
        }
    }
}

// A moved photo found both at its output and, as the very same file (a link
// the user made), back at its own name: the undo cannot tell which one to
// keep, and stops as another file at the photo's name (it stopped with no
// kind, for a Retry its row could not explain). Once the one at the photo's
// name is moved away, Retry brings the photo back.
TEST(RestorationUndo, APhotoAtItsNameAndItsOutputStopsUntilOneIsMovedAway) {
    MovedGroup moved(false);
    fs::create_hard_link(moved.output(1), moved.slot(1));
    EngineRun run(moved.project.repository);
    const auto stopped = run.execute(moved.undo.id());
    EXPECT_NE(stopped.state, FileOperationState::completed);
    EXPECT_EQ(stopped.stopKind, FileOperationStopKind::outputOccupied)
        << stopped.error.value_or("");
    EXPECT_TRUE(fs::exists(moved.output(0)));

    fs::rename(moved.slot(1), moved.project.disk / "moved-away.JPG");
    const auto retried = EngineRun(moved.project.repository).execute(moved.undo.id());
    EXPECT_EQ(retried.state, FileOperationState::completed) << retried.error.value_or("");
    EXPECT_EQ(moved.groupDigest(), moved.originals);
}

// What a crash leaves between an exclusive creation and the checkpoint that
// records it (an empty private restore temporary, an empty private holder)
// is adopted; a temporary holding anything is not the undo's and is kept.
TEST(RestorationUndo, CrashLeftoversAreAdoptedOnlyWhenExactlyAsCreated) {
    for (const bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "temporary with bytes" : "empty leftovers");
        MovedGroup moved(true);
        {
            EngineRun run(moved.project.repository);
            run.onBoundary = [&](const FileOperationBoundary& at) {
                if (describe(at) == "beforeUndoRestore(0)") {
                    throw FileOperationInterruption();
                }
            };
            EXPECT_EQ(run.executeOutcome(moved.undo.id()), "interrupted");
        }
        {
            const int descriptor =
                ::open(moved.temporary(1).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            ASSERT_GE(descriptor, 0);
            if (foreign) {
                ASSERT_EQ(::write(descriptor, "x", 1), 1);
            }
            ::close(descriptor);
        }
        fs::create_directory(moved.undoHolder(2));
        fs::permissions(moved.undoHolder(2), fs::perms(0700), fs::perm_options::replace);
        const auto holderInode = test::versionInode(moved.undoHolder(2));

        EngineRun run(moved.project.repository);
        // The very folder holds the output until it goes with the undo done.
        std::optional<std::uint64_t> holding;
        run.onBoundary = [&](const FileOperationBoundary& at) {
            if (describe(at) == "afterUndoHold(2)") {
                holding = test::versionInode(moved.undoHolder(2));
            }
        };
        const auto record = run.execute(moved.undo.id());
        if (foreign) {
            EXPECT_EQ(record.state, FileOperationState::partial);
            EXPECT_EQ(record.error, "Restore temporary has no saved ownership; preserving it");
            EXPECT_EQ(test::readFile(moved.temporary(1)), "x");
            EXPECT_TRUE(fs::exists(moved.output(1)));
            continue;
        }
        expectUndone(moved, record, true);
        EXPECT_EQ(holding, holderInode);
    }
}

// A copy restore cancelled right after its temporary was journaled pauses;
// the bytes a crash would have left are then appended by hand. The next run
// goes on from that prefix when it is the file being restored, and keeps
// everything when it is not.
TEST(RestorationUndo, ACancelledCopyRestorePausesAndResumesFromItsPrefix) {
    struct Case {
        const char* name;
        bool prefix;
        FileOperationState state;
        std::string error;
    };
    const std::vector<Case> cases{
        {"prefix of the file being restored", true, FileOperationState::completed, ""},
        {"bytes that are not its", false, FileOperationState::partial,
         "Interrupted copy prefix changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDirectory shm("/dev/shm");
        EngineProject project(SelectedAction::move, shm / "Selected", 3u << 20);
        const auto originals = test::treeDigest(project.source);
        auto forward = project.decideSelected();
        {
            EngineRun run(project.repository);
            forward = run.execute(forward.id());
            ASSERT_EQ(forward.state, FileOperationState::completed);
        }
        const auto undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
        {
            EngineRun run(project.repository);
            SharedTask<FileOperationRecord> task;
            std::atomic<bool> started{false};
            run.onCheckpoint = [&](const FileOperationRecord& record) {
                if (record.id() == undo.id() &&
                    record.checkpoints[0].phase == FileMemberPhase::staging) {
                    while (!started) {
                        std::this_thread::yield();
                    }
                    task.cancel();
                }
            };
            task = run.start(undo.id());
            started = true;
            try {
                task.blockingWait();
            } catch (const CancellationError&) {
            }
        }
        const auto paused = project.record(undo.id());
        ASSERT_EQ(paused.state, FileOperationState::paused);
        ASSERT_EQ(paused.checkpoints[0].phase, FileMemberPhase::staging);
        const fs::path temporary =
            project.source / "Day1" /
            VerifiedFileIO::restoreStagingName(undo.id(), undo.checkpoints[0].memberID);
        ASSERT_EQ(fs::file_size(temporary), 0u);
        std::string bytes(1500000, 'x');
        if (c.prefix) {
            std::ifstream in(project.output / groupFiles[0], std::ios::binary);
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        {
            const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(descriptor, 0);
            ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            ::close(descriptor);
        }
        const auto outputs = test::treeDigest(project.output);

        EngineRun run(project.repository);
        const auto record = run.execute(undo.id());
        EXPECT_EQ(record.state, c.state);
        EXPECT_EQ(record.error.value_or(""), c.error);
        if (c.prefix) {
            EXPECT_EQ(test::treeDigest(project.source).at(groupFiles[0]),
                      originals.at(groupFiles[0]));
            EXPECT_FALSE(fs::exists(temporary));
        } else {
            EXPECT_EQ(fs::file_size(temporary), bytes.size());
            EXPECT_FALSE(fs::exists(project.source / groupFiles[0]));
            EXPECT_EQ(test::treeDigest(project.output), outputs);
        }
    }
}

// The preflight refuses before any original is restored: a restore folder
// its user may not write, a volume without room for the copies still to
// make, a temporary larger than its original, totals beyond 64 bits. Members
// already restored are neither checked nor counted.
TEST(RestorationUndoExecution, PreflightRefusesBeforeAnyFileIsTouched) {
    MovedGroup moved(true);
    {
        EngineRun run(moved.project.repository);
        run.onBoundary = [&](const FileOperationBoundary& at) {
            if (describe(at) == "beforeUndoRestore(0)") {
                throw FileOperationInterruption();
            }
        };
        EXPECT_EQ(run.executeOutcome(moved.undo.id()), "interrupted");
    }
    const auto bound = moved.project.record(moved.undo.id());
    const auto transfers = MoveUndoRecovery::transfers(moved.forward, bound, {});
    ASSERT_EQ(transfers.size(), 3u);
    ASSERT_TRUE(transfers[0].pending() && transfers[0].pending()->temporary);
    ASSERT_TRUE(transfers[1].pending() && !transfers[1].pending()->temporary);
    const auto preflight = [](const FileOperationRecord& record,
                              const std::vector<RestorationUndoTransferInventory>& inventory) {
        try {
            RestorationUndoExecution::preflight(record, inventory);
            return std::string();
        } catch (const ProjectError& error) {
            return error.message();
        }
    };
    EXPECT_EQ(preflight(bound, transfers), "");

    const std::int64_t available = VerifiedFileIO::availableBytes(
        VerifiedFileIO::pinnedDirectory(*bound.checkpoints[1].destinationDirectory));
    // Tests running beside this one free and take disk space between the
    // reading above and each preflight's own; sizes meant not to fit exceed
    // the reading by far more than such drift.
    const std::int64_t drift = std::int64_t{1} << 30;
    using Change =
        std::function<void(FileOperationRecord&, std::vector<RestorationUndoTransferInventory>&)>;
    const auto size = [](FileOperationRecord& r, std::size_t index, std::int64_t bytes) {
        r.checkpoints[index].executionSourceVersion->byteCount = bytes;
    };
    struct Case {
        const char* name;
        Change change;
        std::string error;
    };
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases{
        {"no room on the original volume", [&](auto& r, auto&) { size(r, 1, available + drift); },
         "Original volume has insufficient restore space"},
        {"two copies that together have no room",
         [&](auto& r, auto&) {
             size(r, 1, available / 2 + drift);
             size(r, 2, available / 2 + drift);
         },
         "Original volume has insufficient restore space"},
        {"a temporary larger than its original", [&](auto& r, auto&) { size(r, 0, 1); },
         "Restore temporary exceeds its original"},
        {"a total beyond 64 bits",
         [&](auto& r, auto&) {
             size(r, 1, most);
             size(r, 2, most);
         },
         "Restore group capacity overflow"},
        {"restored members are not counted",
         [&](auto& r, auto& t) {
             size(r, 1, most);
             t[1] = {RestorationUndoTransferInventory::Restored{}};
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = bound;
        auto inventory = transfers;
        c.change(record, inventory);
        EXPECT_EQ(preflight(record, inventory), c.error);
    }

#if !defined(__SANITIZE_THREAD__)
    // Root passes every permission check: the preflight runs as uid 65534,
    // who owns every folder but (in the refused case) the original one. (The
    // sanitizer cannot follow a child forked from a process with threads.)
    const fs::path original = moved.project.source / "Day1";
    for (const fs::path& root : {moved.project.disk.path(), moved.shm.path()}) {
        ASSERT_EQ(::lchown(root.c_str(), 65534, 65534), 0);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        }
    }
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "original folder of another user" : "every folder its own");
        ASSERT_EQ(::lchown(original.c_str(), locked ? 0 : 65534, locked ? 0 : 65534), 0);
        const std::string answer = test::runAsNobody([&] { return preflight(bound, transfers); });
        EXPECT_EQ(answer, locked ? "Restore directory is not writable" : "");
    }
#endif
}

// A journal the inventories do not cover is refused with an error, never by
// stopping the process.
TEST(RestorationUndoRecovery, RefusesIndexesAndInventoriesOutsideTheRecord) {
    MovedGroup moved(false);
    {
        EngineRun run(moved.project.repository);
        run.onBoundary = [&](const FileOperationBoundary&) {
            throw FileOperationInterruption();
        };
        EXPECT_EQ(run.executeOutcome(moved.undo.id()), "interrupted");
    }
    const auto bound = moved.project.record(moved.undo.id());
    ASSERT_TRUE(bound.checkpoints[0].undo);
    auto message = [](const std::function<void()>& body) {
        try {
            body();
            return std::string();
        } catch (const ProjectError& error) {
            return error.message();
        }
    };
    EXPECT_EQ(message([&] { (void)RestorationUndoRecovery::stagingName(bound, 3); }),
              "Restoration undo member is outside its record");
    EXPECT_EQ(RestorationUndoRecovery::stagingName(bound, 1),
              moved.temporary(1).filename().string());
    EXPECT_EQ(message([&] { (void)RestorationUndoRecovery::rebase(bound, {}, {}); }),
              "Restoration undo inventory is shorter than its record");
}

} // namespace restoration_undo_test
} // namespace zorvik
