// A photo picked, then rejected or cleared, then picked again, on real files
// with the real engine and the real Trash under a temporary HOME. The second
// pick finds the photo's own output where the first one left it (a copy it
// proved, or under move rules the photo itself) and takes it over instead of
// stopping on the occupied name; a file there that is not that output is
// never replaced. Undo then takes the decisions back one at a time.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/DecisionRefusals.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <unordered_set>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

struct RulePair {
    const char* name;
    SelectedAction selected;
    RejectedAction rejected;
};

const RulePair copyTrash{"copy/Trash", SelectedAction::copy, RejectedAction::trash};
const RulePair moveTrash{"move/Trash", SelectedAction::move, RejectedAction::trash};
const RulePair copyMark{"copy/mark-only", SelectedAction::copy, RejectedAction::markOnly};
const RulePair moveMark{"move/mark-only", SelectedAction::move, RejectedAction::markOnly};

// When the second decision comes, measured against the first pick's file
// work.
enum class Moment { beforeWork, whileWorking, afterWork };

const char* momentName(Moment moment) {
    switch (moment) {
    case Moment::beforeWork:
        return "before the pick's files moved";
    case Moment::whileWorking:
        return "while the pick's files move";
    case Moment::afterWork:
        return "after the pick's files landed";
    }
    return "";
}

// The group's file names (without folder) with their original digests.
std::map<std::string, std::string> originalDigests(const EngineProject& project) {
    std::map<std::string, std::string> digests;
    for (const auto& file : groupFiles) {
        digests[fs::path(file).filename().string()] = test::sha256sum(project.source / file);
    }
    return digests;
}

