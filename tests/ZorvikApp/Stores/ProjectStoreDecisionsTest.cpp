#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace project_store_decisions_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
using app::ProjectFileOperationStatus;
using app::ProjectStore;
using S = FileOperationState;
namespace fs = std::filesystem;

// Whether some publication showed operation `id` in `state`.
bool published(const std::vector<ProjectFileOperationStatus>& statuses, const OperationID& id,
               S state) {
    return std::any_of(statuses.begin(), statuses.end(), [&](const auto& status) {
        return std::any_of(status.records.begin(), status.records.end(), [&](const auto& record) {
            return record.plan.id == id && record.state == state;
        });
    });
}

// The operations the worker took, in order, without repeats in a row.
std::vector<OperationID> activeSequence(const std::vector<ProjectFileOperationStatus>& statuses) {
    std::vector<OperationID> taken;
    for (const auto& status : statuses) {
        if (status.activeID && (taken.empty() || taken.back() != *status.activeID)) {
            taken.push_back(*status.activeID);
        }
    }
    return taken;
}

// Until the queue's published status says it has run what was decided (no
// worker, nothing pending, its reads landed); the status lists what a
// decision or an undo journaled as soon as it shows, so the journal must
// then have nothing left to run either.
void waitForWorker(StoreHarness& harness) {
    harness.runUntil([&] {
        const auto& status = harness.store->fileOperations.value();
        return !status.activeID && status.pending() == 0 && !harness.store->readingFacts() &&
               !harness.store->fileQueue().worker();
    });
    EXPECT_TRUE(harness.shoot.journalHasNothingToRun())
        << "the file queue's status said done with work left in the journal";
}

// Moves the source folder out of reach of the source check (a renamed
// sibling would be found) and steps until the store's folder watcher has made
// it notice: the source unavailable, the queue paused. A check by hand instead
// would race the watcher's own: still in flight when the folder comes back,
// that one finds it and resumes the queue.
fs::path unplug(StoreHarness& harness) {
    harness.shoot.disk.makeDirectory("Unplugged/Deep");
    const fs::path away = harness.shoot.disk / "Unplugged/Deep/Shoot";
    fs::rename(harness.shoot.source, away);
    harness.runUntil([&harness] {
        ProjectStore& store = *harness.store;
        return !store.sourceStatus->available() && store.fileQueue().stopped();
    });
    return away;
}

TEST(ProjectStoreDecisions, ThreeQuickDecisionsAreJournaledInOrderAndCopied) {
    StoreHarness harness(3);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    auto& pending = harness.record(store.pendingDecisions);
    auto& statuses = harness.record(store.fileOperations);

    std::vector<SharedTask<void>> asked;
    for (int photo = 1; photo <= 3; ++photo) {
        asked.push_back(spawn(harness.runtime.main,
                              store.decide(PhotoDecision::selected, harness.shoot.group(photo))));
    }
    bool undoOfferedEarly = false;
    harness.runUntil([&] {
        undoOfferedEarly |= store.pendingDecisions.value() > 0 && store.canUndo();
        return std::all_of(asked.begin(), asked.end(), [](const auto& t) { return t.isDone(); });
    });
    for (const auto& task : asked) {
        EXPECT_EQ(outcome(task), "ok");
    }
    EXPECT_EQ(pending, (std::vector<std::int64_t>{1, 2, 3, 2, 1, 0}));
    EXPECT_TRUE(undoOfferedEarly) << "a decision in flight can be taken back";
    EXPECT_TRUE(store.canUndo());

    const auto journal = harness.shoot.journal();
    ASSERT_EQ(journal.size(), 3u);
    for (int photo = 1; photo <= 3; ++photo) {
        EXPECT_EQ(journal[photo - 1].plan.groupID, harness.shoot.group(photo));
    }
    waitForWorker(harness);
    for (int photo = 1; photo <= 3; ++photo) {
        const std::string name = ShootProject::key(photo) + ".JPG";
        EXPECT_EQ(fileDigest(harness.shoot.output / name), fileDigest(harness.shoot.source / name));
        EXPECT_TRUE(published(statuses, journal[photo - 1].plan.id, S::running))
            << "the engine's checkpoints reach the store";
        EXPECT_EQ(harness.shoot.decision(photo), "selected");
    }
    EXPECT_EQ(store.fileOperations->completed(), 3);
    EXPECT_EQ(store.counts->selected, 3);
}

// The reloads after a decision and its copy bring the same photos and the
// decision already shown: neither is published again (each publication of
// the photos makes every tab compare, and at worst rebuild, its whole
// presentation on the main thread), while the groups and counts are.
TEST(ProjectStoreDecisions, ReloadsThatBringTheSamePhotosLeaveThemAsTheyAre) {
    StoreHarness harness(3);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const app::PhotoList before = store.photos.value();
    auto& photos = harness.record(store.photos);
    auto& decisions = harness.record(store.decisions);
    auto& groups = harness.record(store.groups);

    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(2)));
    waitForWorker(harness);
    harness.run(store.reloadDecisionFacts());

    EXPECT_TRUE(photos.empty()) << photos.size() << " publications of the same photos";
    ASSERT_EQ(decisions.size(), 1U) << "shown once, when stored";
    EXPECT_EQ(decisions.front().at(harness.shoot.group(2).description()), PhotoDecision::selected);
    EXPECT_GE(groups.size(), 1U);
    EXPECT_EQ(store.photos.value(), before);
    EXPECT_EQ(store.counts->selected, 1);
    EXPECT_EQ(store.fileOperations->completed(), 1);
}

