#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

const char* const notLatest = "conflict Only the latest active decision in a group can be undone";

std::optional<OperationID> targetOf(ProjectRepository& repository,
                                    std::optional<GroupID> group = std::nullopt) {
    const auto target = syncWait(repository.undoTarget(group));
    return target ? std::optional<OperationID>(target->plan.id) : std::nullopt;
}

FileOperationRecord start(ProjectRepository& repository, const FileOperationRecord& record) {
    return test::advance(repository, record,
                         [](auto& next) { next.state = FileOperationState::running; });
}

// The undo executor's last two checkpoints of a copy undo that found no
// output left to remove.
FileOperationRecord finishUndo(ProjectRepository& repository, const FileOperationRecord& undo) {
    const auto running = start(repository, undo);
    return test::advance(repository, running,
                         [](auto& next) { next = test::completedWithoutEvidence(next); });
}

TEST(UndoTarget, ProjectWithoutOperationsHasNone) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW"});
    EXPECT_EQ(targetOf(*open.repository), std::nullopt);
    EXPECT_EQ(targetOf(*open.repository, test::groupWithKey(*open.repository, "IMG_1").id),
              std::nullopt);
    EXPECT_EQ(targetOf(*open.repository, GroupID::random()), std::nullopt);
}

TEST(EnqueueUndo, UndoOfAnUnstartedOperationCompletesAtOnce) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_1.JPG"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    const auto forward = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    ASSERT_EQ(forward.operation.state, FileOperationState::queued);
    EXPECT_EQ(targetOf(repository), forward.operation.plan.id);
    const auto revision = test::projectRevision(repository);

    const auto undo = syncWait(repository.enqueueUndo(forward.operation.plan.id));
    EXPECT_TRUE(undo.created);
    EXPECT_EQ(undo.operation.state, FileOperationState::completed);
    EXPECT_EQ(undo.operation.plan.action, FileAction::markOnly);
    EXPECT_EQ(undo.operation.plan.undoOf, forward.operation.plan.id);
    EXPECT_EQ(undo.operation.plan.members, forward.operation.plan.members);
    EXPECT_EQ(undo.operation.plan.decisionBefore, forward.decision);
    for (const auto& checkpoint : undo.operation.checkpoints) {
        EXPECT_EQ(checkpoint.phase, FileMemberPhase::completed);
    }
    // The first decision had none before it: undecided, under the target's rules.
    EXPECT_EQ(undo.decision.value, std::nullopt);
    EXPECT_EQ(undo.decision.revision, 2);
    EXPECT_EQ(undo.decision.ruleRevision, forward.operation.plan.rules.revision);
    EXPECT_FALSE(undo.decision.migrationConflict);
    EXPECT_EQ(syncWait(repository.group(group.id)).decision, undo.decision);
    const auto target = syncWait(repository.operation(forward.operation.plan.id));
    EXPECT_EQ(target.state, FileOperationState::undone);
    EXPECT_EQ(target.revision, forward.operation.revision + 1);
    EXPECT_EQ(test::projectRevision(repository), revision + 1);
    EXPECT_EQ(targetOf(repository), std::nullopt);

    // Asking again returns the stored undo and writes nothing.
    const auto dump = test::databaseDump(repository);
    const auto again = syncWait(repository.enqueueUndo(forward.operation.plan.id));
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.operation, undo.operation);
    EXPECT_EQ(again.decision, undo.decision);
    EXPECT_EQ(test::databaseDump(repository), dump);
}

TEST(EnqueueUndo, MarkOnlyTargetIsUndoneAtOnce) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    const auto picked = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    const auto cleared = syncWait(repository.decideAndEnqueue(group.id, std::nullopt));
    ASSERT_EQ(cleared.operation.plan.action, FileAction::markOnly);
    const auto rejected = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::rejected));
    ASSERT_EQ(rejected.operation.plan.action, FileAction::markOnly);

    const auto undo = syncWait(repository.enqueueUndo(rejected.operation.plan.id));
    EXPECT_EQ(undo.operation.state, FileOperationState::completed);
    EXPECT_EQ(undo.decision.value, std::nullopt);
    EXPECT_EQ(undo.decision.ruleRevision, cleared.decision.ruleRevision);
    EXPECT_EQ(syncWait(repository.operation(rejected.operation.plan.id)).state,
              FileOperationState::undone);
    // The clearing stands again, carried out by its own mark.
    EXPECT_EQ(targetOf(repository), cleared.operation.plan.id);
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(repository.enqueueUndo(picked.operation.plan.id)); })),
              notLatest);
}