// Every regular file below `root` as "<name> <sha256>", sorted.
std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> found;
    if (!fs::exists(root)) {
        return found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (fs::is_regular_file(fs::symlink_status(entry.path()))) {
            found.push_back(entry.path().filename().string() + " " + test::sha256sum(entry.path()));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> asFiles(const std::map<std::string, std::string>& digests) {
    std::vector<std::string> files;
    for (const auto& [name, digest] : digests) {
        files.push_back(name + " " + digest);
    }
    return files;
}

std::vector<std::string> namesOf(const std::map<std::string, std::string>& digests) {
    std::vector<std::string> names;
    for (const auto& [name, digest] : digests) {
        names.push_back(name);
    }
    return names;
}

// Runs every operation of the group that has not ended, in journal order,
// each once, also those journaled meanwhile (a restored decision carried
// out); answers each that stopped as "<state>: <error>".
std::vector<std::string> runQueue(const EngineProject& project, EngineRun& run) {
    std::unordered_set<OperationID> ran;
    for (bool more = true; more;) {
        more = false;
        for (const auto& record : syncWait(project.repository->operations(project.group().id))) {
            if (!terminal(record.state) && ran.insert(record.id()).second) {
                (void)run.execute(record.id());
                more = true;
            }
        }
    }
    std::vector<std::string> stopped;
    for (const auto& record : syncWait(project.repository->operations(project.group().id))) {
        if (!terminal(record.state)) {
            stopped.push_back(std::string(rawValue(record.state)) + ": " +
                              record.error.value_or(""));
        }
    }
    return stopped;
}

std::string decisionOf(const EngineProject& project) {
    const auto decision = project.group().decision;
    if (!decision || !decision->value) {
        return "undecided";
    }
    return *decision->value == GroupDecision::selected ? "selected" : "rejected";
}

// Holds the next operation the run carries out at its first commit until
// released. REQUIRES: the run is idle when the hold ends.
class CommitHold {
public:
    explicit CommitHold(EngineRun& run) : run_(run) {
        run.onBoundary = [this](const FileOperationBoundary& point) {
            if (describe(point) == "beforeCommit(0)" && !held_.exchange(true)) {
                reached_.set_value();
                released_.wait();
            }
        };
    }
    ~CommitHold() { run_.onBoundary = nullptr; }
    CommitHold(const CommitHold&) = delete;
    CommitHold& operator=(const CommitHold&) = delete;

    void waitUntilHeld() { reached_.get_future().wait(); }
    void release() { release_.set_value(); }

private:
    EngineRun& run_;
    std::atomic<bool> held_{false};
    std::promise<void> reached_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

TEST(PickAgain, APickAfterARejectionOrAClearTakesOverThePhotosOwnOutput) {
    struct Case {
        RulePair rules;
        Moment moment;
        // The decision between the two picks: rejected, or a clear.
        std::optional<GroupDecision> between;
        // The rejection's Trash move is carried out before the second pick,
        // which is then refused: the photo is in the Trash.
        bool trashRuns = false;
    };
    std::vector<Case> cases;
    for (const RulePair& rules : {copyTrash, moveTrash, copyMark, moveMark}) {
        for (const Moment moment : {Moment::beforeWork, Moment::whileWorking, Moment::afterWork}) {
            cases.push_back({rules, moment, GroupDecision::rejected});
            cases.push_back({rules, moment, std::nullopt});
            if (rules.rejected == RejectedAction::trash) {
                cases.push_back({rules, moment, GroupDecision::rejected, true});
            }
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rules.name) + ", " + momentName(c.moment) + ", " +
                     (c.between ? "rejected" : "cleared") +
                     (c.trashRuns ? ", its Trash move carried out" : ""));
        test::TemporaryHome home;
        EngineProject project(c.rules.selected, {}, 4096, {}, c.rules.rejected);
        const auto original = originalDigests(project);
        const GroupID group = project.group().id;
        EngineRun run(project.repository);
        auto& repository = *project.repository;

        const auto first = syncWait(repository.decideAndEnqueue(group, GroupDecision::selected,
                                                                /*settledFiles=*/true));
        bool refused = false;
        // The second pick, as the program asks for it; a refusal because the
        // photo is in the Trash is one outcome the case expects.
        const auto pickAgain = [&](bool settled) {
            try {
                (void)syncWait(
                    repository.decideAndEnqueue(group, GroupDecision::selected, settled));
            } catch (const TrashedMemberError&) {
                refused = true;
            }
        };
        switch (c.moment) {
        case Moment::beforeWork:
            (void)syncWait(repository.decideAndEnqueue(group, c.between, true));
            if (c.trashRuns) {
                EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
            }
            pickAgain(true);
            break;
        case Moment::whileWorking: {
            // Decided while the pick's first file is on its way. The program
            // waits for the files to settle (its decision comes after the
            // work, as below); journaled at once, behind the running
            // operation, it is planned from where the files were.
            CommitHold hold(run);
            auto working = run.start(first.operation.id());
            hold.waitUntilHeld();
            EXPECT_THROW((void)syncWait(repository.decideAndEnqueue(group, c.between, true)),
                         UnsettledGroupFilesError);
            (void)syncWait(repository.decideAndEnqueue(group, c.between, false));
            if (!c.trashRuns) {
                pickAgain(false);
            }
            hold.release();
            working.blockingWait();
            EXPECT_EQ(working.get().state, FileOperationState::completed);
            if (c.trashRuns) {
                EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
                pickAgain(true);
            }
            break;
        }
        case Moment::afterWork:
            EXPECT_EQ(run.execute(first.operation.id()).state, FileOperationState::completed);
            (void)syncWait(repository.decideAndEnqueue(group, c.between, true));
            if (c.trashRuns) {
                EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
            }
            pickAgain(true);
            break;
        }
        EXPECT_EQ(refused, c.trashRuns);
        EXPECT_EQ(runQueue(project, run), std::vector<std::string>{}) << "no operation stopped";

        const fs::path outputFolder = project.output / "Day1";
        const fs::path sourceFolder = project.source / "Day1";
        const fs::path trashFiles = home.dataHome() / "Trash/files";
        const bool copies = c.rules.selected == SelectedAction::copy;
        // Whether the first pick's files had landed before the rejection.
        const bool landed = c.moment != Moment::beforeWork;
        if (!c.trashRuns) {
            EXPECT_EQ(decisionOf(project), "selected");
            EXPECT_EQ(filesUnder(outputFolder), asFiles(original)) << "one copy of each file";
            EXPECT_EQ(test::folderEntries(outputFolder), namesOf(original));
            EXPECT_EQ(filesUnder(sourceFolder),
                      copies ? asFiles(original) : std::vector<std::string>{});
            EXPECT_EQ(test::folderEntries(sourceFolder),
                      copies ? namesOf(original) : std::vector<std::string>{});
            EXPECT_EQ(filesUnder(trashFiles), std::vector<std::string>{});
        } else {
            EXPECT_EQ(decisionOf(project), "rejected");
            // A copy that landed stays in the output; the photo itself is
            // in the Trash.
            const bool copyStays = copies && landed;
            EXPECT_EQ(filesUnder(outputFolder),
                      copyStays ? asFiles(original) : std::vector<std::string>{});
            EXPECT_EQ(test::folderEntries(outputFolder),
                      copyStays ? namesOf(original) : std::vector<std::string>{});
            EXPECT_EQ(test::folderEntries(sourceFolder), std::vector<std::string>{});
            EXPECT_EQ(filesUnder(trashFiles), asFiles(original));
        }
    }
}

// A file at the output name that is not the photo's own output (other
// bytes, or the same bytes in a file the first pick did not make) stops the
// second pick and is kept as it is.
// A photo picked under move rules sits in the output folder; the rules turn
// to copy and the photo is rejected (only marked) and picked again: the
// copy finds the photo's own file at its output name, so the pick is met
// and nothing stops. Undo takes both picks back: the photo returns to its
// folder.
TEST(PickAgain, APickUnderCopyRulesOfAPhotoMovedByAnEarlierPickTakesItOver) {
    test::TemporaryHome home;
    EngineProject project(SelectedAction::move, {}, 4096, {}, RejectedAction::markOnly);
    const auto original = originalDigests(project);
    EngineRun run(project.repository);
    auto& repository = *project.repository;
    const auto first = project.decideSelected();
    ASSERT_EQ(run.execute(first.id()).state, FileOperationState::completed);
    ProjectRules rules = syncWait(repository.rules());
    rules.selectedAction = SelectedAction::copy;
    (void)syncWait(repository.updateRules(rules));

    (void)project.decideRejected();
    (void)project.decideSelected();
    EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
    EXPECT_EQ(decisionOf(project), "selected");
    EXPECT_EQ(filesUnder(project.output / "Day1"), asFiles(original));
    EXPECT_EQ(filesUnder(project.source / "Day1"), std::vector<std::string>{});

    for (const char* expected : {"rejected", "selected", "undecided"}) {
        const auto target = syncWait(repository.undoTarget(project.group().id));
        ASSERT_TRUE(target);
        (void)syncWait(repository.enqueueUndo(target->id()));
        EXPECT_EQ(runQueue(project, run), std::vector<std::string>{}) << expected;
        EXPECT_EQ(decisionOf(project), expected);
    }
    EXPECT_EQ(filesUnder(project.output / "Day1"), std::vector<std::string>{});
    EXPECT_EQ(filesUnder(project.source / "Day1"), asFiles(original));
}

TEST(PickAgain, AFileThePhotoDidNotMakeStillOccupiesTheOutputName) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> replace;
    };
    const Case cases[] = {
        {"other bytes",
         [](const fs::path& file) {
             fs::remove(file);
             std::ofstream(file, std::ios::binary) << "not the photo";
         }},
        {"the same bytes in another file",
         [](const fs::path& file) {
             const std::string bytes = test::readFile(file);
             fs::remove(file);
             std::ofstream(file, std::ios::binary) << bytes;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryHome home;
        EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::markOnly);
        EngineRun run(project.repository);
        const auto first = project.decideSelected();
        if (run.execute(first.id()).state != FileOperationState::completed) {
            ADD_FAILURE() << "the first pick did not complete";
            continue;
        }
        const fs::path occupied = project.output / groupFiles[0];
        c.replace(occupied);
        const auto kept = test::treeDigest(project.output);

        (void)project.decideRejected();
        const auto second = project.decideSelected();
        const auto record = run.execute(second.id());
        EXPECT_EQ(record.state, FileOperationState::blocked);
        EXPECT_EQ(record.error, "Output name is occupied: DSC01234.ARW");
        EXPECT_EQ(test::treeDigest(project.output), kept);
    }
}

// Undo takes the decisions back newest first: the second pick (its output
// was the first pick's, so it stays), the rejection (the photo comes back
// from the Trash), the first pick (its copy is removed). With one output
// gone before the second pick, that pick copies it again, and its undo
// removes only that copy.
TEST(PickAgain, UndoLeavesATakenOverOutputToThePickThatMadeIt) {
    for (const bool oneOutputGone : {false, true}) {
        SCOPED_TRACE(oneOutputGone ? "one output copied again" : "every output taken over");
        test::TemporaryHome home;
        EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash);
        const auto original = originalDigests(project);
        EngineRun run(project.repository);
        auto& repository = *project.repository;
        const fs::path outputFolder = project.output / "Day1";
        const fs::path sourceFolder = project.source / "Day1";
        const fs::path trashFiles = home.dataHome() / "Trash/files";

        const auto first = project.decideSelected();
        if (run.execute(first.id()).state != FileOperationState::completed) {
            ADD_FAILURE() << "the first pick did not complete";
            continue;
        }
        (void)project.decideRejected();
        if (oneOutputGone) {
            fs::remove(project.output / groupFiles[1]);
        }
        const auto second = project.decideSelected();
        const auto picked = run.execute(second.id());
        EXPECT_EQ(picked.state, FileOperationState::completed) << picked.error.value_or("");
        if (picked.state != FileOperationState::completed) {
            continue;
        }
        for (std::size_t i = 0; i < picked.checkpoints.size(); ++i) {
            const bool copiedAgain =
                oneOutputGone && picked.plan.members[i].originalRelativePath == groupFiles[1];
            EXPECT_EQ(picked.checkpoints[i].outputFromOperationID,
                      copiedAgain ? std::nullopt : std::optional(first.id()));
        }

        const auto undoSecond = syncWait(repository.enqueueUndo(second.id())).operation;
        // With nothing of its own to remove it is taken back without file
        // work.
        EXPECT_EQ(undoSecond.plan.action, oneOutputGone ? FileAction::copy : FileAction::markOnly);
        EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
        EXPECT_EQ(decisionOf(project), "rejected");
        auto kept = original;
        auto entries = namesOf(original);
        if (oneOutputGone) {
            // The copy made again is removed, and its holder with it once
            // empty.
            kept.erase(fs::path(groupFiles[1]).filename().string());
            entries = namesOf(kept);
        }
        EXPECT_EQ(filesUnder(outputFolder), asFiles(kept));
        EXPECT_EQ(test::folderEntries(outputFolder), entries);
        EXPECT_EQ(filesUnder(sourceFolder), std::vector<std::string>{});
        EXPECT_EQ(filesUnder(trashFiles), asFiles(original));
        if (oneOutputGone) {
            // The first pick's undo then meets a copy that is gone, which
            // it leaves and ends: CopyUndo tests that on its own.
            continue;
        }

        for (const char* expected : {"selected", "undecided"}) {
            const auto target = syncWait(repository.undoTarget(project.group().id));
            if (!target) {
                ADD_FAILURE() << "nothing to undo for " << expected;
                break;
            }
            (void)syncWait(repository.enqueueUndo(target->id()));
            EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
            EXPECT_EQ(decisionOf(project), expected);
        }
        EXPECT_EQ(filesUnder(outputFolder), std::vector<std::string>{});
        EXPECT_EQ(filesUnder(sourceFolder), asFiles(original));
        EXPECT_EQ(filesUnder(trashFiles), std::vector<std::string>{});
    }
}