// A queue publication that brings the journal the store's facts were read
// with reloads nothing (a large project's opening published the same photo
// snapshot four times); one that brings a changed journal still does.
TEST(ProjectStoreDecisions, OnlyAQueuePublicationWithAChangedJournalReloadsTheFacts) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    // Every read of the facts publishes the groups (the photos only when
    // they changed).
    auto& groups = harness.record(store.groups);
    auto& statuses = harness.record(store.fileOperations);

    harness.run(store.resumeOperations(true));
    harness.run(store.fileQueue().refresh());
    EXPECT_GE(statuses.size(), 2u) << "the status is still published";
    EXPECT_TRUE(groups.empty()) << "the facts were not read and published again";

    // The decision's copy steps change the journal; their publications end
    // with the photo's copy done and the facts saying so.
    const auto asked =
        spawn(harness.runtime.main, store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    harness.runUntil([&] { return asked.isDone(); });
    EXPECT_EQ(outcome(asked), "ok");
    waitForWorker(harness);
    EXPECT_FALSE(groups.empty());
    EXPECT_EQ(store.fileOperations->completed(), 1);
    EXPECT_EQ(store.counts->selected, 1);
    ASSERT_TRUE(store.undoTarget.value().has_value());
    EXPECT_EQ(store.undoTarget.value()->state, S::completed)
        << "the undo target was reloaded after the last step";
}

TEST(ProjectStoreDecisions, ARefusedDecisionStoresNothingAndDoesNotStopTheNext) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const SharedTask<void> refused =
        spawn(harness.runtime.main, store.decide(PhotoDecision::selected, GroupID::random()));
    const SharedTask<void> next =
        spawn(harness.runtime.main, store.decide(PhotoDecision::skipped, harness.shoot.group(2)));
    harness.runUntil([&] { return refused.isDone() && next.isDone(); });

    EXPECT_EQ(outcome(refused), "Photo group not found");
    EXPECT_EQ(outcome(next), "ok");
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
    EXPECT_EQ(harness.shoot.decision(2), "rejected");
    EXPECT_EQ(store.pendingDecisions.value(), 0);
    // A rejected photo is only marked: its operation is complete at once.
    ASSERT_EQ(harness.shoot.journal().size(), 1u);
    EXPECT_EQ(harness.shoot.journal()[0].state, S::completed);
    EXPECT_TRUE(store.decisions->contains(harness.shoot.group(2).description()));
}

