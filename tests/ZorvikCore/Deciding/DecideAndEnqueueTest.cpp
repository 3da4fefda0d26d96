/*
 * Checks how a decision on a photo group is stored together with the file operation that carries
 * it out: repeats, replaced operations, planned paths, reasons for waiting and refusals. The tests
 * build a project over real files in a temporary directory, look up a group by its pairing key and
 * call the repository synchronously through syncWait. What a call returns is compared with what
 * the repository then reads back, and database dumps show when a call stored nothing. Order
 * matters throughout: rules are changed before the decision whose plan should carry them, and a
 * dump is taken after the last intended write, so that a difference can only come from the call
 * under test.
 */
#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/OutputLocator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

namespace fs = std::filesystem;

// Returns a copy, so an edit reaches the database only through updateRules or writeRulesRow. Tests
// that change the rules twice read them again in between, because the stored revision has moved on
// by then.
ProjectRules currentRules(ProjectRepository& repository) {
    return syncWait(repository.rules());
}

// A repeat is the same value under the same rules revision. It must hand back the stored decision
// and operation with created false, so that deciding twice never queues a second copy.
TEST(DecideAndEnqueue, DecidingTheSameValueTwiceReturnsTheStoredOperation) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_1.JPG"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");

    // The first decision on a group gets revision 1 and has nothing before it, hence the empty
    // decisionBefore. The plan carries its own issues, rules and source, which are compared here
    // with the project's current ones.
    const auto first = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    EXPECT_TRUE(first.created);
    EXPECT_EQ(first.decision.revision, 1);
    EXPECT_EQ(first.operation.state, FileOperationState::queued);
    EXPECT_EQ(first.operation.plan.action, FileAction::copy);
    EXPECT_EQ(first.operation.plan.decisionBefore, std::nullopt);
    EXPECT_EQ(first.operation.plan.undoOf, std::nullopt);
    EXPECT_EQ(first.operation.plan.issues, group.issues);
    EXPECT_EQ(first.operation.plan.rules, currentRules(repository));
    EXPECT_EQ(first.operation.plan.source, open.sample.project.source);
    EXPECT_EQ(syncWait(repository.operation(first.operation.plan.id)), first.operation);
    // Both values are taken after the first decision, so they isolate the second call.
    const auto revision = test::projectRevision(repository);
    const auto dump = test::databaseDump(repository);

    const auto second = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.decision, first.decision);
    EXPECT_EQ(second.operation, first.operation);
    EXPECT_EQ(test::projectRevision(repository), revision);
    // The dump covers every row, so it also catches a write that the returned records would not
    // reveal, such as an extra history entry.
    EXPECT_EQ(test::databaseDump(repository), dump);
}

// Clearing a decision that was never made is still recorded as a decision: revision 1 with an
// empty value. Its operation only marks, so there is no file work to wait for.
TEST(DecideAndEnqueue, UndecidingAGroupWithoutDecisionIsCompletedAtOnce) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_1.JPG"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    const auto revision = test::projectRevision(repository);

    const auto result = syncWait(repository.decideAndEnqueue(group.id, std::nullopt));
    EXPECT_TRUE(result.created);
    EXPECT_EQ(result.decision.revision, 1);
    EXPECT_EQ(result.decision.value, std::nullopt);
    EXPECT_EQ(result.operation.plan.action, FileAction::markOnly);
    EXPECT_EQ(result.operation.state, FileOperationState::completed);
    // The record's state and the phase of each member are stored separately, so a completed record
    // must also have its members completed.
    for (const auto& checkpoint : result.operation.checkpoints) {
        EXPECT_EQ(checkpoint.phase, FileMemberPhase::completed);
    }
    // Decision and operation are stored by one call and count as one project change, not two.
    EXPECT_EQ(test::projectRevision(repository), revision + 1);
    EXPECT_EQ(syncWait(repository.group(group.id)).decision, result.decision);
    // One history entry means the record was inserted as completed. Had it been queued first and
    // then moved on, there would be two, as for the superseded record in the next test.
    EXPECT_EQ(syncWait(repository.operationHistory(result.operation.plan.id)).size(), 1u);
}