// Copy rules: the pick's undo finds the originals gone and keeps the copies
// as the photo's last ones; the originals come back as they were and
// the photo is picked again. The copies the undo kept are the photo's own,
// proven unchanged, so the pick takes them over: one file at each output
// name, nothing hidden beside it, and no stop on the occupied name.
TEST(PickAgain, APickAfterAnUndoThatKeptTheLastCopyTakesItOver) {
    test::TemporaryHome home;
    EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::markOnly);
    const auto original = originalDigests(project);
    EngineRun run(project.repository);
    auto& repository = *project.repository;
    const fs::path outputFolder = project.output / "Day1";
    const fs::path sourceFolder = project.source / "Day1";

    const auto first = project.decideSelected();
    ASSERT_EQ(run.execute(first.id()).state, FileOperationState::completed);
    // Taken out of the folder by another program (gone, as far as the
    // undo can see) and later put back as the very same files.
    const fs::path away = project.source.parent_path() / "away";
    fs::create_directories(away);
    for (const auto& file : groupFiles) {
        fs::rename(project.source / file, away / fs::path(file).filename());
    }
    const auto undo = syncWait(repository.enqueueUndo(first.id())).operation;
    EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
    for (const auto& checkpoint : syncWait(repository.operation(undo.id())).checkpoints) {
        EXPECT_EQ(checkpoint.keptOutput, FileKeptOutput::onlyCopy);
    }
    EXPECT_EQ(decisionOf(project), "undecided");
    for (const auto& file : groupFiles) {
        fs::rename(away / fs::path(file).filename(), project.source / file);
    }

    const auto second = project.decideSelected();
    const auto picked = run.execute(second.id());
    EXPECT_EQ(picked.state, FileOperationState::completed) << picked.error.value_or("");
    for (const auto& checkpoint : picked.checkpoints) {
        EXPECT_EQ(checkpoint.outputFromOperationID, std::optional(first.id()));
    }
    EXPECT_EQ(decisionOf(project), "selected");
    EXPECT_EQ(filesUnder(outputFolder), asFiles(original));
    EXPECT_EQ(test::folderEntries(outputFolder), namesOf(original));
    EXPECT_EQ(filesUnder(sourceFolder), asFiles(original));
    EXPECT_EQ(test::folderEntries(sourceFolder), namesOf(original));
}