// A pick changed to a rejection before its copy started: the copy was
// superseded. Undoing the rejection restores the pick, and since nothing
// carries it out any more, it is journaled again as a new pick would be
// (the next decision revision, the current rules, a queued copy), standing in
// for the superseded one: the next undo goes back to what came before it.
TEST(EnqueueUndo, UndoingAChangeOfMindCarriesOutTheRestoredDecision) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_1.JPG"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    const auto picked = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    const auto rejected = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::rejected));
    ASSERT_EQ(syncWait(repository.operation(picked.operation.plan.id)).state,
              FileOperationState::superseded);

    const auto undo = syncWait(repository.enqueueUndo(rejected.operation.plan.id));
    EXPECT_TRUE(undo.created);
    EXPECT_EQ(undo.operation.state, FileOperationState::completed);
    EXPECT_EQ(undo.operation.plan.decisionRevision, 3);
    EXPECT_EQ(undo.decision.value, GroupDecision::selected);
    EXPECT_EQ(undo.decision.revision, 4);
    EXPECT_EQ(undo.decision.ruleRevision, syncWait(repository.rules()).revision);
    EXPECT_EQ(syncWait(repository.group(group.id)).decision, undo.decision);

    const auto journal = syncWait(repository.operations(std::nullopt));
    ASSERT_EQ(journal.size(), 4u);
    const auto& renewed = journal.back();
    EXPECT_EQ(renewed.plan.undoOf, std::nullopt);
    EXPECT_EQ(renewed.plan.action, FileAction::copy);
    EXPECT_EQ(renewed.state, FileOperationState::queued);
    EXPECT_EQ(renewed.plan.decisionRevision, 4);
    EXPECT_EQ(renewed.plan.decisionBefore, picked.operation.plan.decisionBefore);
    EXPECT_EQ(renewed.plan.members.size(), picked.operation.plan.members.size());
    EXPECT_NE(renewed.plan.id, picked.operation.plan.id);
    EXPECT_EQ(targetOf(repository), renewed.plan.id);
    EXPECT_EQ(syncWait(repository.nextUndo()).target->plan.id, renewed.plan.id);

    // Picking again is the same decision: nothing new.
    const auto again = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.operation.plan.id, renewed.plan.id);

    // The next undo takes the pick back to undecided, and then nothing is left.
    const auto second = syncWait(repository.enqueueUndo(renewed.plan.id));
    EXPECT_EQ(second.decision.value, std::nullopt);
    EXPECT_EQ(syncWait(repository.operations(std::nullopt)).size(), 5u);
    EXPECT_EQ(targetOf(repository), std::nullopt);
    const auto next = syncWait(repository.nextUndo());
    EXPECT_FALSE(next.target);
    EXPECT_FALSE(next.waitingFor);
}

// The same when the rejection had started: the pick is journaled again only
// once the undo has put the files back, and only while the group still holds
// the restored pick.
TEST(EnqueueUndo, AStartedChangeOfMindIsCarriedOutOnceItsUndoCompletes) {
    for (const bool decidedMeanwhile : {false, true}) {
        SCOPED_TRACE(decidedMeanwhile ? "decided again before the undo completed" : "");
        TempDirectory base;
        const auto open = test::projectWithPhotos(base, {"IMG_1.ARW"});
        auto& repository = *open.repository;
        auto rules = syncWait(repository.rules());
        rules.rejectedAction = RejectedAction::copy;
        rules.rejectedDestination = (base / "Out/Rejected").string();
        syncWait(repository.updateRules(rules));
        const auto group = test::groupWithKey(repository, "IMG_1");
        syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
        const auto rejected =
            syncWait(repository.decideAndEnqueue(group.id, GroupDecision::rejected));
        start(repository, rejected.operation);

        const auto undo = syncWait(repository.enqueueUndo(rejected.operation.plan.id));
        ASSERT_EQ(undo.operation.state, FileOperationState::queued);
        EXPECT_EQ(undo.decision.revision, 3);
        EXPECT_EQ(syncWait(repository.operations(std::nullopt)).size(), 3u)
            << "nothing is journaled while the rejection's copy may still be in place";
        if (decidedMeanwhile) {
            syncWait(repository.decideAndEnqueue(group.id, std::nullopt));
        }

        finishUndo(repository, undo.operation);
        const auto journal = syncWait(repository.operations(std::nullopt));
        ASSERT_EQ(journal.size(), 4u) << "the clearing, or the pick journaled again";
        const auto decision = syncWait(repository.group(group.id)).decision;
        if (decidedMeanwhile) {
            EXPECT_EQ(journal.back().plan.action, FileAction::markOnly) << "the clearing is last";
            EXPECT_EQ(decision->value, std::nullopt);
            EXPECT_EQ(decision->revision, 4);
            continue;
        }
        EXPECT_EQ(journal.back().plan.action, FileAction::copy);
        EXPECT_EQ(journal.back().state, FileOperationState::queued);
        EXPECT_EQ(journal.back().plan.rules.selectedAction, SelectedAction::copy);
        EXPECT_EQ(decision->value, GroupDecision::selected);
        EXPECT_EQ(decision->revision, 4);
        EXPECT_EQ(targetOf(repository), journal.back().plan.id);
    }
}