// Follows four decisions on one group to show which earlier operations a new one replaces: a
// queued one becomes superseded, while a running or completed one stays as it is.
TEST(DecideAndEnqueue, NewDecisionsSupersedeOnlyQueuedForwardOperations) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");

    // The same value under a new rules revision is a new decision.
    const auto first = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    // The rules are saved back without an edit. That alone makes revision 2, which is enough for
    // the same value to count as a new decision.
    auto rules = currentRules(repository);
    syncWait(repository.updateRules(rules));
    const auto second = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    EXPECT_TRUE(second.created);
    EXPECT_EQ(second.decision.revision, 2);
    EXPECT_EQ(second.decision.ruleRevision, 2);
    EXPECT_EQ(second.operation.plan.decisionBefore, first.decision);
    const auto superseded = syncWait(repository.operation(first.operation.plan.id));
    EXPECT_EQ(superseded.state, FileOperationState::superseded);
    // Superseding is a stored step of its own: it raises the record to revision 1 and adds a
    // second entry to the history beside the one from queueing.
    EXPECT_EQ(superseded.revision, 1);
    EXPECT_EQ(syncWait(repository.operationHistory(first.operation.plan.id)).size(), 2u);

    // A decision while the operation runs: the running one is left to finish.
    const auto running = test::advance(repository, second.operation, [](auto& record) {
        record.state = FileOperationState::running;
    });
    const auto third = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::rejected));
    EXPECT_TRUE(third.created);
    // The sample project's rules only mark rejected photos, so this operation completes at once
    // even though the copy for the same group is still running.
    EXPECT_EQ(third.operation.plan.action, FileAction::markOnly);
    EXPECT_EQ(syncWait(repository.operation(running.plan.id)), running);
    const auto fourth = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    EXPECT_EQ(fourth.operation.state, FileOperationState::queued);
    EXPECT_EQ(syncWait(repository.operation(running.plan.id)).state, FileOperationState::running);
    // The journal lists the records in the order they were made: the first was replaced by the
    // second, the second is still running, the third only marked, and the fourth waits as a new
    // copy.
    EXPECT_EQ(test::journalStates(repository),
              (std::vector<std::string>{"superseded", "running", "completed", "queued"}));
}

// An undo must survive a later decideAndEnqueue call on its group, although it is queued just like
// the forward operations that such a call may replace.
TEST(DecideAndEnqueue, QueuedUndoRecordsAreNotSuperseded) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    const auto forward = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    // With the forward record already running, the undo is the queued record that the next call
    // meets.
    test::advance(repository, forward.operation,
                  [](auto& record) { record.state = FileOperationState::running; });
    const auto undo = syncWait(repository.enqueueUndo(forward.operation.plan.id));
    // The final check only means something if the undo really starts out queued, so the test stops
    // here otherwise.
    ASSERT_EQ(undo.operation.state, FileOperationState::queued);

    syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    EXPECT_EQ(syncWait(repository.operation(undo.operation.plan.id)).state,
              FileOperationState::queued);
}

// Legacy decisions that disagree within a group leave a flagged conflict. Deciding the group
// stores a fresh revision without the flag, while the plan's decisionBefore keeps the conflicting
// decision.
TEST(DecideAndEnqueue, MigrationConflictIsDecidedAnew) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_1.JPG"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    // Two members of one group get different legacy values, "selected" and "skipped", which is
    // what raises the conflict. The import takes decision revision 1, so the user's own decision
    // becomes 2.
    syncWait(repository.importLegacyDecisions(
        {{group.members[0].currentPath, "selected"}, {group.members[1].currentPath, "skipped"}}));
    ASSERT_TRUE(syncWait(repository.group(group.id)).decision->migrationConflict);

    const auto result = syncWait(repository.decideAndEnqueue(group.id, std::nullopt));
    EXPECT_TRUE(result.created);
    EXPECT_EQ(result.decision.revision, 2);
    EXPECT_FALSE(result.decision.migrationConflict);
    EXPECT_TRUE(result.operation.plan.decisionBefore->migrationConflict);
}