// The rules turn between two picks of one photo, in any order and with a
// rejection (only marked), a clear or nothing in between: the later pick
// finds the photo's own proven file at its output name (an earlier copy's
// output, or the photo itself an earlier move put there) and never stops on
// it. Under move rules it takes an earlier copy over as its output and then
// disposes of the source as a move that copied does; under copy rules it
// takes the moved photo over. Undo then takes every decision back without a
// stop, and the photo's bytes are on the disk after every step.
TEST(PickAgain, APickAfterTheRulesTurnNeverStopsOnThePhotosOwnFile) {
    struct Case {
        const char* name;
        SelectedAction first;
        // P pick, X reject, C clear, c rules to copy, m rules to move; d:
        // another program deletes the photo's files in the output folder
        // while the next pick holds the original for its removal.
        std::string keys;
    };
    const Case cases[] = {
        {"copy, X, move, P", SelectedAction::copy, "PXmP"},
        {"copy, clear, move, P", SelectedAction::copy, "PCmP"},
        {"copy, move, P again", SelectedAction::copy, "PmP"},
        {"copy, X, P again", SelectedAction::copy, "PXP"},
        {"move, X, copy, P", SelectedAction::move, "PXcP"},
        {"move, copy, P again", SelectedAction::move, "PcP"},
        {"copy, move, copy", SelectedAction::copy, "PXmPXcP"},
        {"move, copy, move", SelectedAction::move, "PXcPCmP"},
        {"copy, clear, move, X, P", SelectedAction::copy, "PCmXP"},
        {"copy, X, move, P taking over a copy deleted meanwhile", SelectedAction::copy, "PXmdP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryHome home;
        EngineProject project(c.first, {}, 4096, {}, RejectedAction::markOnly);
        const auto original = originalDigests(project);
        const GroupID group = project.group().id;
        EngineRun run(project.repository);
        auto& repository = *project.repository;
        const fs::path outputFolder = project.output / "Day1";
        const fs::path sourceFolder = project.source / "Day1";
        // Each of the photo's files is somewhere under the source or the
        // output folder, with its bytes.
        const auto bytesOnDisk = [&](const std::string& when) {
            std::vector<std::string> all = filesUnder(outputFolder);
            const auto sources = filesUnder(sourceFolder);
            all.insert(all.end(), sources.begin(), sources.end());
            for (const std::string& file : asFiles(original)) {
                EXPECT_NE(std::find(all.begin(), all.end(), file), all.end())
                    << file << " is nowhere after " << when;
            }
        };
        // Nothing of the program's is left beside the photos once the queue
        // has run: a take-over's holding folder goes once its source is gone.
        const auto nothingLeftBeside = [&](const std::string& when) {
            for (const fs::path& folder : {sourceFolder, outputFolder}) {
                for (const std::string& entry : test::folderEntries(folder)) {
                    EXPECT_FALSE(entry.starts_with(".zorvik-"))
                        << (folder / entry) << " after " << when;
                }
            }
        };
        SelectedAction rules = c.first;
        for (const char key : c.keys) {
            const std::string when(1, key);
            switch (key) {
            case 'P':
                (void)syncWait(repository.decideAndEnqueue(group, GroupDecision::selected, true));
                break;
            case 'X':
                (void)syncWait(repository.decideAndEnqueue(group, GroupDecision::rejected, true));
                break;
            case 'C':
                (void)syncWait(repository.decideAndEnqueue(group, std::nullopt, true));
                break;
            case 'd':
                run.onBoundary = [&, deleted = false](const FileOperationBoundary& point) mutable {
                    if (!deleted && describe(point) == "beforeSourceRemoval(0)") {
                        deleted = true;
                        for (const auto& file : groupFiles) {
                            fs::remove(project.output / file);
                        }
                    }
                };
                continue;
            default: {
                ProjectRules changed = syncWait(repository.rules());
                rules = key == 'c' ? SelectedAction::copy : SelectedAction::move;
                changed.selectedAction = rules;
                (void)syncWait(repository.updateRules(changed));
            }
            }
            EXPECT_EQ(runQueue(project, run), std::vector<std::string>{}) << "after " << when;
            run.onBoundary = nullptr;
            bytesOnDisk(when);
            nothingLeftBeside(when);
        }
        EXPECT_EQ(decisionOf(project), "selected");
        EXPECT_EQ(filesUnder(outputFolder), asFiles(original)) << "one copy of each file";
        EXPECT_EQ(test::folderEntries(outputFolder), namesOf(original));
        if (rules == SelectedAction::move) {
            EXPECT_EQ(filesUnder(sourceFolder), std::vector<std::string>{}) << "moved";
        }

        // Every decision taken back, newest first, none of them stopping.
        for (int undone = 0;; ++undone) {
            const auto target = syncWait(repository.undoTarget(group));
            if (!target) {
                break;
            }
            if (undone >= 10) {
                ADD_FAILURE() << "undo does not end";
                break;
            }
            (void)syncWait(repository.enqueueUndo(target->id()));
            EXPECT_EQ(runQueue(project, run), std::vector<std::string>{}) << "undo " << undone;
            bytesOnDisk("undo " + std::to_string(undone));
            nothingLeftBeside("undo " + std::to_string(undone));
        }
        EXPECT_EQ(decisionOf(project), "undecided");
        // The photo is back in its folder as it was.
        EXPECT_EQ(filesUnder(sourceFolder), asFiles(original));
    }
}

// Rules turned from copy to move, P takes over the photo's own copy and
// holds the original for its removal; Ctrl+Z stops it there (the user may
// have edited the copy in the output folder meanwhile). The undo put the
// original back from where the take-over held it, leaving the output as
// the earlier copy made it or the user changed it; it stopped instead ("Output
// cleanup requires a copied forward member"), Retry could not end it, every
// later decision on the photo was refused, and its only original bytes
// stayed in the hidden holding folder.
TEST(PickAgain, AnUndoOfATakeOverStoppedWhileItHeldTheOriginalPutsTheOriginalBack) {
    enum class Output { asMade, edited, deleted };
    const struct {
        const char* name;
        // What another program does to the output copy while the original
        // is held.
        Output output;
    } cases[] = {
        {"the output copy as the earlier pick made it", Output::asMade},
        {"the output copy edited meanwhile", Output::edited},
        {"the output copy deleted meanwhile", Output::deleted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryHome home;
        EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::markOnly);
        const auto original = originalDigests(project);
        const GroupID group = project.group().id;
        EngineRun run(project.repository);
        auto& repository = *project.repository;
        const fs::path outputFolder = project.output / "Day1";
        const fs::path sourceFolder = project.source / "Day1";

        (void)syncWait(repository.decideAndEnqueue(group, GroupDecision::selected, true));
        EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
        (void)syncWait(repository.decideAndEnqueue(group, std::nullopt, true));
        EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
        ProjectRules rules = syncWait(repository.rules());
        rules.selectedAction = SelectedAction::move;
        (void)syncWait(repository.updateRules(rules));

        const FileOperationRecord takeOver = project.decideSelected();
        std::promise<SharedTask<FileOperationRecord>> started;
        std::shared_future<SharedTask<FileOperationRecord>> task = started.get_future().share();
        run.onBoundary = [&, stopped = false](const FileOperationBoundary& point) mutable {
            if (!stopped && point == FileOperationBoundary::beforeSourceRemoval(0)) {
                stopped = true;
                if (c.output == Output::edited) {
                    std::ofstream(project.output / groupFiles[0], std::ios::binary | std::ios::app)
                        << "retouched";
                } else if (c.output == Output::deleted) {
                    fs::remove(project.output / groupFiles[0]);
                }
                // Ctrl+Z stops the running take-over.
                task.get().cancel();
                throw CancellationError();
            }
        };
        started.set_value(run.start(takeOver.id()));
        try {
            (void)task.get().blockingWait();
        } catch (const CancellationError&) {
        }
        run.onBoundary = nullptr;
        const FileOperationRecord held = project.record(takeOver.id());
        if (terminal(held.state)) {
            ADD_FAILURE() << "the take-over ended " << rawValue(held.state)
                          << " before it held the original";
            continue;
        }

        const auto target = syncWait(repository.undoTarget(group));
        if (!target) {
            ADD_FAILURE() << "nothing to undo";
            continue;
        }
        (void)syncWait(repository.enqueueUndo(target->id()));
        EXPECT_EQ(runQueue(project, run), std::vector<std::string>{}) << "the undo ends";
        EXPECT_EQ(decisionOf(project), "undecided");
        // Every original back under its name in the photo folder, nothing
        // of the program's left beside it.
        EXPECT_EQ(filesUnder(sourceFolder), asFiles(original));
        EXPECT_EQ(test::folderEntries(sourceFolder), namesOf(original));
        // The output stays as it is: the earlier copy's, or the user's.
        const fs::path output = project.output / groupFiles[0];
        EXPECT_EQ(fs::exists(output), c.output != Output::deleted);
        if (fs::exists(output)) {
            EXPECT_EQ(test::sha256sum(output) == original.at(output.filename().string()),
                      c.output == Output::asMade);
        }
        for (const std::string& entry : test::folderEntries(outputFolder)) {
            EXPECT_FALSE(entry.starts_with(".zorvik-")) << entry;
        }

        // The photo is decided again.
        (void)syncWait(repository.decideAndEnqueue(group, GroupDecision::rejected, true));
        EXPECT_EQ(runQueue(project, run), std::vector<std::string>{});
        EXPECT_EQ(decisionOf(project), "rejected");
    }
}

} // namespace
} // namespace zorvik
