// A task stopped because its photo's file or the photo folder was away goes
// on by itself once it is back unchanged, in the open project and after a
// reopen; one whose cause is still there stays, and its row says in the
// interface's language what happened and what ends it. Every kind of stop
// ends with what its row names (Retry once the cause is gone, or Undo), and
// the photo can be decided again. The user's pause outlives closing the
// project.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/SettledQueue.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/FileOperations/HeldRemoval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace stop_whose_cause_is_gone_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
using app::ProjectStore;
namespace fs = std::filesystem;

// The first stopped record of the store's published status, if any.
std::optional<FileOperationRecord> firstStopped(const ProjectStore& store) {
    const std::vector<FileOperationRecord> failed = store.fileOperations->failures();
    if (failed.empty()) {
        return std::nullopt;
    }
    return failed.front();
}

// Each row: the rules, the decision, the point where the photo's file (or
// its whole folder) is taken away, and where the photo must end up once it
// is back. Without the kinds, these stops read "Open source file: No such
// file or directory [2]" or "Trash source parent is not writable" and
// stayed until Retry, one of them with the photo in a "Zorvik Trash" folder
// inside the user's folder, reading rejected.
TEST(StopWhoseCauseIsGone, AStopForAFileOrFolderAwayEndsByItselfOnceItIsBack) {
    struct Case {
        const char* name;
        SelectedAction selected;
        RejectedAction rejected;
        PhotoDecision decision;
        FileOperationBoundary at;
        bool wholeFolder;
        bool reopen;
        FileOperationStopKind kind;
        const char* landsIn;
    };
    const Case cases[] = {
        {"photo moved out as its move commits", SelectedAction::move, RejectedAction::markOnly,
         PhotoDecision::selected, FileOperationBoundary::beforeCommit(0), false, false,
         FileOperationStopKind::sourceFileAway, "output"},
        {"the same, back while the project is closed", SelectedAction::move,
         RejectedAction::markOnly, PhotoDecision::selected, FileOperationBoundary::beforeCommit(0),
         false, true, FileOperationStopKind::sourceFileAway, "output"},
        {"folder taken away with the photo in its Trash packet", SelectedAction::copy,
         RejectedAction::trash, PhotoDecision::skipped, FileOperationBoundary::beforeTrash(0), true,
         false, FileOperationStopKind::sourceFolderAway, "trash"},
        {"the same, back while the project is closed", SelectedAction::copy, RejectedAction::trash,
         PhotoDecision::skipped, FileOperationBoundary::beforeTrash(0), true, true,
         FileOperationStopKind::sourceFolderAway, "trash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(2, c.selected, c.rejected);
        const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
        const std::string digest = fileDigest(photo);
        const fs::path taken = c.wholeFolder ? harness.shoot.source : photo;
        const fs::path away = awayPlaceFor(harness.shoot.disk, taken);
        // Taken away by the engine's own thread at the point, so the engine
        // meets its absence before the folder watch can stop the queue. A
        // folder's absence shows in whichever step comes next, in that
        // step's own words: the point's failure stands for it (the Trash
        // took the packet by its open folder here, which an unplugged card
        // would not let it do).
        std::atomic<bool> tookAway{false};
        ProjectStore* store = &harness.loadStore([&](FileOperationBoundary point) -> Task<void> {
            if (point == c.at && !tookAway.exchange(true)) {
                fs::rename(taken, away);
                if (c.wholeFolder) {
                    throw ProjectError::storage("Trash source parent is not writable");
                }
            }
            co_return;
        });

        harness.run(store->decide(c.decision, harness.shoot.group(1)));
        if (!harness.runUntilWithin(
                [&] { return firstStopped(*store) && !store->fileOperations->activeID; })) {
            ADD_FAILURE() << "the operation did not stop";
            continue;
        }
        const FileOperationRecord stopped = *firstStopped(*store);
        EXPECT_EQ(stopped.stopKind, c.kind) << stopped.error.value_or("");
        const std::string row = store->fileOperations->shownFailure(stopped, false).value_or("");
        EXPECT_NE(row.find("自动"), std::string::npos) << row;
        EXPECT_EQ(row.find(stopped.error.value_or("-")), std::string::npos)
            << "the engine's English stays out of the Chinese row: " << row;

        if (c.reopen) {
            harness.run(store->close());
            fs::rename(away, taken);
            store = &harness.loadStore();
            harness.run(store->resumeOpened());
        } else {
            fs::rename(away, taken);
            // As the program's volume check tells every open project when a
            // card comes back; a file put back is the folder watch's report.
            if (c.wholeFolder) {
                harness.run(store->sourceChanged());
            }
        }
        if (!harness.runUntilWithin([&] {
                const auto& status = store->fileOperations.value();
                return status.failures().empty() && !status.activeID &&
                       harness.shoot.journalHasNothingToRun();
            })) {
            ADD_FAILURE() << "the stop did not end: "
                          << firstStopped(*store).value_or(stopped).error.value_or("");
            continue;
        }
        settleQueue(harness);
        EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), c.landsIn);
        EXPECT_EQ(trashPacketsIn(harness.shoot.source), std::vector<std::string>{});
    }
}