// Pins the exact paths a plan gives a member for a copy, a trash and a mark-only operation. A
// change of these formats changes the paths written into stored plans.
TEST(DecideAndEnqueue, MemberPlansNameDestinationStagingAndHolding) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"sub/IMG_1.ARW"});
    auto& repository = *open.repository;
    // The pairing key includes the folder below the source, so this photo is found as "sub/IMG_1"
    // and not as "IMG_1".
    const auto group = test::groupWithKey(repository, "sub/IMG_1");
    const auto& member = group.members.front();

    const auto copy = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    const auto op = copy.operation.plan.id.description();
    // Operation id and member id together form the working names, so neither two members of one
    // operation nor two operations on one member share a path.
    const auto names = op + "-" + member.id.description();
    const auto source = base / "Shoot";
    const auto& planned = copy.operation.plan.members.front();
    EXPECT_EQ(planned.memberID, member.id);
    EXPECT_EQ(planned.kind, AssetMemberKind::raw);
    EXPECT_EQ(planned.sourcePath, member.currentPath);
    EXPECT_EQ(planned.sourceVersion, member.sourceVersion);
    EXPECT_EQ(planned.originalRelativePath, "sub/IMG_1.ARW");
    // The folder below the source is repeated below the output: "sub/IMG_1.ARW" becomes
    // "Out/Selected/sub/IMG_1.ARW".
    EXPECT_EQ(planned.destinationPath, (base / "Out/Selected/sub/IMG_1.ARW").string());
    // The partial file is placed in the destination's own folder, under a name starting with a
    // dot.
    EXPECT_EQ(planned.stagingPath,
              (base / ("Out/Selected/sub/.zorvik-" + names + ".partial")).string());
    // The holding path lies beside the source photo, not in the output, and even a copy has one
    // planned.
    EXPECT_EQ(planned.sourceHoldingPath,
              (source / ("sub/.zorvik-" + names + ".hold/held")).string());

    auto rules = currentRules(repository);
    rules.rejectedAction = RejectedAction::trash;
    syncWait(repository.updateRules(rules));
    const auto trash = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::rejected));
    const auto& trashed = trash.operation.plan.members.front();
    EXPECT_EQ(trash.operation.state, FileOperationState::queued);
    // A trashed photo is not copied anywhere, so there is neither a destination nor a staging
    // file.
    EXPECT_EQ(trashed.destinationPath, std::nullopt);
    EXPECT_EQ(trashed.stagingPath, std::nullopt);
    // Here the ids go into the name of a visible folder and the photo keeps its own file name
    // inside it, whereas the other actions use a hidden folder and the fixed name "held".
    EXPECT_EQ(trashed.sourceHoldingPath,
              (source /
               ("sub/Zorvik Trash " + trash.operation.plan.id.description() + "-" +
                member.id.description()) /
               "IMG_1.ARW")
                  .string());

    // Without a decision the action is mark-only, yet the plan still names a holding path, in the
    // same form as for the copy.
    const auto mark = syncWait(repository.decideAndEnqueue(group.id, std::nullopt));
    EXPECT_EQ(mark.operation.plan.members.front().sourceHoldingPath,
              (source / ("sub/.zorvik-" + mark.operation.plan.id.description() + "-" +
                         member.id.description() + ".hold/held"))
                  .string());
}