// Deciding faster than the facts can be read (a read of a large project's
// facts takes a third of a second): each decision shows in the published
// decisions and counts as soon as it is stored, before a read brings it to
// the group list; the decisions stored while a read runs share the one read
// after it; a shown decision never disappears again, also when a read that
// began before it was stored is published after it; a refused one never
// shows.
TEST(ProjectStoreDecisions, DecisionsShowAtOnceAndThoseStoredDuringAReadShareTheNext) {
    StoreHarness harness(6);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const std::vector<int> burst{1, 2, 3, 4, 5};
    const GroupID refusedGroup = GroupID::random();

    // What each publication showed, in order: "read" for a read of the
    // facts, "shown N" the first time photo N's rejection is in the
    // decisions, "read has N" the first time a read's group list has it.
    std::vector<std::string> events;
    std::vector<bool> shown(burst.size() + 1), read(burst.size() + 1);
    bool vanished = false, refusedShown = false;
    const Subscription readsSeen = store.groups.subscribe([&](const auto& groups) {
        events.push_back("read");
        for (const PhotoAssetGroup& group : groups) {
            for (int photo : burst) {
                if (group.id == harness.shoot.group(photo) && group.decision &&
                    group.decision->value == GroupDecision::rejected && !read[photo]) {
                    read[photo] = true;
                    events.push_back("read has " + std::to_string(photo));
                }
            }
        }
    });
    const Subscription decisionsSeen = store.decisions.subscribe([&](const auto& published) {
        refusedShown |= published.contains(refusedGroup.description());
        for (int photo : burst) {
            const auto found = published.find(harness.shoot.group(photo).description());
            const bool rejected =
                found != published.end() && found->second == PhotoDecision::skipped;
            vanished |= shown[photo] && !rejected;
            if (rejected && !shown[photo]) {
                shown[photo] = true;
                events.push_back("shown " + std::to_string(photo));
            }
        }
    });
    std::vector<std::int64_t> rejectedCounts;
    const Subscription counted = store.counts.subscribe(
        [&](const ProjectCounts& counts) { rejectedCounts.push_back(counts.rejected); });
    events.clear();
    rejectedCounts.clear();

    std::vector<SharedTask<void>> asked;
    for (int photo : burst) {
        asked.push_back(spawn(harness.runtime.main,
                              store.decide(PhotoDecision::skipped, harness.shoot.group(photo))));
        if (photo == 2) {
            asked.push_back(
                spawn(harness.runtime.main, store.decide(PhotoDecision::skipped, refusedGroup)));
        }
    }
    harness.runUntil([&] {
        return std::all_of(asked.begin(), asked.end(), [](const auto& t) { return t.isDone(); });
    });
    harness.runtime.main.runUntilIdle();

    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(outcome(asked[i]), i == 2 ? "Photo group not found" : "ok");
    }
    const auto place = [&events](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    for (int photo : burst) {
        const std::string number = std::to_string(photo);
        ASSERT_LT(place("read has " + number), std::ssize(events)) << "a read brought " << number;
        EXPECT_LT(place("shown " + number), place("read has " + number))
            << "photo " << number << " showed before a read had it";
    }
    // Stored while a read ran, several decisions come with the one read
    // after it (which read shares depends on how the threads meet).
    std::size_t reads = 0, mostInOneRead = 0, inThisRead = 0;
    for (const std::string& event : events) {
        if (event == "read") {
            ++reads;
            inThisRead = 0;
        } else if (event.starts_with("read has")) {
            mostInOneRead = std::max(mostInOneRead, ++inThisRead);
        }
    }
    EXPECT_GT(mostInOneRead, 1u) << "decisions stored during a read share the next";
    EXPECT_LT(reads, burst.size());
    EXPECT_FALSE(vanished) << "a shown decision disappeared again";
    EXPECT_FALSE(refusedShown);
    EXPECT_TRUE(std::is_sorted(rejectedCounts.begin(), rejectedCounts.end()))
        << "a read never took a shown decision out of the counts";
    EXPECT_EQ(store.counts->rejected, 5);
    EXPECT_EQ(store.pendingDecisions.value(), 0);
    EXPECT_TRUE(store.canUndo());
    ASSERT_EQ(harness.shoot.journal().size(), burst.size());

    // Undo takes the newest back, shown by its own read.
    harness.run(store.undoLastDecision());
    EXPECT_FALSE(store.decisions->contains(harness.shoot.group(5).description()));
    EXPECT_EQ(store.counts->rejected, 4);
    EXPECT_EQ(harness.shoot.decision(5), "undecided");
}

// The program lets the reload after decisions wait until none was stored
// for a while, so decisions at a person's pace are stored one after another
// with no read of the facts holding them up: each shows at once, and one
// read follows the last.
TEST(ProjectStoreDecisions, TheReloadWaitsUntilNoDecisionCameForTheSettlingTime) {
    using namespace std::chrono_literals;
    StoreHarness harness(4);
    harness.decisionSettling = 500ms;
    ProjectStore& store = harness.loadStore();
    int reads = -1; // not the subscription's first delivery
    const Subscription counting = store.groups.subscribe([&reads](const auto&) { ++reads; });
    const auto shows = [&store, &harness](int photo) {
        return store.decisions->contains(harness.shoot.group(photo).description());
    };

    const SharedTask<void> first =
        spawn(harness.runtime.main, store.decide(PhotoDecision::skipped, harness.shoot.group(1)));
    harness.runUntil([&] { return shows(1); });
    harness.runtime.main.runUntilIdle();
    harness.clock.advance(300ms);
    const SharedTask<void> second =
        spawn(harness.runtime.main, store.decide(PhotoDecision::skipped, harness.shoot.group(2)));
    harness.runUntil([&] { return shows(2); });
    harness.runtime.main.runUntilIdle();
    harness.clock.advance(300ms);
    harness.runtime.main.runUntilIdle();
    EXPECT_EQ(reads, 0) << "500 ms after the first decision, but 300 ms after the second";
    EXPECT_FALSE(first.isDone());
    EXPECT_EQ(store.counts->rejected, 2);

    harness.clock.advance(200ms);
    harness.runUntil([&] { return first.isDone() && second.isDone(); });
    EXPECT_EQ(outcome(first), "ok");
    EXPECT_EQ(outcome(second), "ok");
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(store.pendingDecisions.value(), 0);
    EXPECT_TRUE(store.canUndo());
}

