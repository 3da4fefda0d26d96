// The undo of a copy carried out by the engine on real folders, real photo
// files and a real project database, after copies made by the engine itself:
// what is removed, what is preserved and why, what the member rows and the
// journal say afterwards, and runs resumed after an interruption.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/FileOperationUndo/CopyUndoRecovery.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace copy_undo_test {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

FileOperationRecord copied(const EngineProject& project) {
    const auto operation = project.decideSelected();
    EngineRun run(project.repository);
    const auto record = run.execute(operation.id());
    EXPECT_EQ(record.state, FileOperationState::completed);
    return record;
}

FileOperationRecord undoOf(const EngineProject& project, const FileOperationRecord& forward) {
    const auto undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
    EXPECT_EQ(undo.state, FileOperationState::queued);
    EXPECT_EQ(undo.plan.action, FileAction::copy);
    return undo;
}

fs::path holderOf(const EngineProject& project, const FileOperationRecord& undo,
                  std::size_t index) {
    return project.output / "Day1" /
           VerifiedFileIO::holdingName(undo.id(), undo.checkpoints.at(index).memberID);
}

// Changes bytes of a file in place, keeping its size, inode, birth time and
// modification time: only its digest tells.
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

// Replaces a file by another of the same name and contents: same bytes,
// another object.
void replaceKeepingContents(const fs::path& file) {
    const fs::path aside = file.string() + ".aside";
    fs::copy_file(file, aside);
    fs::remove(file);
    fs::rename(aside, file);
}

std::string outcome(const std::function<void()>& body) {
    try {
        body();
        return "";
    } catch (const ProjectError& error) {
        return error.message();
    }
}

std::vector<std::string> notedBoundaries(const std::vector<std::string>& all) {
    std::vector<std::string> undo;
    for (const auto& point : all) {
        if (point.find("Undo") != std::string::npos) {
            undo.push_back(point);
        }
    }
    return undo;
}

TEST(CopyUndo, RemovesExactlyTheProvenOutputsAndPointsRowsBack) {
    EngineProject project(SelectedAction::copy);
    const auto sources = test::treeDigest(project.source);
    const auto rowsBefore = project.group();
    const auto forward = copied(project);
    const auto undo = undoOf(project, forward);
    // Something of the user's in the output folder is no business of the undo.
    project.disk.write("Out/Selected/Day1/notes.txt", "mine");

    EngineRun run(project.repository);
    const auto record = run.execute(undo.id());

    ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    EXPECT_EQ(test::treeDigest(project.source), sources);
    std::vector<std::string> left{"notes.txt"};
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
        SCOPED_TRACE(groupFiles[i]);
        EXPECT_FALSE(fs::exists(project.output / groupFiles[i]));
        // The holder goes once it is empty: the journal keeps the evidence
        // of the removal.
        EXPECT_FALSE(fs::exists(holderOf(project, record, i)));
        const auto& checkpoint = record.checkpoints[i];
        EXPECT_EQ(checkpoint.phase, FileMemberPhase::completed);
        EXPECT_EQ(checkpoint.sourceFromOperationID, forward.id());
        EXPECT_EQ(checkpoint.sourceSHA256, forward.checkpoints[i].destinationSHA256);
        // The source as proven at completion.
        EXPECT_EQ(checkpoint.destinationSHA256, forward.checkpoints[i].sourceSHA256);
        EXPECT_EQ(checkpoint.destinationDirectory->lastKnownPath,
                  (project.source / "Day1").string());
    }
    std::sort(left.begin(), left.end());
    auto entries = test::folderEntries(project.output / "Day1");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, left);

    // Rows point at their sources with the output paths they had before.
    const auto group = project.group();
    for (std::size_t i = 0; i < group.members.size(); ++i) {
        EXPECT_EQ(group.members[i].currentPath, rowsBefore.members[i].currentPath);
        EXPECT_EQ(group.members[i].outputPath, rowsBefore.members[i].outputPath);
        EXPECT_EQ(group.members[i].sourceVersion, rowsBefore.members[i].sourceVersion);
    }
    EXPECT_EQ(project.record(forward.id()).state, FileOperationState::undone);

    EXPECT_EQ(
        notedBoundaries(run.boundaries()),
        (std::vector<std::string>{"beforeUndoHold(0)", "afterUndoHold(0)", "beforeUndoRemoval(0)",
                                  "afterUndoRemoval(0)", "beforeUndoHold(1)", "afterUndoHold(1)",
                                  "beforeUndoRemoval(1)", "afterUndoRemoval(1)",
                                  "beforeUndoHold(2)", "afterUndoHold(2)", "beforeUndoRemoval(2)",
                                  "afterUndoRemoval(2)", "beforeUndoCompletion"}));
    const auto history = project.history(undo.id());
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].revision, static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(run.notified().back(), history.back());

    // Done is done: a second execute touches nothing.
    const auto output = test::treeDigest(project.output);
    EngineRun again(project.repository);
    EXPECT_EQ(again.execute(undo.id()), record);
    EXPECT_TRUE(again.boundaries().empty());
    EXPECT_EQ(test::treeDigest(project.output), output);
}