// Why a new operation waits: the group's issues and unavailable members, and
// an output that has no identity or cannot be written. Mark-only operations
// never wait.
TEST(DecideAndEnqueue, BlockedOperationsSayWhyTheyWait) {
    TempDirectory base;
    // A is a raw and JPEG pair that will lose a member, B has two raw files and so carries an
    // issue from the start, and C has neither problem.
    const auto open = test::projectWithPhotos(base, {"A.ARW", "A.JPG", "B.ARW", "B.NEF", "C.ARW"});
    auto& repository = *open.repository;
    const auto a = test::groupWithKey(repository, "A");
    const auto b = test::groupWithKey(repository, "B");
    const auto c = test::groupWithKey(repository, "C");
    ASSERT_EQ(b.issues, std::vector<std::string>{"multiple-raw-candidates"});

    // A.JPG goes missing.
    fs::remove(base / "Shoot/A.JPG");
    // The decision works from the members as last reconciled, so the removal has to be recorded
    // before A is decided.
    syncWait(repository.reconcile(test::discoverSource(open.sample.project), true));

    auto rules = currentRules(repository);
    rules.rejectedAction = RejectedAction::trash;
    syncWait(repository.updateRules(rules));
    // Trashing needs every member present, so one missing file blocks the whole group, and the
    // error names that file.
    const auto trashed = syncWait(repository.decideAndEnqueue(a.id, GroupDecision::rejected));
    EXPECT_EQ(trashed.operation.state, FileOperationState::blocked);
    EXPECT_EQ(trashed.operation.error, "Unavailable or unversioned member: A.JPG");
    // With its files all present, B waits for its issue alone, and the issue's text becomes the
    // error unchanged.
    const auto issues = syncWait(repository.decideAndEnqueue(b.id, GroupDecision::rejected));
    EXPECT_EQ(issues.operation.state, FileOperationState::blocked);
    EXPECT_EQ(issues.operation.error, "multiple-raw-candidates");

    rules = currentRules(repository);
    rules.rejectedAction = RejectedAction::markOnly;
    syncWait(repository.updateRules(rules));
    // A.JPG is still missing, but marking touches no file. The changed rules make this second
    // rejection a new decision, and it completes without an error.
    const auto marked = syncWait(repository.decideAndEnqueue(a.id, GroupDecision::rejected));
    EXPECT_EQ(marked.operation.state, FileOperationState::completed);
    EXPECT_EQ(marked.operation.error, std::nullopt);

    // C had no decision before, so this shows the ordinary case of the mark-only rule: completed
    // at once.
    const auto unchanged = syncWait(repository.decideAndEnqueue(c.id, GroupDecision::rejected));
    EXPECT_EQ(unchanged.operation.state, FileOperationState::completed);
}

// Mount roots of the test's own, restored afterwards.
class MountRoots {
public:
    // Installs the given roots and keeps whatever setMountRoots returns as the setting to put
    // back. The setting is not tied to a repository, so it would otherwise carry over into later
    // tests.
    explicit MountRoots(std::vector<std::string> roots)
        : previous_(OutputLocator::setMountRoots(std::move(roots))) {}
    // Runs on every way out of the test, including the early return of a failed ASSERT.
    ~MountRoots() { OutputLocator::setMountRoots(previous_); }
    // Copying is ruled out because a copy would restore the old roots when it goes away, while the
    // original is still in use.
    MountRoots(const MountRoots&) = delete;
    MountRoots& operator=(const MountRoots&) = delete;

private:
    // Passed back exactly as received, including when it holds no value.
    std::optional<std::vector<std::string>> previous_;
};

// Overwrites the payload of an existing rules revision in place, whereas updateRules makes a new
// revision. The row for rules.revision must already exist: otherwise the UPDATE matches nothing
// and the rules stay as they were.
void writeRulesRow(ProjectRepository& repository, const ProjectRules& rules) {
    test::onStrand(repository, [&] {
        repository.connection().execute(
            "UPDATE project_rules SET payload=? WHERE revision=?",
            {SQLValue::blob(json::encodeText(rules)), SQLValue::integer(rules.revision)});
    });
}