// A row says a stopped task's file "is back" only once it was seen back.
// Taken out of the folder at the point, the photo is gone before the
// project's facts know: right after the stop, and again after the folder
// was read, the row says it is gone and waits for it (under move rules it
// said "is back" for good, the facts never marking the file missing). Put
// back, the task goes on by itself.
TEST(StopWhoseCauseIsGone, ARowSaysTheFileIsBackOnlyOnceItWasSeenBack) {
    const struct {
        const char* name;
        SelectedAction selected;
        FileOperationBoundary at;
    } cases[] = {
        {"photo moved out as its move commits", SelectedAction::move,
         FileOperationBoundary::beforeCommit(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(2, c.selected, RejectedAction::markOnly);
        const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
        const fs::path away = awayPlaceFor(harness.shoot.disk, photo);
        std::atomic<bool> tookAway{false};
        ProjectStore& store = harness.loadStore([&](FileOperationBoundary point) -> Task<void> {
            if (point == c.at && !tookAway.exchange(true)) {
                fs::rename(photo, away);
            }
            co_return;
        });
        harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
        const auto stoppedRecord = [&] {
            return firstStopped(store) && !store.fileOperations->activeID;
        };
        ASSERT_TRUE(harness.runUntilWithin(stoppedRecord));
        const auto rows = [&] {
            const FileOperationRecord stopped = *firstStopped(store);
            return store.fileOperations->shownFailure(stopped, false).value_or("") + " | " +
                   store.fileOperations->shownFailure(stopped, true).value_or("");
        };
        const auto saysGone = [&](const char* when) {
            const std::string said = rows();
            EXPECT_EQ(said.find("is back in the folder"), std::string::npos)
                << when << ": " << said;
            EXPECT_EQ(said.find("已经回到文件夹"), std::string::npos) << when << ": " << said;
            EXPECT_NE(said.find("is no longer in the folder"), std::string::npos)
                << when << ": " << said;
        };
        EXPECT_EQ(firstStopped(store)->stopKind, FileOperationStopKind::sourceFileAway);
        saysGone("right after the stop");
        harness.run(store.sourceChanged());
        ASSERT_TRUE(harness.runUntilWithin([&] { return !store.readingFacts(); }));
        ASSERT_TRUE(firstStopped(store));
        saysGone("once the folder was read again");

        fs::rename(away, photo);
        ASSERT_TRUE(harness.runUntilWithin([&] {
            const auto& status = store.fileOperations.value();
            return status.failures().empty() && !status.activeID &&
                   harness.shoot.journalHasNothingToRun();
        })) << rows();
    }
}

// A stop whose cause is still there stays, however often the folder is
// read: a photo edited after the decision is not carried out by itself.
TEST(StopWhoseCauseIsGone, AStopForAnEditedPhotoStaysUntilTheUserDecides) {
    StoreHarness harness(2, SelectedAction::move, RejectedAction::markOnly);
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::beforeCommit(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    const fs::path photo = harness.shoot.source / "IMG_0001.JPG";

    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));
    {
        std::ofstream edit(photo, std::ios::binary | std::ios::app);
        edit << "edited";
    }
    gate.open();
    ASSERT_TRUE(harness.runUntilWithin(
        [&] { return firstStopped(store) && !store.fileOperations->activeID; }));
    EXPECT_EQ(firstStopped(store)->stopKind, FileOperationStopKind::sourceChanged);

    harness.run(store.sourceChanged());
    settleQueue(harness);
    ASSERT_TRUE(firstStopped(store));
    EXPECT_EQ(firstStopped(store)->stopKind, FileOperationStopKind::sourceChanged);
    EXPECT_TRUE(fs::exists(photo));
}

// What ends a stop, as its row tells the user: Retry once the cause is
// gone, Undo (Ctrl+Z) of the decision, or nothing pressed (the task goes on
// by itself once its file is back).
enum class Press { retry, undo, nothing };

// The Trash packet ("Zorvik Trash …" folder) of the photo in the Trash.
fs::path trashPacket(const StoreHarness& harness) {
    const fs::path files = harness.shoot.home.dataHome() / "Trash/files";
    for (const auto& entry : fs::directory_iterator(files)) {
        if (entry.path().filename().string().starts_with("Zorvik Trash ")) {
            return entry.path();
        }
    }
    ADD_FAILURE() << "no packet in the Trash";
    return files / "missing";
}

// Each row provokes a stop of one kind (or what stopped for good before: a
// row with no kind must not stop at all), removes its cause, presses what
// the row says, and then decides the photo again, twice, as a photographer
// changing their mind would: each of those must be carried out. The rows
// cover every kind the engine gives a stop; a kind added without a row
// fails the test. Before, a moved photo edited or rewritten in the output
// and kept by its undo stopped every later decision as "changed after the
// decision" for good, and an output folder deleted by hand stopped the next
// pick "(Source folder is missing)", then, made again by hand, "(Source
// directory identity changed)", both for good; a moved photo edited while
// its undo put it back stopped the undo "replaced or modified; preserving
// it", which no Retry ended, and so did one the user edited in its folder
// once the undo had put it back; a move that took over the photo's copy,
// the copy deleted as the move held the original, stopped "Committed output
// disappeared", which nothing ended either; and a file taken out as its move
// committed read "is back in the folder" right after the stop, while still gone.
TEST(StopWhoseCauseIsGone, EveryKindOfStopEndsWithWhatItsRowSaysAndThePhotoIsDecidedAgain) {
    const std::string photo = "IMG_0001.JPG";
    struct Case {
        const char* name;
        SelectedAction selected;
        RejectedAction rejected;
        // Where the engine's own thread changes the files, as it meets it.
        std::optional<FileOperationBoundary> at;
        std::function<void(StoreHarness&)> atPoint;
        // What the user does before and after the decision that stops.
        std::function<void(StoreHarness&, ProjectStore&)> provoke;
        std::optional<FileOperationStopKind> kind;
        // The cause taken away, then what the row says is pressed.
        std::function<void(StoreHarness&, ProjectStore&)> fix;
        Press press;
    };
    const auto pick = [](StoreHarness& harness, ProjectStore& store) {
        harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    };
    const auto pickCarriedOut = [pick](StoreHarness& harness, ProjectStore& store) {
        pick(harness, store);
        settleQueue(harness);
    };
    const auto appendTo = [](const fs::path& file) {
        std::ofstream(file, std::ios::binary | std::ios::app) << "retouched";
    };
    const auto awayPlace = [](StoreHarness& harness, const fs::path& taken) {
        return harness.shoot.disk.path() / ("away-" + taken.filename().string());
    };
    fs::path packetInTrash;
    const Case cases[] = {
        {"file moved out as its move commits", SelectedAction::move, RejectedAction::markOnly,
         FileOperationBoundary::beforeCommit(0),
         [&](StoreHarness& harness) {
             const fs::path file = harness.shoot.source / photo;
             fs::rename(file, awayPlace(harness, file));
         },
         pick, FileOperationStopKind::sourceFileAway,
         [&](StoreHarness& harness, ProjectStore&) {
             const fs::path file = harness.shoot.source / photo;
             fs::rename(awayPlace(harness, file), file);
         },
         Press::nothing},
        {"photo folder moved out as its move commits", SelectedAction::move,
         RejectedAction::markOnly, FileOperationBoundary::beforeCommit(0),
         [&](StoreHarness& harness) {
             fs::rename(harness.shoot.source,
                        awayPlaceFor(harness.shoot.disk, harness.shoot.source));
             // The step after it fails in its own words, before the folder
             // watch stops the queue.
             throw ProjectError::storage("Source parent is not writable");
         },
         pick, FileOperationStopKind::sourceFolderAway,
         [&](StoreHarness& harness, ProjectStore& store) {
             fs::rename(awayPlaceFor(harness.shoot.disk, harness.shoot.source),
                        harness.shoot.source);
             harness.run(store.sourceChanged());
         },
         Press::retry},
        {"photo edited after the pick, before its move", SelectedAction::move,
         RejectedAction::markOnly, FileOperationBoundary::beforeCommit(0),
         [&](StoreHarness& harness) { appendTo(harness.shoot.source / photo); }, pick,
         FileOperationStopKind::sourceChanged,
         [](StoreHarness& harness, ProjectStore& store) { harness.run(store.sourceChanged()); },
         Press::undo},
        {"another file at the output name", SelectedAction::copy, RejectedAction::markOnly,
         std::nullopt, nullptr,
         [&](StoreHarness& harness, ProjectStore& store) {
             fs::create_directories(harness.shoot.output);
             std::ofstream(harness.shoot.output / photo, std::ios::binary) << "not the photo";
             pick(harness, store);
         },
         FileOperationStopKind::outputOccupied,
         [&](StoreHarness& harness, ProjectStore&) { fs::remove(harness.shoot.output / photo); },
         Press::retry},
        {"the Trash emptied of the photo before Ctrl+Z", SelectedAction::copy,
         RejectedAction::trash, std::nullopt, nullptr,
         [&](StoreHarness& harness, ProjectStore& store) {
             harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(1)));
             settleQueue(harness);
             packetInTrash = trashPacket(harness);
             fs::rename(packetInTrash, harness.shoot.disk.path() / "packet");
             harness.run(store.undoLastDecision());
         },
         FileOperationStopKind::trashPacketMissing,
         [&](StoreHarness& harness, ProjectStore&) {
             // Put back into the Trash under the name it had there.
             fs::rename(harness.shoot.disk.path() / "packet", packetInTrash);
         },
         Press::retry},
        {"the output folder replaced by a file", SelectedAction::copy, RejectedAction::markOnly,
         std::nullopt, nullptr,
         [&](StoreHarness& harness, ProjectStore& store) {
             fs::create_directories(harness.shoot.output.parent_path());
             std::ofstream(harness.shoot.output, std::ios::binary) << "a file";
             pick(harness, store);
         },
         FileOperationStopKind::other,
         [](StoreHarness& harness, ProjectStore&) { fs::remove(harness.shoot.output); },
         Press::retry},
        {"moved photo edited in the output, then Ctrl+Z", SelectedAction::move,
         RejectedAction::trash, std::nullopt, nullptr,
         [&](StoreHarness& harness, ProjectStore& store) {
             pickCarriedOut(harness, store);
             appendTo(harness.shoot.output / photo);
             harness.run(store.undoLastDecision());
         },
         std::nullopt, nullptr, Press::retry},
        {"moved photo rewritten with the same bytes, then Ctrl+Z", SelectedAction::move,
         RejectedAction::trash, std::nullopt, nullptr,
         [&](StoreHarness& harness, ProjectStore& store) {
             pickCarriedOut(harness, store);
             const fs::path moved = harness.shoot.output / photo;
             const fs::path rewritten = harness.shoot.output / ".rewrite.tmp";
             fs::copy_file(moved, rewritten);
             fs::rename(rewritten, moved);
             harness.run(store.undoLastDecision());
         },
         std::nullopt, nullptr, Press::retry},
        {"moved photo edited in the output while its undo puts it back", SelectedAction::move,
         RejectedAction::trash,
         FileOperationBoundary{FileOperationBoundary::Kind::beforeUndoRestore, 0},
         [&](StoreHarness& harness) { appendTo(harness.shoot.output / photo); },
         [&](StoreHarness& harness, ProjectStore& store) {
             pickCarriedOut(harness, store);
             harness.run(store.undoLastDecision());
         },
         std::nullopt, nullptr, Press::retry},
        {"moved photo edited in its folder once its undo put it back", SelectedAction::move,
         RejectedAction::trash,
         FileOperationBoundary{FileOperationBoundary::Kind::afterUndoRestore, 0},
         [&](StoreHarness& harness) { appendTo(harness.shoot.source / photo); },
         [&](StoreHarness& harness, ProjectStore& store) {
             pickCarriedOut(harness, store);
             harness.run(store.undoLastDecision());
         },
         std::nullopt, nullptr, Press::retry},
        {"moved photo edited again after its undo kept it", SelectedAction::move,
         RejectedAction::trash, std::nullopt, nullptr,
         [&](StoreHarness& harness, ProjectStore& store) {
             pickCarriedOut(harness, store);
             appendTo(harness.shoot.output / photo);
             harness.run(store.undoLastDecision());
             settleQueue(harness);
             appendTo(harness.shoot.output / photo);
             harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(1)));
         },
         FileOperationStopKind::sourceChanged, nullptr, Press::undo},
        {"the copy a move takes over deleted as the move holds the original", SelectedAction::copy,
         RejectedAction::markOnly, FileOperationBoundary::beforeSourceRemoval(0),
         [&](StoreHarness& harness) { fs::remove(harness.shoot.output / photo); },
         [&](StoreHarness& harness, ProjectStore& store) {
             pickCarriedOut(harness, store);
             harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(1)));
             settleQueue(harness);
             ProjectRules rules = store.rules.value();
             rules.selectedAction = SelectedAction::move;
             harness.run(store.updateRules(rules));
             pick(harness, store);
         },
         std::nullopt, nullptr, Press::retry},
        {"original taken by another program as Ctrl+Z removes its copy", SelectedAction::copy,
         RejectedAction::markOnly, std::nullopt, nullptr,
         [&](StoreHarness& harness, ProjectStore& store) {
             pickCarriedOut(harness, store);
             const fs::path original = harness.shoot.source / photo;
             auto taken = std::make_shared<std::atomic<bool>>(false);
             // Between the removal's last proof of the original and the
             // removal of the copy, on the engine's thread.
             HeldRemoval::setSeam([original, taken] {
                 if (!taken->exchange(true)) {
                     fs::remove(original);
                 }
             });
             harness.run(store.undoLastDecision());
         },
         FileOperationStopKind::filePutBack,
         [](StoreHarness&, ProjectStore&) { HeldRemoval::setSeam(nullptr); }, Press::retry},
        {"output folder deleted by hand after a pick", SelectedAction::copy,
         RejectedAction::markOnly, std::nullopt, nullptr,
         [&](StoreHarness& harness, ProjectStore& store) {
             harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(2)));
             settleQueue(harness);
             fs::remove_all(harness.shoot.output);
             pick(harness, store);
         },
         std::nullopt, nullptr, Press::retry},
        {"output folder deleted and made again by hand", SelectedAction::copy,
         RejectedAction::markOnly, std::nullopt, nullptr,
         [&](StoreHarness& harness, ProjectStore& store) {
             harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(2)));
             settleQueue(harness);
             fs::remove_all(harness.shoot.output);
             fs::create_directory(harness.shoot.output);
             pick(harness, store);
         },
         std::nullopt, nullptr, Press::retry},
    };

    // No removal of another test meets a seam a failed row left set.
    struct SeamReset {
        ~SeamReset() { HeldRemoval::setSeam(nullptr); }
    } seamReset;
    std::set<FileOperationStopKind> ended;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(2, c.selected, c.rejected);
        std::atomic<bool> changed{false};
        ProjectStore& store = harness.loadStore([&](FileOperationBoundary point) -> Task<void> {
            if (c.at && point == *c.at && !changed.exchange(true)) {
                c.atPoint(harness);
            }
            co_return;
        });
        c.provoke(harness, store);

        if (!c.kind) {
            settleQueue(harness);
            expectNoTaskStopped(harness);
            EXPECT_TRUE(!c.at || changed.load()) << "the files were never changed";
        } else {
            if (!harness.runUntilWithin(
                    [&] { return firstStopped(store) && !store.fileOperations->activeID; })) {
                ADD_FAILURE() << "never stopped";
                continue;
            }
            const FileOperationRecord stopped = *firstStopped(store);
            EXPECT_EQ(stopped.stopKind, c.kind) << stopped.error.value_or("");
            const std::string row = store.fileOperations->shownFailure(stopped, true).value_or("");
            const char* const says = c.press == Press::retry  ? "Retry"
                                     : c.press == Press::undo ? "Undo"
                                                              : "by itself once the file is back";
            EXPECT_TRUE(contains(row, says)) << row;
            if (stopped.stopKind) {
                ended.insert(*stopped.stopKind);
            }
            if (c.fix) {
                c.fix(harness, store);
            }
            if (c.press == Press::retry) {
                harness.run(store.retryOperations(stopped.plan.id));
            } else if (c.press == Press::undo) {
                harness.run(store.undoLastDecision());
            } else {
                // The folder watch reports the file back; the task goes on.
                EXPECT_TRUE(harness.runUntilWithin([&] {
                    const auto& status = store.fileOperations.value();
                    return status.failures().empty() && !status.activeID &&
                           harness.shoot.journalHasNothingToRun();
                })) << "the task did not go on by itself";
            }
            settleQueue(harness);
            expectNoTaskStopped(harness);
        }
        // Decidable: picked and rejected again, each carried out.
        for (const PhotoDecision decision : {PhotoDecision::selected, PhotoDecision::skipped}) {
            harness.run(store.decide(decision, harness.shoot.group(1)));
            settleQueue(harness);
            expectNoTaskStopped(harness);
            const bool picked = decision == PhotoDecision::selected;
            EXPECT_EQ(shownDecision(store, harness.shoot.group(1)),
                      picked ? "selected" : "rejected");
            if (picked) {
                EXPECT_TRUE(fs::exists(harness.shoot.output / photo));
            }
        }
    }
    for (const auto& [kind, text] : RawEnumTexts<FileOperationStopKind>::cases) {
        EXPECT_TRUE(ended.contains(kind)) << "no row ends a stop of kind " << text;
    }
}