// An output the user replaced, edited, moved away or deleted after the copy
// is never held or removed, whether it changed before the undo started or
// while it ran: the undo leaves it where it is and still ends (what it
// removed before stays removed, the rest of the copy is taken back), so that
// the photo is never locked behind a stopped undo.
TEST(CopyUndo, AnOutputChangedSinceTheCopyIsLeftAndTheUndoEnds) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        // Changed at this boundary of the undo; empty: before it starts.
        std::string when;
    };
    const auto moveOut = [](const fs::path& file) {
        fs::rename(file, file.parent_path().parent_path() / "moved-out.jpg");
    };
    const auto remove = [](const fs::path& file) {
        fs::remove(file);
    };
    const std::vector<Case> cases{
        {"replaced before", replaceKeepingContents, ""},
        {"edited before", rewriteKeepingTimes, ""},
        {"moved out before", moveOut, ""},
        {"deleted before", remove, ""},
        {"replaced during", replaceKeepingContents, "beforeUndoHold(1)"},
        {"edited during", rewriteKeepingTimes, "beforeUndoHold(1)"},
        {"moved out during", moveOut, "beforeUndoHold(1)"},
        {"deleted during", remove, "beforeUndoHold(1)"},
        {"edited while the first is removed", rewriteKeepingTimes, "beforeUndoRemoval(0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineProject project(SelectedAction::copy);
        const auto sources = test::treeDigest(project.source);
        const auto forward = copied(project);
        const auto undo = undoOf(project, forward);
        const fs::path target = project.output / groupFiles[1];
        std::string changed;
        const auto change = [&] {
            c.change(target);
            changed = fs::exists(target) ? test::fileDigest(target) : "";
        };
        if (c.when.empty()) {
            change();
        }
        EngineRun run(project.repository);
        run.onBoundary = [&](const FileOperationBoundary& point) {
            if (describe(point) == c.when) {
                change();
            }
        };
        const auto record = run.execute(undo.id());
        EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        if (record.state != FileOperationState::completed) {
            continue;
        }
        EXPECT_EQ(project.record(forward.id()).state, FileOperationState::undone);
        // The user's file stays exactly as they left it; the rest of the
        // copy is gone, the sources untouched.
        EXPECT_EQ(fs::exists(target) ? test::fileDigest(target) : "", changed);
        EXPECT_FALSE(fs::exists(project.output / groupFiles[0]));
        EXPECT_FALSE(fs::exists(project.output / groupFiles[2]));
        EXPECT_EQ(test::treeDigest(project.source), sources);
        EXPECT_EQ(record.checkpoints[1].keptOutput, FileKeptOutput::changed);
        EXPECT_FALSE(record.checkpoints[0].keptOutput);
        // The rows point back at the sources, which still hold the photo.
        for (const auto& member : project.group().members) {
            EXPECT_EQ(member.currentPath.rfind(project.source.string(), 0), 0u)
                << member.currentPath;
        }
    }
}