// Takes one output through three stages: its volume is absent, then present, then gone again after
// the rules were bound to it. Group B has two raw files, so it also carries an issue text that the
// output's text must displace.
TEST(DecideAndEnqueue, OutputsWithoutIdentityOrAccessBlock) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"B.ARW", "B.NEF"});
    auto& repository = *open.repository;
    const auto b = test::groupWithKey(repository, "B");

    // The output lies on a volume that is not mounted: it cannot be bound,
    // and the output text replaces the group's issue text.
    const auto volumes = base.makeDirectory("Volumes");
    // Makes the temporary folder a mount root, so that "Volumes/Card" counts as a volume and can
    // be absent or present at will.
    const MountRoots roots({volumes.string()});
    auto rules = currentRules(repository);
    rules.selectedDestination = (volumes / "Card/Selected").string();
    // Without a stored reference the repository has only the path text to go by and must try to
    // bind it during the decision.
    rules.selectedOutputReference.reset();
    writeRulesRow(repository, rules);
    const auto offline = syncWait(repository.decideAndEnqueue(b.id, GroupDecision::selected));
    EXPECT_EQ(offline.operation.state, FileOperationState::blocked);
    EXPECT_EQ(offline.operation.error, "Output directory identity is unavailable");
    // The plan still gets a destination, built from the path text in the rules.
    EXPECT_EQ(offline.operation.plan.members.front().destinationPath,
              (volumes / "Card/Selected/B.ARW").string());
    // A failed binding must leave the stored rules exactly as they were written above.
    EXPECT_EQ(currentRules(repository), rules);

    // Once the card is there the rules are bound and written back into their
    // revision, even though the repeated decision stores nothing else.
    base.makeDirectory("Volumes/Card");
    const auto revision = test::projectRevision(repository);
    const auto repeated = syncWait(repository.decideAndEnqueue(b.id, GroupDecision::selected));
    // The repeat returns the earlier operation unchanged, so it is still blocked with its old
    // reason although the card is now present.
    EXPECT_FALSE(repeated.created);
    EXPECT_EQ(repeated.operation, offline.operation);
    const auto bound = currentRules(repository);
    // The binding keeps the rules revision. A new one would have turned the repeated decision into
    // a new decision.
    EXPECT_EQ(bound.revision, rules.revision);
    ASSERT_TRUE(bound.selectedOutputReference);
    // The anchor is the card folder, because "Selected" below it was never created.
    EXPECT_EQ(bound.selectedOutputReference->anchor.lastKnownPath, (volumes / "Card").string());
    EXPECT_EQ(test::projectRevision(repository), revision);

    // A bound output whose folder is gone blocks with the folder check's text.
    fs::remove(volumes / "Card");
    // The expected text is taken from the check itself, so the test does not depend on its
    // wording, only on the decision passing it on.
    const auto status = OutputLocator::check(*bound.selectedOutputReference);
    ASSERT_FALSE(status.available());
    ASSERT_FALSE(status.message.empty());
    // Clears the decision first. Selecting again straight away would be a repeat and return the
    // old blocked operation instead of planning a new one.
    const auto gone = syncWait(repository.decideAndEnqueue(b.id, std::nullopt));
    ASSERT_TRUE(gone.created);
    const auto missing = syncWait(repository.decideAndEnqueue(b.id, GroupDecision::selected));
    EXPECT_EQ(missing.operation.state, FileOperationState::blocked);
    EXPECT_EQ(missing.operation.error, status.message);
    // The destination text of the rules stands in for the unavailable output.
    EXPECT_EQ(missing.operation.plan.members.front().destinationPath,
              (volumes / "Card/Selected/B.ARW").string());
}

// Every refusal rolls the whole transaction back: decision, operation,
// superseded records, rules write-back and project revision.
TEST(DecideAndEnqueue, RefusalsLeaveTheDatabaseAsItWas) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_2.ARW"});
    auto& repository = *open.repository;
    const auto one = test::groupWithKey(repository, "IMG_1");
    const auto two = test::groupWithKey(repository, "IMG_2");
    // Gives IMG_1 a queued operation that a new decision would supersede, so the later dumps would
    // also show a replacement that was not rolled back.
    syncWait(repository.decideAndEnqueue(one.id, GroupDecision::selected));

    // A member row whose path the record cannot carry.
    auto broken = two.members.front();
    // Only the stored member row is changed, to a relative path. The refusal then comes when the
    // operation is built for it.
    broken.currentPath = "relative/IMG_2.ARW";
    test::inTransaction(repository, [&] { repository.store(broken); });
    // Taken after the damage is planted, so the comparison covers only the refused call.
    auto dump = test::databaseDump(repository);
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(repository.decideAndEnqueue(two.id, GroupDecision::selected)); })),
              "invalid Invalid file operation path");
    EXPECT_EQ(test::databaseDump(repository), dump);

    // The decision revision cannot advance.
    test::inTransaction(repository, [&] {
        // The next revision would be one above the largest 64-bit value. The stored value is
        // rejected while the call below asks for selected, so it cannot pass as a repeat and has
        // to ask for that next revision.
        repository.writeDecision({.groupID = one.id,
                                  .value = GroupDecision::rejected,
                                  .revision = std::numeric_limits<std::int64_t>::max(),
                                  .ruleRevision = 1,
                                  .updatedAt = Date::now(),
                                  .migrationConflict = false});
    });
    dump = test::databaseDump(repository);
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(repository.decideAndEnqueue(one.id, GroupDecision::selected)); })),
              "invalid Decision revision exhausted");
    EXPECT_EQ(test::databaseDump(repository), dump);

    // A random id belongs to no group, and even clearing a decision is refused then.
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(repository.decideAndEnqueue(GroupID::random(), std::nullopt)); })),
              "missing Photo group not found");
    EXPECT_EQ(test::databaseDump(repository), dump);
}

