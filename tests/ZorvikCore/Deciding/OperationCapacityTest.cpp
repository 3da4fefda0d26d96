// A file operation whose record could not be stored once its members carry
// their full evidence is refused before any file is touched: the journal
// keeps at most 1 MiB per record, and a completed member needs several times
// the room of a queued one.

#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"

#include "ZorvikCore/FileOperations/FileOperationPayload.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Persistence/ProjectOperationCapacity.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

// The same text is expected from deciding and from undoing, as both ask for the same room.
const char* const tooLarge = "invalid File operation would exceed 1 MiB when completed";

// The bound is worked out from a queued record, before any evidence exists, and must not be
// smaller than what the completed record really encodes to. If it were, an operation could start
// and then be unable to store its result. Two path paddings show that the bound grows with the
// paths.
TEST(OperationCapacity, BoundCoversTheCompletedRecordsOfEveryAction) {
    for (const std::size_t padding : {0, 60}) {
        for (const auto action : {FileAction::copy, FileAction::move, FileAction::trash}) {
            const fixtures::FixtureOptions options{.members = 30, .pathPadding = padding};
            const auto queued = fixtures::newRecord(action, fixtures::Direction::forward, options);
            // One bound, taken from the forward record, is held against the completed forward and
            // the completed undo record. Room for the operation thus includes room for reversing
            // it.
            const auto bound = ProjectOperationCapacity::completedPayloadBound(queued, {});
            for (const auto direction : {fixtures::Direction::forward, fixtures::Direction::undo}) {
                SCOPED_TRACE(std::string(rawValue(action)) + " " + fixtures::name(direction) +
                             " padding " + numberText::integer(static_cast<std::int64_t>(padding)));
                const auto completed = fixtures::completedRecord(action, direction, options);
                EXPECT_GE(bound, FileOperationPayload::encode(completed).size());
            }
        }
    }
    // Nothing to prove for a mark-only record.
    const auto marked = fixtures::newRecord(FileAction::markOnly, fixtures::Direction::forward,
                                            {.members = 1000, .pathPadding = 60});
    // The check reports by throwing, so returning is the assertion. Even 1000 members with padded
    // paths pass, because marking gathers no file evidence.
    ProjectOperationCapacity::requireRoomForCompletion(marked, {});
}

// "Big": `count` RAW files with made-up versions under "/photos/Big".
GroupID bigGroup(ProjectRepository& repository, std::size_t count) {
    std::vector<DiscoveredMember> members;
    for (std::size_t i = 0; i < count; ++i) {
        // Starting at 10'000 keeps the numbers five digits long, so every member takes the same
        // room: 1000 members run from IMG_10000 to IMG_10999.
        const auto number = numberText::integer(static_cast<std::int64_t>(10'000 + i));
        members.push_back(
            test::syntheticMember("Big/IMG_" + number + ".ARW", AssetMemberKind::raw,
                                  SourceVersion{24'000'000, 1'717'000'000'000'000'000,
                                                "2049:" + number, 1'716'000'000'000'000'000}));
    }
    syncWait(repository.reconcile({DiscoveredGroup{"Big/IMG", members, {}}}, false));
    return test::groupWithKey(repository, "Big/IMG").id;
}

TEST(OperationCapacity, DecidingAndUndoingRefuseRecordsThatCouldNotBeCompleted) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    auto& repository = *open.repository;
    // With 1000 members, 1 MiB leaves about 1048 bytes for each, which is less than a completed
    // member of a copy needs. The last test uses 100 members, about 10485 bytes each, and is
    // accepted.
    const auto big = bigGroup(repository, 1000);

    const auto dump = test::databaseDump(repository);
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(repository.decideAndEnqueue(big, GroupDecision::selected)); })),
              tooLarge);
    // The refusal must come before the decision is stored as well, or the group would be marked
    // selected with no operation to carry it out.
    EXPECT_EQ(test::databaseDump(repository), dump);

    // Recording the decision alone needs no evidence.
    const auto marked = syncWait(repository.decideAndEnqueue(big, std::nullopt));
    EXPECT_TRUE(marked.created);
    EXPECT_LT(ProjectOperationJournal::payload(marked.operation).size(),
              FileOperationPayload::maximumBytes);

    // A copy stored before this check existed: its undo is refused alike.
    auto plan = marked.operation.plan;
    // The mark-only plan already lists all 1000 members, so it is turned into a copy by hand: a
    // new id, the next decision revision and the paths a copy needs. The staging name contains the
    // operation and member ids, which keeps it unique.
    plan.id = OperationID::random();
    plan.action = FileAction::copy;
    plan.decisionRevision = 2;
    plan.decisionBefore = marked.decision;
    for (auto& member : plan.members) {
        member.destinationPath = "/out/" + member.originalRelativePath;
        member.stagingPath = "/out/Big/.zorvik-" + plan.id.description() + "-" +
                             member.memberID.description() + ".partial";
    }
    const FileOperationRecord copy(plan, FileOperationState::running, std::nullopt);
    auto decision = marked.decision;
    decision.value = GroupDecision::selected;
    decision.revision = 2;
    // Inserting through the journal skips the capacity check that decideAndEnqueue makes. Decision
    // and record go in together, so the stored revision 2 matches the plan that refers to it.
    test::inTransaction(repository, [&] {
        repository.writeDecision(decision);
        repository.journal().insert(copy, ProjectOperationJournal::payload(copy));
    });
    // A new dump, taken after the copy was stored, since the earlier one no longer describes the
    // database.
    const auto before = test::databaseDump(repository);
    EXPECT_EQ(describe(projectErrorOf([&] { syncWait(repository.enqueueUndo(plan.id)); })),
              tooLarge);
    EXPECT_EQ(test::databaseDump(repository), before);
}

// The counterpart to the refusals: the bound is generous, and must still let a group of 100 files
// through.
TEST(OperationCapacity, GroupsOfOrdinarySizeAreDecided) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    auto& repository = *open.repository;
    const auto group = bigGroup(repository, 100);
    const auto result = syncWait(repository.decideAndEnqueue(group, GroupDecision::selected));
    EXPECT_TRUE(result.created);
    EXPECT_EQ(result.operation.state, FileOperationState::queued);
}

} // namespace
} // namespace zorvik