// Each Undo takes back one more decision, newest first. A decision whose
// undo is still unfinished is passed over; the decision that undo restores
// keeps its place in the order, and while it is the newest one left nothing
// is taken back and the unfinished undo is named instead.
TEST(NextUndo, TakesBackOneMoreDecisionNewestFirstAndSaysWhatItWaitsFor) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_2.ARW"});
    auto& repository = *open.repository;
    auto rules = syncWait(repository.rules());
    rules.rejectedAction = RejectedAction::copy;
    rules.rejectedDestination = (base / "Out/Rejected").string();
    syncWait(repository.updateRules(rules));
    const auto one = test::groupWithKey(repository, "IMG_1");
    const auto two = test::groupWithKey(repository, "IMG_2");
    const auto next = [&repository] {
        const auto step = syncWait(repository.nextUndo());
        return std::pair(step.target ? std::optional(step.target->plan.id) : std::nullopt,
                         step.waitingFor ? std::optional(step.waitingFor->plan.id) : std::nullopt);
    };
    using Step = std::pair<std::optional<OperationID>, std::optional<OperationID>>;

    const auto pickOne = syncWait(repository.decideAndEnqueue(one.id, GroupDecision::selected));
    start(repository, pickOne.operation);
    const auto pickTwo = syncWait(repository.decideAndEnqueue(two.id, GroupDecision::selected));
    const auto rejectOne = syncWait(repository.decideAndEnqueue(one.id, GroupDecision::rejected));
    start(repository, rejectOne.operation);
    EXPECT_EQ(next(), Step(rejectOne.operation.plan.id, std::nullopt));

    const auto undoReject = syncWait(repository.enqueueUndo(rejectOne.operation.plan.id));
    ASSERT_EQ(undoReject.operation.state, FileOperationState::queued);
    EXPECT_EQ(targetOf(repository), rejectOne.operation.plan.id)
        << "the published target stays until its undo completes";
    EXPECT_EQ(next(), Step(pickTwo.operation.plan.id, std::nullopt))
        << "the second photo's pick is newer than the first photo's";

    const auto undoPickTwo = syncWait(repository.enqueueUndo(pickTwo.operation.plan.id));
    ASSERT_EQ(undoPickTwo.operation.state, FileOperationState::completed);
    EXPECT_EQ(next(), Step(std::nullopt, undoReject.operation.plan.id))
        << "the first photo's pick waits for the undo of its rejection";

    finishUndo(repository, undoReject.operation);
    EXPECT_EQ(next(), Step(pickOne.operation.plan.id, std::nullopt));
}

// Decisions stored after keys made after them (each waited for its photo's
// files) keep the order of the keys: the journal holds A, B, C, D, keyed A,
// D, C, B (C keyed before B, D before C). Undo takes back B, C, D, A: the
// newest key first, whatever the order of storing, read from the journal
// alone (the program that saw the keys may have closed since).
TEST(NextUndo, DecisionsStoredAfterLaterKeysAreTakenBackInKeyOrder) {
    TempDirectory base;
    const auto open =
        test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_2.ARW", "IMG_3.ARW", "IMG_4.ARW"});
    auto& repository = *open.repository;
    const auto decide = [&repository](const char* key, std::vector<OperationID> keyedLater) {
        return syncWait(repository.decideAndEnqueue(test::groupWithKey(repository, key).id,
                                                    GroupDecision::selected, false,
                                                    std::move(keyedLater)))
            .operation.plan.id;
    };
    const OperationID a = decide("IMG_1", {});
    const OperationID b = decide("IMG_2", {});
    const OperationID c = decide("IMG_3", {b});
    const OperationID d = decide("IMG_4", {b, c});
    for (const OperationID& expected : {b, c, d, a}) {
        const auto next = syncWait(repository.nextUndo());
        ASSERT_TRUE(next.target.has_value());
        EXPECT_EQ(next.target->plan.id, expected);
        EXPECT_EQ(targetOf(repository), expected);
        syncWait(repository.enqueueUndo(expected));
    }
    EXPECT_FALSE(syncWait(repository.nextUndo()).target.has_value());
}