// A copy stopped because another file took a member's output name while it
// ran (the user put one there; nothing is overwritten): its bytes are in
// its staging file beside that file. The undo leaves the other file as it
// is and takes the copy back, its staging file with it, so nothing of the
// stopped copy stays hidden in the output folder.
TEST(CopyUndo, ACopyStoppedByAnotherFileAtItsNameLeavesNoStagingFileBehind) {
    EngineProject project(SelectedAction::copy);
    const auto sources = test::treeDigest(project.source);
    const auto operation = project.decideSelected();
    const fs::path taken = project.output / groupFiles[1];
    FileOperationRecord forward = operation;
    {
        EngineRun run(project.repository);
        run.onBoundary = [&](const FileOperationBoundary& point) {
            if (describe(point) == "beforeCommit(1)") {
                std::ofstream(taken, std::ios::binary) << "another photo";
            }
        };
        forward = run.execute(operation.id());
    }
    ASSERT_TRUE(forward.state == FileOperationState::partial ||
                forward.state == FileOperationState::blocked)
        << rawValue(forward.state);
    ASSERT_EQ(forward.stopKind, FileOperationStopKind::outputOccupied);
    const auto staged = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(project.output)) {
            if (entry.path().filename().string().ends_with(".partial")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    };
    ASSERT_EQ(staged().size(), 1u) << "the stopped copy's bytes wait beside the other file";

    const auto undo = undoOf(project, forward);
    EngineRun run(project.repository);
    const auto record = run.execute(undo.id());
    ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    EXPECT_TRUE(staged().empty());
    EXPECT_EQ(test::readFile(taken), "another photo");
    EXPECT_FALSE(fs::exists(project.output / groupFiles[0]));
    EXPECT_EQ(test::treeDigest(project.source), sources);
}

// The copy of a photo whose original is gone (deleted, or the card it came
// from formatted) is its last one: the undo never removes it, whether the
// original went before the undo, while its copy was about to be held, or
// while it was held (it goes back to its name). The undo still ends; one
// whose original left its name after the undo began first stops, waiting
// for it to come back (it may only have been moved out for a moment), and
// ends so at the next run (Retry) that still finds it gone.
TEST(CopyUndo, TheLastCopyOfAPhotoWhoseOriginalIsGoneIsKept) {
    struct Case {
        const char* name;
        // The original of member 1 goes at this boundary; empty: before.
        std::string when;
        // Edited in place (same size and times) instead of removed.
        bool edited;
        // The first run stops to wait for the original.
        bool waits;
    };
    const std::vector<Case> cases{
        {"removed before the undo", "", false, false},
        {"edited before the undo", "", true, false},
        {"removed before its hold", "beforeUndoHold(1)", false, true},
        {"edited before its hold", "beforeUndoHold(1)", true, false},
        {"removed while its copy is held", "beforeUndoRemoval(1)", false, false},
        {"edited while its copy is held", "beforeUndoRemoval(1)", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineProject project(SelectedAction::copy);
        const auto forward = copied(project);
        const fs::path original = project.source / groupFiles[1];
        const fs::path copy = project.output / groupFiles[1];
        const std::string photo = test::fileDigest(copy);
        const auto undo = undoOf(project, forward);
        const auto goes = [&] {
            if (c.edited) {
                rewriteKeepingTimes(original);
            } else {
                fs::remove(original);
            }
        };
        if (c.when.empty()) {
            goes();
        }
        EngineRun run(project.repository);
        run.onBoundary = [&](const FileOperationBoundary& point) {
            if (describe(point) == c.when) {
                goes();
            }
        };
        auto record = run.execute(undo.id());
        if (c.waits) {
            EXPECT_NE(record.state, FileOperationState::completed);
            EXPECT_EQ(record.stopKind, FileOperationStopKind::sourceFileAway)
                << record.error.value_or("");
            EXPECT_EQ(test::fileDigest(copy), photo) << "the copy waits at its name";
            EngineRun retry(project.repository);
            record = retry.execute(undo.id());
        }
        EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        EXPECT_TRUE(fs::exists(copy));
        if (record.state != FileOperationState::completed || !fs::exists(copy)) {
            continue;
        }
        EXPECT_EQ(test::fileDigest(copy), photo);
        EXPECT_EQ(record.checkpoints[1].keptOutput, FileKeptOutput::onlyCopy);
        // The members whose originals are in place are taken back.
        EXPECT_FALSE(fs::exists(project.output / groupFiles[0]));
        EXPECT_FALSE(fs::exists(project.output / groupFiles[2]));
        EXPECT_FALSE(record.checkpoints[0].keptOutput);
        // Nothing is left of the holder of the kept member.
        EXPECT_FALSE(fs::exists(holderOf(project, record, 1)));
        // A second run finds nothing to do and keeps it too.
        EngineRun again(project.repository);
        EXPECT_EQ(again.execute(undo.id()).state, FileOperationState::completed);
        EXPECT_EQ(test::fileDigest(copy), photo);
    }
}

// An original moved out of its folder while the undo of its copy runs, and
// moved back: the undo waits for it instead of keeping the copy for good,
// and once the original is back the next run (the queue's own, as the
// folder watch sees the file back) takes the copy back like the others.
TEST(CopyUndo, AnUndoWhoseOriginalWasMovedOutFinishesOnceItIsBack) {
    EngineProject project(SelectedAction::copy);
    const auto sources = test::treeDigest(project.source);
    const auto forward = copied(project);
    const fs::path original = project.source / groupFiles[1];
    const fs::path away = project.disk.path() / "elsewhere";
    fs::create_directories(away);
    const auto undo = undoOf(project, forward);
    {
        EngineRun run(project.repository);
        run.onBoundary = [&](const FileOperationBoundary& point) {
            if (describe(point) == "beforeUndoHold(1)") {
                fs::rename(original, away / original.filename());
            }
        };
        const auto record = run.execute(undo.id());
        EXPECT_NE(record.state, FileOperationState::completed);
        EXPECT_EQ(record.stopKind, FileOperationStopKind::sourceFileAway)
            << record.error.value_or("");
        EXPECT_TRUE(fs::exists(project.output / groupFiles[1])) << "the copy waits at its name";
    }
    fs::rename(away / original.filename(), original);
    EngineRun run(project.repository);
    const auto record = run.execute(undo.id());
    ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
        SCOPED_TRACE(groupFiles[i]);
        EXPECT_FALSE(fs::exists(project.output / groupFiles[i]));
        EXPECT_FALSE(record.checkpoints[i].keptOutput);
        EXPECT_FALSE(record.checkpoints[i].error);
    }
    EXPECT_EQ(test::treeDigest(project.source), sources);
    EXPECT_EQ(project.record(forward.id()).state, FileOperationState::undone);
}