// The user's pause outlived nothing: every opening lifted it. Paused, closed
// and opened again, the project's queue stays paused and runs nothing until
// Continue, which the next opening remembers too.
TEST(StopWhoseCauseIsGone, TheUsersPauseOutlivesClosingTheProject) {
    StoreHarness harness(2, SelectedAction::copy, RejectedAction::markOnly);
    ProjectStore* store = harness.store.get();
    harness.run(store->load());
    harness.run(store->resumeOpened());
    harness.run(store->fileQueue().pause());
    harness.run(store->decide(PhotoDecision::selected, harness.shoot.group(1)));
    harness.run(store->close());

    store = &harness.loadStore();
    harness.run(store->resumeOpened());
    harness.runtime.main.runUntilIdle();
    EXPECT_TRUE(store->fileOperations->paused);
    EXPECT_FALSE(harness.shoot.journalHasNothingToRun()) << "the pick waits for Continue";
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));

    harness.run(store->resumeOperations(true));
    settleQueue(harness);
    EXPECT_TRUE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));
    harness.run(store->close());

    store = &harness.loadStore();
    harness.run(store->resumeOpened());
    EXPECT_FALSE(store->fileOperations->paused) << "Continue is remembered as well";
}

} // namespace stop_whose_cause_is_gone_test