// Decide A, then B, on one group whose operations had started: undoing walks
// back from B to A and then to nothing, and each undo of a started operation
// waits for the undo executor.
TEST(UndoTarget, UndoTargetsAreFoundByWalkingBackOverUndos) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_1.JPG"});
    auto& repository = *open.repository;
    auto rules = syncWait(repository.rules());
    rules.rejectedAction = RejectedAction::copy;
    rules.rejectedDestination = (base / "Out/Rejected").string();
    syncWait(repository.updateRules(rules));
    const auto group = test::groupWithKey(repository, "IMG_1");

    const auto a = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    start(repository, a.operation);
    const auto b = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::rejected));
    start(repository, b.operation);
    EXPECT_EQ(targetOf(repository), b.operation.plan.id);
    EXPECT_EQ(
        describe(projectErrorOf([&] { syncWait(repository.enqueueUndo(a.operation.plan.id)); })),
        notLatest);

    // A running target always needs file work, even before any member moved.
    const auto undoB = syncWait(repository.enqueueUndo(b.operation.plan.id));
    EXPECT_EQ(undoB.operation.state, FileOperationState::queued);
    EXPECT_EQ(undoB.operation.plan.action, FileAction::copy);
    EXPECT_EQ(undoB.decision.value, GroupDecision::selected);
    EXPECT_EQ(syncWait(repository.operation(b.operation.plan.id)).state,
              FileOperationState::running);
    // While the undo is pending the target stays, and asking again returns
    // the pending undo.
    EXPECT_EQ(targetOf(repository), b.operation.plan.id);
    const auto pending = syncWait(repository.enqueueUndo(b.operation.plan.id));
    EXPECT_FALSE(pending.created);
    EXPECT_EQ(pending.operation.plan.id, undoB.operation.plan.id);
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(repository.enqueueUndo(undoB.operation.plan.id)); })),
              notLatest);

    finishUndo(repository, undoB.operation);
    EXPECT_EQ(syncWait(repository.operation(b.operation.plan.id)).state,
              FileOperationState::undone);
    EXPECT_EQ(targetOf(repository), a.operation.plan.id);
    EXPECT_EQ(targetOf(repository, group.id), a.operation.plan.id);

    const auto undoA = syncWait(repository.enqueueUndo(a.operation.plan.id));
    EXPECT_EQ(undoA.decision.value, std::nullopt);
    EXPECT_EQ(targetOf(repository), a.operation.plan.id);
    finishUndo(repository, undoA.operation);
    EXPECT_EQ(targetOf(repository), std::nullopt);
    EXPECT_EQ(syncWait(repository.group(group.id)).decision->revision, 4);
}

TEST(UndoTarget, WholeProjectTargetIsTheLatestJournaled) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_2.ARW"});
    auto& repository = *open.repository;
    const auto one = test::groupWithKey(repository, "IMG_1");
    const auto two = test::groupWithKey(repository, "IMG_2");
    const auto first = syncWait(repository.decideAndEnqueue(two.id, GroupDecision::selected));
    const auto second = syncWait(repository.decideAndEnqueue(one.id, GroupDecision::selected));
    EXPECT_EQ(targetOf(repository), second.operation.plan.id);
    EXPECT_EQ(targetOf(repository, two.id), first.operation.plan.id);
    EXPECT_EQ(targetOf(repository, one.id), second.operation.plan.id);

    // A restored decision keeps its rules revision, so deciding that value
    // again under newer rules is a new operation.
    syncWait(repository.enqueueUndo(second.operation.plan.id));
    EXPECT_EQ(targetOf(repository), first.operation.plan.id);
    syncWait(repository.updateRules(syncWait(repository.rules())));
    const auto again = syncWait(repository.decideAndEnqueue(one.id, std::nullopt));
    EXPECT_TRUE(again.created);
}