TEST(ProjectStoreDecisions, UndoDuringALargeCopyPausesItAndRunsTheUndoFirst) {
    StoreHarness harness(1, [](ShootProject& shoot) {
        shoot.disk.write("Shoot/IMG_0001.JPG", capturedJpeg(1, "2024:05:01 10:00:01", 4 << 20));
    });
    // Held once its output is in place, before the copy is complete.
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::afterCommit(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    auto& statuses = harness.record(store.fileOperations);

    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    const OperationID copy = harness.shoot.journal().at(0).plan.id;
    harness.runUntil([&] { return gate.reached(); });
    ASSERT_TRUE(store.canUndo());
    ASSERT_TRUE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));

    harness.run(store.undoLastDecision());
    const auto journal = harness.shoot.journal();
    ASSERT_EQ(journal.size(), 2u);
    const OperationID undo = journal[1].plan.id;
    EXPECT_EQ(journal[1].plan.undoOf, copy);
    EXPECT_TRUE(published(statuses, copy, S::paused)) << "the copy stopped resumable first";
    EXPECT_EQ(harness.shoot.decision(1), "undecided") << "the undo restores the decision at once";

    waitForWorker(harness);
    EXPECT_EQ(activeSequence(statuses), (std::vector<OperationID>{copy, undo}))
        << "the copy never ran again ahead of its undo";
    EXPECT_EQ(harness.shoot.record(undo).state, S::completed);
    EXPECT_EQ(harness.shoot.record(copy).state, S::undone);
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));
    EXPECT_FALSE(store.fileOperations->error.has_value());
    EXPECT_FALSE(store.fileOperations->paused);
}

// Two picks and two undos as fast as the keys come, none waited for: Undo is
// offered as soon as a decision is asked, and each undo takes back one more
// decision, the newest first, however far the first ones got.
TEST(ProjectStoreDecisions, UndosAskedRightAfterDecisionsTakeThemBackNewestFirst) {
    using namespace std::chrono_literals;
    StoreHarness harness(3);
    harness.decisionSettling = 500ms;
    ProjectStore& store = harness.loadStore();

    std::vector<SharedTask<void>> asked;
    int stored = 0;
    const auto pick = [&](int photo) {
        asked.push_back(spawn(harness.runtime.main,
                              store.decide(PhotoDecision::selected, harness.shoot.group(photo),
                                           [&stored] { ++stored; })));
    };
    pick(1);
    harness.runtime.main.runUntilIdle();
    EXPECT_TRUE(store.canUndo()) << "a decision in flight can be taken back";
    pick(2);
    pick(3);
    const SharedTask<void> first = spawn(harness.runtime.main, store.undoLastDecision());
    const SharedTask<void> second = spawn(harness.runtime.main, store.undoLastDecision());
    asked.push_back(first);
    asked.push_back(second);
    // All of it within the settling time of the first decision.
    harness.runUntil([&] { return stored == 3 && first.isDone() && second.isDone(); });
    harness.clock.advance(500ms);
    harness.runUntil([&] {
        return std::all_of(asked.begin(), asked.end(), [](const auto& t) { return t.isDone(); });
    });
    waitForWorker(harness);
    for (const auto& task : asked) {
        EXPECT_EQ(outcome(task), "ok");
    }
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(harness.shoot.decision(2), "undecided");
    EXPECT_EQ(harness.shoot.decision(3), "undecided");
    EXPECT_EQ(fileDigest(harness.shoot.output / "IMG_0001.JPG"),
              fileDigest(harness.shoot.source / "IMG_0001.JPG"));
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0002.JPG"));
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0003.JPG"));
    EXPECT_EQ(store.fileOperations->pending(), 0);
}

// Undo of a rejection that put the photo in the Trash runs while the photo
// comes back. Undo again meanwhile: the decision before it (the pick) cannot
// be taken back until then, and Undo says so in the interface language,
// changing nothing; once the photo is back, Undo takes the pick back.
TEST(ProjectStoreDecisions, AnUndoThatMustWaitForTheUndoBeforeItSaysSo) {
    StoreHarness harness(1);
    BoundaryGate gate(harness.runtime.main, {FileOperationBoundary::Kind::beforeUndoCompletion, 0});
    ProjectStore& store = harness.loadStore(gate.hook());
    ProjectRules rules = store.rules.value();
    rules.rejectedAction = RejectedAction::trash;
    harness.run(store.updateRules(rules));
    const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
    const fs::path copy = harness.shoot.output / "IMG_0001.JPG";
    const std::string digest = fileDigest(photo);
    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    waitForWorker(harness);
    harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(1)));
    waitForWorker(harness);
    ASSERT_FALSE(fs::exists(photo));
    ASSERT_TRUE(fs::exists(copy));

    harness.run(store.undoLastDecision());
    harness.runUntil([&] { return gate.reached(); });
    const std::size_t journaled = harness.shoot.journal().size();
    const struct {
        std::optional<std::string> language;
        std::string expected;
    } cases[] = {
        {std::nullopt, "“IMG_0001.JPG”之前的决定现在还不能撤销"},
        {"en", "The earlier decision on “IMG_0001.JPG” cannot be undone yet"},
    };
    for (const auto& testCase : cases) {
        if (testCase.language) {
            harness.preferences.setValue(app::UserPreferences::language, *testCase.language);
        }
        ASSERT_TRUE(store.canUndo());
        const SharedTask<void> again = spawn(harness.runtime.main, store.undoLastDecision());
        harness.runUntil([&] { return again.isDone(); });
        const std::string said = outcome(again);
        EXPECT_EQ(said.rfind(testCase.expected, 0), 0u) << said;
        EXPECT_EQ(refusalKind(again), app::RefusalKind::undo) << "titled Nothing undone";
    }
    EXPECT_EQ(harness.shoot.journal().size(), journaled) << "nothing was journaled";
    EXPECT_FALSE(store.fileOperations->paused) << "nor the running undo stopped";

    gate.open();
    waitForWorker(harness);
    ASSERT_TRUE(fs::exists(photo));
    harness.run(store.undoLastDecision());
    waitForWorker(harness);
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
    EXPECT_EQ(fileDigest(photo), digest);
    EXPECT_FALSE(fs::exists(copy));
}

