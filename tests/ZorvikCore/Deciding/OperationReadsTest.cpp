/*
 * Checks what the repository reports about stored file operations: their order, their decisions
 * and revisions, and the directory trees they claim. The first test decides two of three groups in
 * mixed order and reads the journal back, then deletes a decision history to see the failure. The
 * second starts a copy, enqueues its undo and compares the scopes the repository returns with
 * scopes captured directly from the same records.
 */
#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Scheduling/FileOperationTreeAdmission.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

// Ids are compared instead of whole records because a later decision changes an earlier record:
// once superseded, it no longer equals the one its decision returned.
std::vector<OperationID> idsOf(const std::vector<FileOperationRecord>& records) {
    std::vector<OperationID> ids;
    for (const auto& record : records) {
        ids.push_back(record.plan.id);
    }
    return ids;
}

TEST(OperationReads, RecordsInJournalOrder) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_2.ARW", "IMG_3.ARW"});
    auto& repository = *open.repository;
    const auto one = test::groupWithKey(repository, "IMG_1");
    const auto two = test::groupWithKey(repository, "IMG_2");
    const auto three = test::groupWithKey(repository, "IMG_3");
    // The second group is decided first and then again, with the first group in between. Journal
    // order is therefore a, b, c, which sorting by group could not produce, and the filtered read
    // has to skip b.
    const auto a = syncWait(repository.decideAndEnqueue(two.id, GroupDecision::selected));
    const auto b = syncWait(repository.decideAndEnqueue(one.id, GroupDecision::rejected));
    const auto c = syncWait(repository.decideAndEnqueue(two.id, std::nullopt));

    EXPECT_EQ(idsOf(syncWait(repository.operations(std::nullopt))),
              (std::vector{a.operation.plan.id, b.operation.plan.id, c.operation.plan.id}));
    EXPECT_EQ(idsOf(syncWait(repository.operations(two.id))),
              (std::vector{a.operation.plan.id, c.operation.plan.id}));
    EXPECT_TRUE(syncWait(repository.operations(three.id)).empty());
    // The decision of a is still found after c has replaced it as the group's current one, so it
    // is read by the operation's own revision.
    EXPECT_EQ(syncWait(repository.operationDecision(a.operation.plan.id)), a.decision);

    // Every stored revision, oldest first: a was queued, then superseded.
    const auto history = syncWait(repository.operationHistory(a.operation.plan.id));
    // An assertion that stops the test, as the next lines index into the vector.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], a.operation);
    EXPECT_EQ(history[1].state, FileOperationState::superseded);
    EXPECT_TRUE(syncWait(repository.operationHistory(OperationID::random())).empty());
    EXPECT_EQ(
        describe(projectErrorOf([&] { syncWait(repository.operation(OperationID::random())); })),
        "missing File operation not found");

    // Removes the history behind b directly in the database, on the repository's strand, while the
    // operation itself stays. The read must then report the gap instead of returning some other
    // decision.
    test::onStrand(repository, [&] {
        repository.connection().execute("DELETE FROM decision_history WHERE group_id=?",
                                        {SQLValue::text(one.id.description())});
    });
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(repository.operationDecision(b.operation.plan.id)); })),
              "missing Operation decision history is missing");
}

// An undo's trees come from the operation it reverses: its rules and its
// decision choose the output folder.
TEST(OperationReads, UndoScopesUseTheForwardOperationsOutput) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    const auto forward = syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected));
    // The stored copy has to be under way before it is undone. The returned record is kept because
    // the scopes are computed from this running revision, not from the queued one.
    const auto running = test::advance(repository, forward.operation, [](auto& record) {
        record.state = FileOperationState::running;
    });
    const auto undo = syncWait(repository.enqueueUndo(forward.operation.plan.id));
    ASSERT_EQ(undo.decision.value, std::nullopt);
    auto& lane = test::blockingPool().lane(Lane::utility);
    // Read after the undo was enqueued, so the direct captures below work from the same member
    // rows as the repository.
    const auto members = syncWait(repository.group(group.id)).members;
    const auto& rules = forward.operation.plan.rules;
    // Without a selected output folder, the comparisons below could not tell the forward output
    // from a missing one.
    ASSERT_TRUE(rules.selectedOutputReference);

    const auto scopes = syncWait(repository.fileOperationScopes(undo.operation.plan.id, lane));
    EXPECT_EQ(scopes, FileOperationTreeAdmission::capture(undo.operation, running, members,
                                                          rules.selectedOutputReference));
    // The undo's own decision (undecided) would have chosen no output, and a
    // copy without output could write anywhere.
    EXPECT_EQ(FileOperationTreeAdmission::capture(undo.operation, running, members, std::nullopt),
              std::vector{FileTreeScope::all()});
    // Guards the equality above: if both sides had fallen back to the scope that covers
    // everything, they would match without proving anything.
    EXPECT_NE(scopes, std::vector{FileTreeScope::all()});

    // The forward operation reverses nothing, so it is captured without a second record, but with
    // the same output folder as its undo.
    EXPECT_EQ(syncWait(repository.fileOperationScopes(forward.operation.plan.id, lane)),
              FileOperationTreeAdmission::capture(running, std::nullopt, members,
                                                  rules.selectedOutputReference));
}

} // namespace
} // namespace zorvik