TEST(UndoTarget, CircularUndoHistoryIsRefused) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    auto forward = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    start(repository, forward.operation);

    // A pending undo that names its own decision as the one it takes back.
    auto plan = forward.operation.plan;
    plan.id = OperationID::random();
    plan.undoOf = forward.operation.plan.id;
    plan.decisionRevision = 2;
    plan.decisionBefore = forward.decision;
    plan.decisionBefore->revision = 2;
    FileOperationRecord undo(plan, FileOperationState::queued, std::nullopt);
    auto decision = forward.decision;
    decision.revision = 2;
    test::inTransaction(repository, [&] {
        repository.writeDecision(decision);
        repository.journal().insert(undo, ProjectOperationJournal::payload(undo));
    });
    EXPECT_EQ(describe(projectErrorOf([&] { targetOf(repository); })),
              "storage Invalid undo history");
    EXPECT_EQ(
        describe(projectErrorOf([&] { syncWait(repository.enqueueUndo(OperationID::random())); })),
        "missing File operation not found");
}

TEST(EnqueueUndo, ExhaustedCountersStoreNothing) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    const auto forward = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));

    // An unstarted target whose record revision cannot advance.
    auto exhausted = forward.operation;
    exhausted.revision = largest;
    test::inTransaction(repository, [&] { repository.journal().update(exhausted); });
    auto dump = test::databaseDump(repository);
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(repository.enqueueUndo(forward.operation.plan.id)); })),
              "invalid Operation revision exhausted");
    EXPECT_EQ(test::databaseDump(repository), dump);

    // A group whose latest decision, and its operation, are at the largest
    // decision revision.
    auto plan = forward.operation.plan;
    plan.id = OperationID::random();
    plan.decisionRevision = largest;
    plan.decisionBefore = forward.decision;
    const FileOperationRecord last(plan, FileOperationState::queued, std::nullopt);
    auto decision = forward.decision;
    decision.revision = largest;
    test::inTransaction(repository, [&] {
        repository.writeDecision(decision);
        repository.journal().insert(last, ProjectOperationJournal::payload(last));
    });
    ASSERT_EQ(targetOf(repository), plan.id);
    dump = test::databaseDump(repository);
    EXPECT_EQ(describe(projectErrorOf([&] { syncWait(repository.enqueueUndo(plan.id)); })),
              "invalid Missing or exhausted decision revision");
    EXPECT_EQ(test::databaseDump(repository), dump);
}

// The straightforward reading of the rule, over the whole journal and every
// group at once: what undoTarget answers, found the slow way.
std::optional<OperationID> targetByFullScan(ProjectRepository& repository,
                                            std::optional<GroupID> only) {
    const auto journal = syncWait(repository.operations(std::nullopt));
    const auto active = [&](const PhotoAssetGroup& group) {
        auto revision = group.decision ? group.decision->revision : 0;
        for (;;) {
            const FileOperationRecord* at = nullptr;
            for (const auto& record : journal) {
                if (record.plan.groupID == group.id && record.plan.decisionRevision == revision) {
                    at = &record;
                }
            }
            if (at == nullptr || !at->plan.undoOf) {
                return revision;
            }
            const FileOperationRecord* target = nullptr;
            for (const auto& record : journal) {
                if (record.plan.id == *at->plan.undoOf) {
                    target = &record;
                }
            }
            const auto& before = at->state == FileOperationState::completed
                                     ? target->plan.decisionBefore
                                     : at->plan.decisionBefore;
            revision = before ? before->revision : 0;
        }
    };
    std::map<std::string, std::int64_t> activeByGroup;
    for (const auto& group : syncWait(repository.groups())) {
        if (!only || group.id == *only) {
            activeByGroup[group.id.description()] = active(group);
        }
    }
    for (auto record = journal.rbegin(); record != journal.rend(); ++record) {
        const auto found = activeByGroup.find(record->plan.groupID.description());
        if (!record->plan.undoOf && record->state != FileOperationState::superseded &&
            record->state != FileOperationState::undone && found != activeByGroup.end() &&
            found->second == record->plan.decisionRevision) {
            return record->plan.id;
        }
    }
    return std::nullopt;
}