// Five picks; the first photo's copy is under way when Undo takes back the
// last pick, then the one before. An undo pauses the queue only while it
// needs it: the copy it stopped goes on, and every pick left is copied.
TEST(ProjectStoreDecisions, UndoDuringARunOfCopiesLetsEveryOtherCopyFinish) {
    StoreHarness harness(5);
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::afterCommit(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    for (int photo = 1; photo <= 5; ++photo) {
        harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(photo)));
    }
    harness.runUntil([&] { return gate.reached(); });

    harness.run(store.undoLastDecision());
    harness.run(store.undoLastDecision());
    const bool idle = harness.runUntilWithin(
        [&] {
            const auto& status = store.fileOperations.value();
            return !status.activeID && status.pending() == 0;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(idle) << store.fileOperations->pending() << " operations left unfinished";
    for (int photo = 1; photo <= 5; ++photo) {
        SCOPED_TRACE(photo);
        const std::string name = ShootProject::key(photo) + ".JPG";
        if (photo <= 3) {
            EXPECT_EQ(harness.shoot.decision(photo), "selected");
            EXPECT_EQ(fileDigest(harness.shoot.output / name),
                      fileDigest(harness.shoot.source / name));
        } else {
            EXPECT_EQ(harness.shoot.decision(photo), "undecided");
            EXPECT_FALSE(fs::exists(harness.shoot.output / name));
        }
    }
    for (const auto& record : harness.shoot.journal()) {
        EXPECT_TRUE(terminal(record.state)) << rawValue(record.state);
    }
    EXPECT_FALSE(store.fileOperations->paused);
    EXPECT_FALSE(store.fileOperations->error.has_value());
}

TEST(ProjectStoreDecisions, UndoWithTheSourceOfflineIsJournaledAndWaitsForAResume) {
    StoreHarness harness(1);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    waitForWorker(harness);
    ASSERT_TRUE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));

    const fs::path away = unplug(harness);

    harness.run(store.undoLastDecision());
    const auto journal = harness.shoot.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].state, S::queued);
    EXPECT_TRUE(store.fileQueue().stopped());
    EXPECT_FALSE(store.fileOperations->paused) << "nobody paused";
    ASSERT_EQ(store.fileOperations->records.size(), 1u) << "the finished copy is only counted";
    EXPECT_EQ(store.fileOperations->records[0].plan.id, journal[1].plan.id) << "the undo is listed";
    harness.runtime.main.runUntilIdle();
    EXPECT_EQ(harness.shoot.record(journal[1].plan.id).state, S::queued);

    fs::rename(away, harness.shoot.source);
    harness.run(store.refreshSource());
    harness.run(store.resumeOperations(true));
    waitForWorker(harness);
    EXPECT_EQ(harness.shoot.record(journal[1].plan.id).state, S::completed);
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
}