// An interrupted undo resumes from the disk: a step done but not journaled
// is recognised and never done twice, and the undo completes.
TEST(CopyUndo, AnInterruptedUndoResumesAtEveryPoint) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"beforeUndoHold(1)",
         {"beforeUndoHold(1)", "afterUndoHold(1)", "beforeUndoRemoval(1)", "afterUndoRemoval(1)"}},
        // Held, not journaled: journaled without holding again.
        {"afterUndoHold(1)", {"beforeUndoRemoval(1)", "afterUndoRemoval(1)"}},
        {"beforeUndoRemoval(1)", {"beforeUndoRemoval(1)", "afterUndoRemoval(1)"}},
        // Removed, not journaled: journaled without a file act.
        {"afterUndoRemoval(1)", {}},
        {"beforeUndoCompletion", {}},
    };
    for (const auto& [point, resumed] : cases) {
        SCOPED_TRACE(point);
        EngineProject project(SelectedAction::copy);
        const auto sources = test::treeDigest(project.source);
        const auto forward = copied(project);
        const auto undo = undoOf(project, forward);
        {
            EngineRun run(project.repository);
            run.onBoundary = [&](const FileOperationBoundary& at) {
                if (describe(at) == point) {
                    throw FileOperationInterruption();
                }
            };
            EXPECT_EQ(run.executeOutcome(undo.id()), "interrupted");
            EXPECT_EQ(project.record(undo.id()).state, FileOperationState::running);
        }
        EngineRun next(project.repository);
        const auto record = next.execute(undo.id());
        EXPECT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        if (record.state != FileOperationState::completed) {
            continue;
        }
        std::vector<std::string> expected = resumed;
        for (const char* rest : {"beforeUndoHold(2)", "afterUndoHold(2)", "beforeUndoRemoval(2)",
                                 "afterUndoRemoval(2)"}) {
            if (point != "beforeUndoCompletion") {
                expected.push_back(rest);
            }
        }
        expected.push_back("beforeUndoCompletion");
        EXPECT_EQ(next.boundaries(), expected);
        for (std::size_t i = 0; i < groupFiles.size(); ++i) {
            EXPECT_FALSE(fs::exists(project.output / groupFiles[i]));
            EXPECT_FALSE(fs::exists(holderOf(project, record, i)));
        }
        EXPECT_EQ(test::treeDigest(project.source), sources);
        EXPECT_EQ(project.record(forward.id()).state, FileOperationState::undone);
    }
}