// A new decision on a group one of whose records cannot be read is refused,
// naming that record, and stores nothing: the record may be all that says
// where the group's files went. Only the queued and blocked records were
// read (those a decision may supersede), so a damaged finished or started
// one let a decision plan its files blind.
TEST(DecideAndEnqueue, ARecordOfTheGroupThatCannotBeReadRefusesTheDecision) {
    // JSON that breaks off after its first key. The string must outlive the table below, which
    // keeps only pointers to its characters.
    const std::string cutShort = "{\"plan\":";
    // The earlier value decides what gets damaged: rejected gives a mark-only record that is
    // already completed, selected gives a queued copy. Changing the state column alone leaves the
    // payload intact but at odds with its row, and that disagreement is refused as well.
    const struct {
        const char* name;
        std::optional<GroupDecision> earlier;
        // The earlier record's state column, when the damage changes it.
        const char* state;
        // Its payload, when the damage replaces it.
        const char* payload;
        // The refusal; none when the decision is taken.
        const char* error;
    } cases[] = {
        {"marked, cut short", GroupDecision::rejected, nullptr, cutShort.c_str(),
         "storage Invalid file operation record"},
        {"marked, the row says undone", GroupDecision::rejected, "undone", nullptr,
         "storage File operation payload disagrees with its journal identity"},
        {"a copy, the row says completed", GroupDecision::selected, "completed", nullptr,
         "storage File operation payload disagrees with its journal identity"},
        {"a copy running, cut short", GroupDecision::selected, "running", cutShort.c_str(),
         "storage Invalid file operation record"},
        // Replaced before it started: it touched no file, and is not read.
        {"a copy superseded, cut short", GroupDecision::selected, "superseded", cutShort.c_str(),
         nullptr},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TempDirectory base;
        const auto open = test::projectWithPhotos(base, {"A.ARW", "B.ARW"});
        auto& repository = *open.repository;
        const auto a = test::groupWithKey(repository, "A");
        const auto b = test::groupWithKey(repository, "B");
        const auto earlier = syncWait(repository.decideAndEnqueue(a.id, testCase.earlier));
        // A reference into earlier, which lives until the end of this pass of the loop.
        const auto& id = earlier.operation.plan.id;
        // Changes the column behind the journal's back. The payload keeps its own state, so a
        // queued copy may now have a row that says "completed".
        if (testCase.state) {
            test::inTransaction(repository, [&] {
                repository.connection().execute(
                    "UPDATE file_operations SET state=? WHERE operation_id=?",
                    {SQLValue::text(testCase.state), SQLValue::text(id.description())});
            });
        }
        if (testCase.payload) {
            test::damagePayload(repository, id, testCase.payload);
        }
        // Taken once the damage is in place, so an unchanged dump means that the refused decision
        // added nothing to it.
        const auto dump = test::databaseDump(repository);

        for (const auto value :
             {std::optional(GroupDecision::selected), std::optional(GroupDecision::rejected),
              std::optional<GroupDecision>()}) {
            // The same value would be a repeat rather than a new decision, so each case tries the
            // two remaining values.
            if (value == testCase.earlier) {
                continue;
            }
            // An empty text means that no damaged record was reported, so the decision went
            // through.
            const std::string refused =
                test::damagedRowOf([&] { syncWait(repository.decideAndEnqueue(a.id, value)); });
            if (!testCase.error) {
                // An accepted decision does write to the database, so this case skips the
                // comparison of dumps.
                EXPECT_EQ(refused, "");
                continue;
            }
            // The refusal names the operation and the group as well as the reason, which lets a
            // caller point at the one damaged record.
            EXPECT_EQ(refused, id.description() + " " + a.id.description() + " " + testCase.error);
            EXPECT_EQ(test::databaseDump(repository), dump);
        }
        // The other photo is decided as ever.
        EXPECT_TRUE(syncWait(repository.decideAndEnqueue(b.id, GroupDecision::rejected)).created);
    }
}