// Picking a photo that its rejection put in the Trash would journal an
// operation that can only stop, while the photo stays in the Trash. The store
// refuses it before anything is journaled and says, in the interface
// language, where the photo is and how to get it back; doing what the
// message says works.
TEST(ProjectStoreDecisions, PickingAPhotoInTheTrashIsRefusedAndSaysHowToGetItBack) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    ProjectRules rules = store.rules.value();
    rules.rejectedAction = RejectedAction::trash;
    harness.run(store.updateRules(rules));
    const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
    const std::string digest = fileDigest(photo);

    const auto decide = [&](std::optional<PhotoDecision> decision) {
        const SharedTask<void> asked =
            spawn(harness.runtime.main, store.decide(decision, harness.shoot.group(1)));
        harness.runUntil([&] { return asked.isDone(); });
        waitForWorker(harness);
        return outcome(asked);
    };
    ASSERT_EQ(decide(PhotoDecision::skipped), "ok");
    ASSERT_FALSE(fs::exists(photo)) << "the rejection put the photo in the Trash";
    // As after switching away and back: the facts come from a fresh load.
    harness.run(store.load());
    const std::size_t journaled = harness.shoot.journal().size();

    const struct {
        std::optional<std::string> language;
        std::string start;
        std::string way;
    } cases[] = {
        {std::nullopt, "“IMG_0001.JPG”没有重新决定：它在废纸篓中，是之前的“跳过”（X）",
         "撤销那次“跳过”：撤销（Ctrl+Z）"},
        {"en",
         "“IMG_0001.JPG” was not decided again: it is in the Trash, where its earlier Skip (X)",
         "undo that Skip: Undo (Ctrl+Z)"},
    };
    for (const auto& testCase : cases) {
        if (testCase.language) {
            harness.preferences.setValue(app::UserPreferences::language, *testCase.language);
        }
        const std::string refused = decide(PhotoDecision::selected);
        EXPECT_EQ(refused.rfind(testCase.start, 0), 0u) << refused;
        EXPECT_NE(refused.find(testCase.way), std::string::npos) << refused;
    }
    EXPECT_EQ(harness.shoot.journal().size(), journaled) << "nothing was journaled";
    EXPECT_EQ(harness.shoot.decision(1), "rejected");
    EXPECT_EQ(store.pendingDecisions.value(), 0);
    EXPECT_EQ(store.fileOperations->failures().size(), 0u) << "and nothing stops the queue";

    // Rejecting it again changes nothing. Clearing the decision needs no
    // file, but would leave a photo reading undecided in the Trash, where
    // emptying it destroys the file: refused the same way.
    EXPECT_EQ(decide(PhotoDecision::skipped), "ok");
    const std::string cleared = decide(std::nullopt);
    EXPECT_EQ(cleared.rfind("“IMG_0001.JPG” was not decided again: it is in the Trash", 0), 0u)
        << cleared;
    EXPECT_EQ(harness.shoot.decision(1), "rejected");

    // The way back the message gives: undo until the rejection is undone.
    while (!fs::exists(photo) && store.canUndo()) {
        harness.run(store.undoLastDecision());
        waitForWorker(harness);
    }
    ASSERT_TRUE(fs::exists(photo));
    EXPECT_EQ(fileDigest(photo), digest);
    harness.run(store.load());
    EXPECT_EQ(decide(PhotoDecision::selected), "ok");
    EXPECT_EQ(fileDigest(harness.shoot.output / "IMG_0001.JPG"), digest);
}

// An undo stops the worker while it journals, which is no pause. Right when
// the stopped copy's worker has ended, before the undo goes on to its
// write, another program decides the photo the undo takes back, so the undo
// is refused. With nobody pausing, the stopped copy goes on; a pause the
// user made meanwhile, or before the undo, stays.
TEST(ProjectStoreDecisions, AFailedUndoLeavesTheQueueAsItWasBefore) {
    enum class Pause { nobody, duringTheUndo, beforeTheUndo };
    for (const Pause pause : {Pause::nobody, Pause::duringTheUndo, Pause::beforeTheUndo}) {
        SCOPED_TRACE(pause == Pause::nobody          ? "nobody pauses"
                     : pause == Pause::duringTheUndo ? "the user pauses during the undo"
                                                     : "the queue already paused");
        const bool userPauses = pause != Pause::nobody;
        StoreHarness harness(2);
        BoundaryGate gate(harness.runtime.main, FileOperationBoundary::afterCommit(0));
        ProjectStore& store = harness.loadStore(gate.hook());
        harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
        harness.runUntil([&] { return gate.reached(); });
        // Taken back by the undo: its copy waits behind the first.
        harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(2)));
        if (pause == Pause::beforeTheUndo) {
            // The running copy stops where it can go on from.
            harness.run(store.fileQueue().pause());
            harness.runUntil([&] { return !store.fileOperations->activeID; });
            ASSERT_TRUE(store.fileOperations->paused);
        }

        std::optional<ProjectFileOperationStatus> whenStopped;
        std::optional<bool> heldWhenStopped;
        std::optional<SharedTask<void>> pausing;
        bool undoAsked = false;
        const Subscription competing =
            store.fileOperations.subscribe([&](const ProjectFileOperationStatus& status) {
                if (!undoAsked || whenStopped || status.activeID) {
                    return;
                }
                whenStopped = status;
                heldWhenStopped = store.fileQueue().held();
                if (pause == Pause::duringTheUndo) {
                    pausing = spawn(harness.runtime.main, store.fileQueue().pause());
                }
                syncWait(harness.shoot.repository->decideAndEnqueue(harness.shoot.group(2),
                                                                    GroupDecision::rejected));
            });
        // With the queue already paused nothing runs for the hold to stop,
        // so nothing is published before the undo writes: another program
        // holds the project's write lock instead, and the undo's write fails
        // once the wait for it runs out.
        std::optional<SQLiteConnection> writer;
        if (pause == Pause::beforeTheUndo) {
            writer.emplace(harness.shoot.repository->databasePath(), false);
            writer->execute("BEGIN IMMEDIATE");
        }
        undoAsked = true;
        const SharedTask<void> undo = spawn(harness.runtime.main, store.undoLastDecision());
        harness.runUntil([&] { return undo.isDone() && (!pausing || pausing->isDone()); });
        if (pause == Pause::beforeTheUndo) {
            writer->execute("ROLLBACK");
            writer.reset();
            EXPECT_NE(outcome(undo), "ok");
            syncWait(harness.shoot.repository->decideAndEnqueue(harness.shoot.group(2),
                                                                GroupDecision::rejected));
        } else {
            ASSERT_TRUE(whenStopped.has_value());
            EXPECT_FALSE(whenStopped->paused) << "the undo's stop is no pause";
            EXPECT_TRUE(*heldWhenStopped);
            EXPECT_EQ(outcome(undo), "Only the latest active decision in a group can be undone");
        }
        EXPECT_EQ(store.fileOperations->paused, userPauses);
        EXPECT_FALSE(store.fileQueue().held());
        EXPECT_EQ(harness.shoot.journal().size(), 3u) << "the failed undo stored nothing";

        gate.open();
        if (userPauses) {
            harness.runtime.main.runUntilIdle();
            EXPECT_FALSE(store.fileQueue().worker().has_value()) << "paused, nothing runs";
            EXPECT_TRUE(store.fileOperations->paused) << "a failed undo lifts no pause";
            harness.run(store.resumeOperations(true));
        }
        waitForWorker(harness);
        EXPECT_EQ(fileDigest(harness.shoot.output / "IMG_0001.JPG"),
                  fileDigest(harness.shoot.source / "IMG_0001.JPG"));
        EXPECT_EQ(harness.shoot.decision(2), "rejected");
        EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0002.JPG"));
    }
}