// A holder made by a crashed run before its checkpoint: adopted when it is
// exactly what creation makes; replaced after its checkpoint: refused.
TEST(CopyUndo, HoldersLeftByACrashAreAdoptedAndReplacedOnesRefused) {
    {
        SCOPED_TRACE("unjournaled empty holder");
        EngineProject project(SelectedAction::copy);
        const auto forward = copied(project);
        const auto undo = undoOf(project, forward);
        const fs::path holder = holderOf(project, undo, 0);
        fs::create_directory(holder);
        fs::permissions(holder, fs::perms(0700), fs::perm_options::replace);
        const auto inode = test::versionInode(holder);
        EngineRun run(project.repository);
        // The very folder holds the output; it goes once the undo is done.
        std::optional<std::uint64_t> holding;
        run.onBoundary = [&](const FileOperationBoundary& at) {
            if (describe(at) == "afterUndoHold(0)") {
                holding = test::versionInode(holder);
            }
        };
        const auto record = run.execute(undo.id());
        ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        EXPECT_EQ(holding, inode);
        EXPECT_FALSE(fs::exists(holder));
        EXPECT_FALSE(fs::exists(project.output / groupFiles[0]));
    }
    for (const char* kind : {"holder with an entry", "holder open to others"}) {
        SCOPED_TRACE(kind);
        EngineProject project(SelectedAction::copy);
        const auto forward = copied(project);
        const auto undo = undoOf(project, forward);
        const fs::path holder = holderOf(project, undo, 0);
        fs::create_directory(holder);
        if (std::string(kind) == "holder with an entry") {
            fs::permissions(holder, fs::perms(0700), fs::perm_options::replace);
            project.disk.write(fs::relative(holder / "held", project.disk.path()).string(), "x");
        } else {
            fs::permissions(holder, fs::perms(0755), fs::perm_options::replace);
        }
        const auto before = test::treeDigest(project.output);
        EngineRun run(project.repository);
        const auto record = run.execute(undo.id());
        EXPECT_EQ(record.state, FileOperationState::blocked);
        EXPECT_EQ(record.error, "Create exclusive source holding directory: File exists [17]");
        EXPECT_EQ(test::treeDigest(project.output), before);
    }
    {
        SCOPED_TRACE("journaled holder replaced");
        EngineProject project(SelectedAction::copy);
        const auto forward = copied(project);
        const auto undo = undoOf(project, forward);
        {
            EngineRun run(project.repository);
            run.onBoundary = [&](const FileOperationBoundary& at) {
                if (describe(at) == "beforeUndoHold(0)") {
                    throw FileOperationInterruption();
                }
            };
            EXPECT_EQ(run.executeOutcome(undo.id()), "interrupted");
        }
        const fs::path holder = holderOf(project, undo, 0);
        fs::remove(holder);
        fs::create_directory(holder);
        fs::permissions(holder, fs::perms(0700), fs::perm_options::replace);
        const auto before = test::treeDigest(project.output);
        EngineRun run(project.repository);
        const auto record = run.execute(undo.id());
        EXPECT_EQ(record.state, FileOperationState::partial);
        EXPECT_EQ(record.error, "Source holding directory was replaced");
        EXPECT_EQ(test::treeDigest(project.output), before);
    }
}

// A copy stopped while writing member 0: the stop comes right after the
// staging checkpoint, and the bytes a crash would have left are appended
// to the logged staging file by hand (`prefix` bytes of the source, or
// `foreign` bytes).
struct InterruptedCopy {
    EngineProject project{SelectedAction::copy, std::nullopt, 3u << 20};
    FileOperationRecord forward = project.decideSelected();
    fs::path staging = forward.plan.members.at(0).stagingPath.value();

    InterruptedCopy() {
        EngineRun run(project.repository);
        SharedTask<FileOperationRecord> task;
        std::atomic<bool> started{false};
        run.onCheckpoint = [&](const FileOperationRecord& record) {
            if (record.checkpoints[0].phase == FileMemberPhase::staging) {
                while (!started) {
                    std::this_thread::yield();
                }
                task.cancel();
            }
        };
        task = run.start(forward.id());
        started = true;
        task.blockingWait();
        forward = project.record(forward.id());
    }