// Histories of three photos, step by step; after every step the answer for
// the whole project and for each photo equals the full scan's. Steps:
// "<photo><s|r|u>" decides selected, rejected or undecided; "<photo>!" starts
// the photo's latest operation; "<photo>-" undoes the photo's undo target (when it has one);
// "<photo>=" finishes the photo's pending undo.
TEST(UndoTarget, AnswersEqualAFullScanOfTheJournal) {
    const std::vector<std::vector<std::string>> histories = {
        {"As", "Bs", "Cr", "A-", "B!", "B-", "C-"},
        {"As", "A!", "Ar", "A!", "A-", "A=", "A-", "A=", "A-"},
        {"Ar", "Bs", "B!", "Au", "Cs", "C-", "B-", "B=", "Bs", "B-"},
        {"As", "A!", "A-", "Bs", "Cs", "A=", "Cr", "C-", "B-"},
    };
    for (const auto& history : histories) {
        TempDirectory base;
        const auto open = test::projectWithPhotos(base, {"A.ARW", "B.ARW", "C.ARW"});
        auto& repository = *open.repository;
        auto rules = syncWait(repository.rules());
        rules.rejectedAction = RejectedAction::copy;
        rules.rejectedDestination = (base / "Out/Rejected").string();
        syncWait(repository.updateRules(rules));
        std::map<char, GroupID> groups;
        for (const char photo : {'A', 'B', 'C'}) {
            groups.emplace(photo, test::groupWithKey(repository, std::string(1, photo)).id);
        }
        std::string done;
        for (const auto& step : history) {
            done += step + " ";
            SCOPED_TRACE(done);
            const auto& group = groups.at(step[0]);
            switch (step[1]) {
            case 's':
            case 'r':
            case 'u': {
                const std::optional<GroupDecision> value =
                    step[1] == 's'   ? std::optional(GroupDecision::selected)
                    : step[1] == 'r' ? std::optional(GroupDecision::rejected)
                                     : std::nullopt;
                (void)syncWait(repository.decideAndEnqueue(group, value));
                break;
            }
            case '!':
                start(repository, syncWait(repository.operations(group)).back());
                break;
            case '-':
                if (const auto target = targetOf(repository, group)) {
                    (void)syncWait(repository.enqueueUndo(*target));
                }
                break;
            case '=':
                finishUndo(repository, syncWait(repository.operations(group)).back());
                break;
            }
            EXPECT_EQ(targetOf(repository), targetByFullScan(repository, std::nullopt));
            for (const auto& [photo, id] : groups) {
                EXPECT_EQ(targetOf(repository, id), targetByFullScan(repository, id)) << photo;
            }
        }
    }
}

// A journal row whose payload no longer decodes fails only what needs it:
// undo in the other groups goes on, and the damaged group's answer is a
// storage error rather than a decoder's exception, naming the row and its
// group (a whole-project answer that stops there has no other way to say
// which photo's undo is out of reach).
TEST(UndoTarget, ADamagedJournalRowFailsOnlyItsOwnGroup) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"A.ARW", "B.ARW"});
    auto& repository = *open.repository;
    const auto a = test::groupWithKey(repository, "A");
    const auto b = test::groupWithKey(repository, "B");
    const auto damaged = syncWait(repository.decideAndEnqueue(a.id, GroupDecision::selected));
    const auto healthy = syncWait(repository.decideAndEnqueue(b.id, GroupDecision::selected));
    test::inTransaction(repository, [&] {
        repository.connection().execute("UPDATE file_operations SET payload=? WHERE operation_id=?",
                                        {SQLValue::blob(std::string("{\"plan\":")),
                                         SQLValue::text(damaged.operation.plan.id.description())});
    });

    EXPECT_EQ(describe(projectErrorOf([&] { targetOf(repository, a.id); })),
              "storage Invalid file operation record");
    const std::string namedRow = damaged.operation.plan.id.description() + " " +
                                 a.id.description() + " storage Invalid file operation record";
    EXPECT_EQ(test::damagedRowOf([&] { targetOf(repository, a.id); }), namedRow);
    EXPECT_EQ(targetOf(repository, b.id), healthy.operation.plan.id);
    EXPECT_EQ(targetOf(repository), healthy.operation.plan.id);
    const auto undo = syncWait(repository.enqueueUndo(healthy.operation.plan.id));
    EXPECT_EQ(undo.operation.state, FileOperationState::completed);
    EXPECT_EQ(syncWait(repository.operation(healthy.operation.plan.id)).state,
              FileOperationState::undone);
    // With B's answer gone the whole-project walk reaches the damaged row.
    EXPECT_EQ(describe(projectErrorOf([&] { targetOf(repository); })),
              "storage Invalid file operation record");
    EXPECT_EQ(test::damagedRowOf([&] { targetOf(repository); }), namedRow);
}

} // namespace
} // namespace zorvik