TEST(ProjectStoreDecisions, UndoWithNothingToUndoChangesNothing) {
    StoreHarness harness(1);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    EXPECT_FALSE(store.canUndo());
    harness.run(store.undoLastDecision());
    EXPECT_TRUE(harness.shoot.journal().empty());
    EXPECT_FALSE(store.fileOperations->paused);
    EXPECT_EQ(store.pendingDecisions.value(), 0);
}

TEST(ProjectStoreDecisions, ClearingCachesSaysSoInTheInterfaceLanguage) {
    StoreHarness harness(1);
    ProjectStore& store = *harness.store;
    const struct {
        std::optional<std::string> language;
        std::string expected;
    } cases[] = {{std::nullopt, "缓存已清空"}, {"en", "Caches cleared"}, {"EN", "缓存已清空"}};
    for (const auto& testCase : cases) {
        if (testCase.language) {
            harness.preferences.setValue(app::UserPreferences::language, *testCase.language);
        }
        store.status = "";
        store.clearCaches();
        harness.runUntil([&] { return !store.status->empty(); });
        EXPECT_EQ(store.status.value(), testCase.expected);
    }
}

// An undo stopped on a failure runs no more until Retry: Undo says which
// photo's undo stopped, why, and that Retry goes on with it, and never that
// its file task is still running.
TEST(ProjectStoreDecisions, AnUndoStoppedOnAFailureSaysWhyAndThatRetryGoesOn) {
    StoreHarness harness(1);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    ProjectRules rules = store.rules.value();
    rules.rejectedAction = RejectedAction::trash;
    harness.run(store.updateRules(rules));
    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    waitForWorker(harness);
    harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(1)));
    waitForWorker(harness);
    ASSERT_FALSE(fs::exists(harness.shoot.source / "IMG_0001.JPG"));
    // The Trash emptied behind the program's back.
    fs::remove_all(harness.shoot.home.dataHome() / "Trash");

    harness.run(store.undoLastDecision());
    harness.runUntil([&] {
        const auto& status = store.fileOperations.value();
        return !status.activeID && !status.failures().empty();
    });
    const FileOperationRecord undo = harness.shoot.journal().back();
    ASSERT_TRUE(undo.plan.undoOf.has_value());
    ASSERT_TRUE(undo.state == S::blocked || undo.state == S::partial) << rawValue(undo.state);
    const std::size_t journaled = harness.shoot.journal().size();

    const struct {
        std::optional<std::string> language;
        std::string start;
        std::string retry;
    } cases[] = {
        {std::nullopt, "废纸篓已被清空，或者“IMG_0001.JPG”放进废纸篓的那份已经不在了",
         "选择“重试”"},
        {"en", "The Trash was emptied, or the copy of “IMG_0001.JPG” put there is gone",
         "choose Retry"},
    };
    for (const auto& testCase : cases) {
        if (testCase.language) {
            harness.preferences.setValue(app::UserPreferences::language, *testCase.language);
        }
        ASSERT_TRUE(store.canUndo());
        const SharedTask<void> again = spawn(harness.runtime.main, store.undoLastDecision());
        harness.runUntil([&] { return again.isDone(); });
        const std::string said = outcome(again);
        EXPECT_EQ(said.rfind(testCase.start, 0), 0u) << said;
        EXPECT_NE(said.find(testCase.retry), std::string::npos) << said;
        EXPECT_EQ(said.find("still"), std::string::npos) << said;
        EXPECT_EQ(said.find("还在"), std::string::npos) << said;
        EXPECT_EQ(said.find("saved packet"), std::string::npos) << "the engine's words: " << said;
    }
    EXPECT_EQ(harness.shoot.journal().size(), journaled) << "nothing was journaled";
    EXPECT_EQ(harness.shoot.decision(1), "selected") << "the undo restored the pick";
}