    void append(const std::string& bytes) const {
        const int descriptor = ::open(staging.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        ::close(descriptor);
    }
    std::string sourcePrefix(std::size_t size) const {
        std::ifstream in(project.source / groupFiles[0], std::ios::binary);
        std::string bytes(size, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        return bytes;
    }
};

TEST(CopyUndo, APartialStagingFileIsRemovedOnlyWhileItIsAPrefixOfTheUnchangedSource) {
    {
        SCOPED_TRACE("prefix of the unchanged source");
        InterruptedCopy copy;
        ASSERT_EQ(copy.forward.state, FileOperationState::paused);
        ASSERT_EQ(copy.forward.checkpoints[0].phase, FileMemberPhase::staging);
        copy.append(copy.sourcePrefix(1500000));
        const auto sources = test::treeDigest(copy.project.source);
        const auto undo = undoOf(copy.project, copy.forward);
        EngineRun run(copy.project.repository);
        const auto record = run.execute(undo.id());
        ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        EXPECT_FALSE(fs::exists(copy.staging));
        EXPECT_EQ(record.checkpoints[0].sourceName, copy.staging.filename().string());
        EXPECT_EQ(test::treeDigest(copy.project.source), sources);
        // Members 1 and 2 were never started: nothing to remove.
        EXPECT_FALSE(fs::exists(holderOf(copy.project, record, 1)));
        EXPECT_EQ(copy.project.record(copy.forward.id()).state, FileOperationState::undone);
    }
    struct Refusal {
        const char* name;
        std::function<void(InterruptedCopy&)> change;
        std::string error;
    };
    const std::vector<Refusal> refusals{
        {"source edited since",
         [](InterruptedCopy& c) {
             c.append(c.sourcePrefix(1000));
             c.project.disk.write("Shoot/" + groupFiles[0], test::rawFileBytes(3u << 20, 9));
         },
         "Copy output was replaced or modified; preserving it"},
        {"bytes that are not the source's",
         [](InterruptedCopy& c) { c.append(std::string(1000, 'x')); },
         "Interrupted copy prefix changed"},
        {"staging file replaced", [](InterruptedCopy& c) { replaceKeepingContents(c.staging); },
         "Temporary copy has no logged ownership; preserving it"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        InterruptedCopy copy;
        InterruptedCopy& c = copy;
        r.change(c);
        const auto before = test::treeDigest(copy.project.disk.path());
        const auto undo = undoOf(copy.project, copy.forward);
        EngineRun run(copy.project.repository);
        const auto record = run.execute(undo.id());
        EXPECT_EQ(record.state, FileOperationState::blocked);
        EXPECT_EQ(record.error, r.error);
        auto after = test::treeDigest(copy.project.disk.path());
        // Only the project database changed.
        std::erase_if(after, [](const auto& e) { return e.first.starts_with("Project"); });
        auto expected = before;
        std::erase_if(expected, [](const auto& e) { return e.first.starts_with("Project"); });
        EXPECT_EQ(after, expected);
    }
}

// A copy killed between creating its staging file and journaling it leaves an
// empty private file the journal does not own: the member counts as
// untouched and the file stays; anything else under that name is refused.
TEST(CopyUndo, AnEmptyUnloggedStagingFileIsUntouched) {
    struct Case {
        const char* name;
        std::string contents;
        unsigned mode;
        std::string state;
    };
    const std::vector<Case> cases{
        {"empty private file", "", 0600, "completed"},
        {"file with bytes", "x", 0600, "blocked"},
        {"file open to others", "", 0644, "blocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineProject project(SelectedAction::copy);
        const auto operation = project.decideSelected();
        // Stopped before member 2's transfer began.
        {
            EngineRun run(project.repository);
            run.onBoundary = [&](const FileOperationBoundary& at) {
                if (describe(at) == "afterCommit(1)") {
                    throw FileOperationInterruption();
                }
            };
            EXPECT_EQ(run.executeOutcome(operation.id()), "interrupted");
        }
        const auto forward = project.record(operation.id());
        EXPECT_EQ(forward.checkpoints[2].phase, FileMemberPhase::pending);
        if (forward.checkpoints[2].phase != FileMemberPhase::pending) {
            continue;
        }
        const fs::path staging = forward.plan.members[2].stagingPath.value();
        project.disk.write(fs::relative(staging, project.disk.path()).string(), c.contents);
        fs::permissions(staging, fs::perms(c.mode), fs::perm_options::replace);

        const auto undo = undoOf(project, forward);
        EngineRun run(project.repository);
        const auto record = run.execute(undo.id());
        EXPECT_EQ(rawValue(record.state), c.state) << record.error.value_or("");
        EXPECT_TRUE(fs::exists(staging));
        if (c.state == "completed") {
            EXPECT_EQ(record.checkpoints[2].sourceDirectory, std::nullopt);
            EXPECT_FALSE(fs::exists(project.output / groupFiles[0]));
        } else {
            EXPECT_EQ(record.error, "Temporary copy has no logged ownership; preserving it");
            EXPECT_TRUE(fs::exists(project.output / groupFiles[0]));
        }
    }
}

// Refusals of the inventory itself on records the engine made: an undo that
// does not freeze its forward copy, and evidence without a birth time.
TEST(CopyUndo, TheInventoryRefusesRecordsItCannotProve) {
    EngineProject project(SelectedAction::copy);
    const auto forward = copied(project);
    const auto undo = undoOf(project, forward);
    const VerifiedFileIO::Cancelled never;
    ASSERT_EQ(CopyUndoRecovery::inventory(forward, undo, never).size(), 3u);

    const std::string frozen = "Copy undo does not identify its frozen forward operation";
    struct Case {
        const char* name;
        std::function<void(FileOperationRecord& forward, FileOperationRecord& undo)> change;
        std::string error;
    };
    const std::vector<Case> cases{
        {"changed destination path",
         [](auto&, auto& u) { u.plan.members[1].destinationPath = "/elsewhere/DSC01234.JPG"; },
         frozen},
        {"another target", [](auto&, auto& u) { u.plan.undoOf = OperationID::random(); }, frozen},
        {"other rules", [](auto&, auto& u) { u.plan.rules.revision += 1; }, frozen},
        {"a move undone",
         [](auto& f, auto& u) {
             f.plan.action = FileAction::move;
             u.plan.action = FileAction::move;
         },
         frozen},
        {"output folder saved without birth time",
         [](auto& f, auto&) { f.checkpoints[0].destinationDirectory->createdNanoseconds.reset(); },
         "Undo directory lacks a saved birth identity"},
        {"unbound member with evidence",
         [](auto&, auto& u) { u.checkpoints[0].sourceSHA256 = std::string(64, 'a'); },
         "Unbound copy undo has filesystem evidence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = forward;
        auto u = undo;
        c.change(f, u);
        EXPECT_EQ(outcome([&] { (void)CopyUndoRecovery::inventory(f, u, never); }), c.error);
    }
    EXPECT_THROW((void)CopyUndoRecovery::inventory(forward, undo, [] { return true; }),
                 CancellationError);
}

} // namespace copy_undo_test
} // namespace zorvik

namespace zorvik {
namespace copy_undo_test {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

// The output a move left when it copied across file systems is found and
// proven like a copy's; a move that renamed has no copy to clean up.
TEST(CopyUndoRecovery, CopiedOutputOfAMove) {
    const VerifiedFileIO::Cancelled never;
    test::TempDirectory shm("/dev/shm");
    {
        EngineProject project(SelectedAction::move, shm / "Out");
        const auto operation = project.decideSelected();
        EngineRun run(project.repository);
        const auto forward = run.execute(operation.id());
        ASSERT_EQ(forward.transferUsesCopy, true);
        for (std::size_t i = 0; i < groupFiles.size(); ++i) {
            const auto entry = CopyUndoRecovery::copiedOutput(forward, i, never);
            ASSERT_NE(entry.output(), nullptr);
            EXPECT_EQ(entry.output()->name, fs::path(groupFiles[i]).filename().string());
            EXPECT_EQ(entry.output()->proof.sha256, forward.checkpoints[i].destinationSHA256);
        }
        EXPECT_EQ(outcome([&] { (void)CopyUndoRecovery::copiedOutput(forward, 3, never); }),
                  "Output cleanup requires a copied forward member");
        // An output the user changed since is not the move's copy: the
        // user's, kept.
        rewriteKeepingTimes(project.output / groupFiles[0]);
        const auto changed = CopyUndoRecovery::copiedOutput(forward, 0, never);
        ASSERT_NE(changed.kept(), nullptr);
        EXPECT_EQ(changed.kept()->why, FileKeptOutput::changed);
        EXPECT_EQ(changed.kept()->message, "Copy output content changed; preserving it");
    }
    {
        EngineProject project(SelectedAction::move);
        const auto operation = project.decideSelected();
        EngineRun run(project.repository);
        const auto forward = run.execute(operation.id());
        ASSERT_EQ(forward.transferUsesCopy, false);
        EXPECT_EQ(outcome([&] { (void)CopyUndoRecovery::copiedOutput(forward, 0, never); }),
                  "Output cleanup requires a copied forward member");
    }
}

// Rows point back only where the source still proves to be the copied file
// and the row still names it; an output path that names another file stays.
TEST(CopyUndoRecovery, SourceProjectionsOnlyForProvenSources) {
    const VerifiedFileIO::Cancelled never;
    EngineProject project(SelectedAction::copy);
    const auto forward = copied(project);
    auto rows = project.group().members;
    auto rowOf = [&](std::size_t index) -> PhotoAssetMember& {
        for (auto& row : rows) {
            if (row.id == forward.plan.members[index].memberID) {
                return row;
            }
        }
        throw std::runtime_error("no row");
    };
    const auto all = CopyUndoRecovery::sourceProjections(forward, rows, never);
    ASSERT_EQ(all.size(), 3u);
    for (const auto& projection : all) {
        const auto& checkpoint = forward.checkpoints[projection.index];
        EXPECT_EQ(projection.location.path, rowOf(projection.index).currentPath);
        EXPECT_EQ(projection.location.outputPath, checkpoint.sourceOutputPath);
        EXPECT_EQ(projection.proof.sha256, checkpoint.sourceSHA256);
    }

    // Member 0's row was moved elsewhere by the user; member 1's output path
    // names another file; member 2's source was edited since the copy.
    rowOf(0).currentPath = (project.disk / "Elsewhere/DSC01234.ARW").string();
    rowOf(1).outputPath = (project.disk / "Other/DSC01234.JPG").string();
    rewriteKeepingTimes(project.source / groupFiles[2]);
    const auto some = CopyUndoRecovery::sourceProjections(forward, rows, never);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].index, 1u);
    EXPECT_EQ(some[0].location.outputPath, rowOf(1).outputPath);
    EXPECT_THROW((void)CopyUndoRecovery::sourceProjections(forward, rows, [] { return true; }),
                 CancellationError);
}

// A cancelled undo is paused with nothing half done, and the next run
// continues from its last checkpoint.
TEST(CopyUndo, ACancelledUndoPausesAndResumes) {
    EngineProject project(SelectedAction::copy);
    const auto forward = copied(project);
    const auto undo = undoOf(project, forward);
    EngineRun run(project.repository);
    SharedTask<FileOperationRecord> task;
    std::atomic<bool> started{false};
    run.onBoundary = [&](const FileOperationBoundary& point) {
        if (describe(point) == "beforeUndoHold(1)") {
            while (!started) {
                std::this_thread::yield();
            }
            task.cancel();
        }
    };
    task = run.start(undo.id());
    started = true;
    task.blockingWait();
    EXPECT_THROW(task.get(), CancellationError);
    const auto paused = project.record(undo.id());
    EXPECT_EQ(paused.state, FileOperationState::paused);
    EXPECT_EQ(paused.checkpoints[0].phase, FileMemberPhase::sourceRemoved);
    EXPECT_EQ(paused.checkpoints[1].phase, FileMemberPhase::staging);
    EXPECT_FALSE(fs::exists(project.output / groupFiles[0]));
    EXPECT_TRUE(fs::exists(project.output / groupFiles[1]));

    EngineRun next(project.repository);
    const auto record = next.execute(undo.id());
    EXPECT_EQ(record.state, FileOperationState::completed);
    for (const auto& file : groupFiles) {
        EXPECT_FALSE(fs::exists(project.output / file));
    }
}

} // namespace copy_undo_test
} // namespace zorvik