// A photo rejected (to the trash) while one of its files is missing is
// blocked; the user then changes their mind. The blocked trash never touched
// a file, so the later decisions replace it: a "Retry" must not trash a photo
// the user has since selected. Once an operation has file-system progress it
// keeps the group until it is recovered or undone.
TEST(DecideAndEnqueue, LaterDecisionsSupersedeBlockedOperationsThatTouchedNoFile) {
    // Both passes run the same decisions. They differ only in whether the blocked record shows
    // file-system progress, and that alone decides whether it ends as superseded or stays blocked.
    for (const bool progress : {false, true}) {
        SCOPED_TRACE(progress ? "with file-system progress" : "untouched");
        TempDirectory base;
        const auto open = test::projectWithPhotos(base, {"A.ARW", "A.JPG"});
        auto& repository = *open.repository;
        const auto group = test::groupWithKey(repository, "A");
        auto rules = currentRules(repository);
        rules.rejectedAction = RejectedAction::trash;
        syncWait(repository.updateRules(rules));

        // The file is moved out of the source rather than deleted, because the same photo has to
        // come back further down.
        fs::rename(base / "Shoot/A.JPG", base / "A.JPG");
        syncWait(repository.reconcile(test::discoverSource(open.sample.project), true));
        const auto rejected =
            syncWait(repository.decideAndEnqueue(group.id, GroupDecision::rejected));
        ASSERT_EQ(rejected.operation.state, FileOperationState::blocked);
        if (progress) {
            // As an older blocked record that created its holding folder.
            auto touched = rejected.operation;
            // A recorded holding folder is enough to count as progress, even though no photo was
            // moved. The values only need to be present.
            touched.checkpoints[0].sourceHoldingDirectoryID = "1:2";
            touched.checkpoints[0].sourceHoldingDirectoryCreatedNanoseconds = 3;
            // The record goes straight to the journal here, so the test raises the revision
            // itself.
            touched.revision += 1;
            test::inTransaction(repository, [&] { repository.journal().update(touched); });
            ASSERT_TRUE(syncWait(repository.operation(touched.plan.id)).hasFilesystemProgress());
        }

        // Clearing the decision only marks, so it completes despite the missing file. The
        // selection further down is then a second later decision that meets the old record.
        const auto undecided = syncWait(repository.decideAndEnqueue(group.id, std::nullopt));
        EXPECT_EQ(undecided.operation.state, FileOperationState::completed);
        // With the file back and reconciled the group is whole again, so the copy can be queued
        // instead of being blocked for the missing member.
        fs::rename(base / "A.JPG", base / "Shoot/A.JPG");
        syncWait(repository.reconcile(test::discoverSource(open.sample.project), true));
        const auto selected =
            syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
        EXPECT_EQ(selected.operation.state, FileOperationState::queued);
        EXPECT_EQ(selected.operation.plan.action, FileAction::copy);

        // Read again from the repository, because rejected still holds the record as it was before
        // the later decisions.
        const auto blocked = syncWait(repository.operation(rejected.operation.plan.id));
        // One record per decision, in order: the rejection, the cleared decision and the
        // selection. Only the first differs between the two passes.
        EXPECT_EQ(
            test::journalStates(repository),
            (std::vector<std::string>{progress ? "blocked" : "superseded", "completed", "queued"}));
        // The blocked record keeps its plan and reason; only its state moved.
        EXPECT_EQ(blocked.plan, rejected.operation.plan);
        EXPECT_EQ(blocked.error, rejected.operation.error);
    }
}

} // namespace
} // namespace zorvik