// Ctrl+Z while a rejection puts a photo in the Trash, its private packet
// made next to the photo and not yet handed to the Trash: the photo comes
// back, and so does nothing else: no empty packet stays in the folder.
TEST(ProjectStoreDecisions, UndoDuringAMoveToTheTrashLeavesNoPacketBesideThePhotos) {
    StoreHarness harness(2);
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::beforeTrash(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    ProjectRules rules = store.rules.value();
    rules.rejectedAction = RejectedAction::trash;
    harness.run(store.updateRules(rules));
    const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
    const std::string digest = fileDigest(photo);
    const auto packets = [&] {
        return trashPacketsIn(harness.shoot.source);
    };

    harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(1)));
    harness.runUntil([&] { return gate.reached(); });
    ASSERT_EQ(packets().size(), 1u) << "the photo waits in its packet beside the others";
    ASSERT_FALSE(fs::exists(photo));

    harness.run(store.undoLastDecision());
    waitForWorker(harness);
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
    ASSERT_TRUE(fs::exists(photo));
    EXPECT_EQ(fileDigest(photo), digest);
    EXPECT_EQ(packets(), std::vector<std::string>{});

    // A folder of that name that is not the empty private packet is never
    // removed.
    const OperationID trash = harness.shoot.journal().front().plan.id;
    const MemberID member = harness.shoot.journal().front().plan.members.front().memberID;
    const std::string name = VerifiedFileIO::trashPacketName(trash, member);
    fs::create_directory(harness.shoot.source / name);
    fs::permissions(harness.shoot.source / name, fs::perms::owner_all);
    harness.shoot.disk.write("Shoot/" + name + "/note.txt", "mine");
    const PinnedFileDirectory folder =
        VerifiedFileIO::directory(harness.shoot.source.string(), false, 0700);
    EXPECT_FALSE(VerifiedFileIO::removeEmptyTrashPacket(folder, trash, member));
    fs::remove(harness.shoot.source / name / "note.txt");
    fs::permissions(harness.shoot.source / name, fs::perms::owner_all | fs::perms::group_read);
    EXPECT_FALSE(VerifiedFileIO::removeEmptyTrashPacket(folder, trash, member));
    EXPECT_TRUE(fs::exists(harness.shoot.source / name));
    fs::permissions(harness.shoot.source / name, fs::perms::owner_all);
    EXPECT_TRUE(VerifiedFileIO::removeEmptyTrashPacket(folder, trash, member));
    EXPECT_FALSE(fs::exists(harness.shoot.source / name));
}

// The program ends after the undo brought the photo back out of its packet
// and before it removed the packet: the next opening carries the undo on,
// and the packet goes then.
TEST(ProjectStoreDecisions, APacketLeftByAnUndoCutShortGoesAtTheNextOpening) {
    StoreHarness harness(1);
    BoundaryGate trashing(harness.runtime.main, FileOperationBoundary::beforeTrash(0));
    harness.loadStore(trashing.hook());
    ProjectRules rules = harness.store->rules.value();
    rules.rejectedAction = RejectedAction::trash;
    harness.run(harness.store->updateRules(rules));
    const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
    const auto packets = [&] {
        return trashPacketsIn(harness.shoot.source).size();
    };
    harness.run(harness.store->decide(PhotoDecision::skipped, harness.shoot.group(1)));
    harness.runUntil([&] { return trashing.reached(); });
    // The store is reopened with a hook that stops the undo right after the
    // photo is back, as an end of the program there would.
    SharedTask<void> closing = spawn(harness.runtime.main, harness.store->close());
    harness.runUntil([&closing] { return closing.isDone(); });
    harness.shoot.repository =
        syncWait(harness.shoot.registry->open(harness.shoot.project.id, false));
    BoundaryGate restored(harness.runtime.main, {FileOperationBoundary::Kind::afterUndoRestore, 0});
    harness.loadStore(restored.hook());
    harness.run(harness.store->undoLastDecision());
    harness.runUntil([&] { return restored.reached(); });
    ASSERT_TRUE(fs::exists(photo));
    ASSERT_EQ(packets(), 1u);
    closing = spawn(harness.runtime.main, harness.store->close());
    harness.runUntil([&closing] { return closing.isDone(); });
    ASSERT_EQ(packets(), 1u) << "the undo stopped before it removed the packet";

    harness.shoot.repository =
        syncWait(harness.shoot.registry->open(harness.shoot.project.id, false));
    harness.loadStore();
    harness.run(harness.store->resumeOperations(true));
    waitForWorker(harness);
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
    EXPECT_TRUE(fs::exists(photo));
    EXPECT_EQ(packets(), 0u);
    for (const auto& record : harness.shoot.journal()) {
        EXPECT_TRUE(terminal(record.state)) << rawValue(record.state);
    }
}

} // namespace project_store_decisions_test
