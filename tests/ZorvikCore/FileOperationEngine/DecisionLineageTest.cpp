// Which earlier operation, if any, proves that a member's current file is the
// file its decision was made about.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// The plan, the database row and the group share these ids, so a member never fails to match by
// accident; a test that wants an unknown member asks with a random id.
const MemberID member = *MemberID::parse("00000001-0000-4000-8000-000000000001");
const GroupID groupID = *GroupID::parse("00000002-0000-4000-8000-000000000001");

// Size, both times and the inode part of the resource id follow from one number, so equal numbers
// mean equal versions and different numbers differ in every one of them. Changing only the device
// imitates a remount: version(5, "2050") keeps 1005 bytes and the times of version(5), but its
// resource id is "2050:5" instead of "2049:5".
SourceVersion version(std::int64_t inode, std::string device = "2049") {
    return SourceVersion{.byteCount = 1000 + inode,
                         .modifiedNanoseconds = 1'700'000'000'000'000'000 + inode,
                         .resourceID = device + ":" + numberText::integer(inode),
                         .createdNanoseconds = 1'600'000'000'000'000'000 + inode};
}

// As long as SHA-256 in hex, but not digests of real bytes: the cases depend only on which of them
// are equal.
const std::string d0(64, '0');
const std::string d1(64, '1');
const std::string d2(64, '2');

// One move of the member: `planned` is the version its decision saw, `executed` the version it
// took, and the output fields describe the file it left.
struct Step {
    std::int64_t decisionRevision;
    FileOperationState state;
    std::optional<SourceVersion> planned;
    std::optional<SourceVersion> executed;
    std::string sourceDigest;
    SourceVersion output;
    std::string outputDigest;
};

// Makes a journal record of a one-member move without touching a disk. Plan and checkpoint get
// their versions separately, so a case can make what was decided and what was taken disagree.
FileOperationRecord record(const Step& step) {
    SourceReference source;
    source.lastKnownPath = "/photos/Shoot";
    FileMemberPlan memberPlan{.memberID = member,
                              .kind = AssetMemberKind::raw,
                              .sourcePath = "/photos/Shoot/a.ARW",
                              .sourceVersion = step.planned,
                              .originalRelativePath = "a.ARW",
                              .destinationPath = std::nullopt,
                              .stagingPath = std::nullopt,
                              .sourceHoldingPath = "/photos/Shoot/held"};
    // A fresh id for each record keeps A and B apart and lets a checkpoint name the operation its
    // source came from.
    FileOperationPlan plan{.id = OperationID::random(),
                           .projectID = ProjectID::random(),
                           .groupID = groupID,
                           .decisionRevision = step.decisionRevision,
                           .rules = {},
                           .source = source,
                           .action = FileAction::move,
                           .members = {memberPlan}};
    // The constructor takes only plan, state and error, so the proof is written into the member's
    // checkpoint afterwards.
    FileOperationRecord result(plan, step.state, std::nullopt);
    auto& checkpoint = result.checkpoints[0];
    checkpoint.executionSourceVersion = step.executed;
    checkpoint.sourceSHA256 = step.sourceDigest;
    checkpoint.destinationVersion = step.output;
    checkpoint.destinationSHA256 = step.outputDigest;
    return result;
}

// The member went V0 -> (operation A) -> V1 -> (operation B, taking A's
// output) -> V2; the decision being executed saw V0.
struct Chain {
    FileOperationRecord a =
        record({1, FileOperationState::completed, version(0), version(0), d0, version(1), d1});
    FileOperationRecord b =
        record({2, FileOperationState::completed, version(1), version(1), d1, version(2), d2});
    // A's id is random, so the link can be set only once both records exist. It holds because B
    // took version(1) with d1, exactly what A put out.
    Chain() { b.checkpoints[0].sourceFromOperationID = a.plan.id; }
};

// Turns every outcome into text the table can compare: "authorized" without a lineage, "lineage A"
// or "lineage B" for the record that proved the file, "lineage ?" for a record not in `names`, or
// the message of the error thrown.
std::string authorize(const std::vector<FileOperationRecord>& history,
                      std::optional<SourceVersion> decided, const PhotoAssetMember& row,
                      const std::vector<std::pair<std::string, OperationID>>& names) {
    // Revision 5 lies above A's 1 and B's 2, so both are earlier operations. A case that raises B
    // to 5 expects a refusal: a tie does not count as earlier. version(99) equals no version used
    // in the cases.
    FileOperationRecord prepared =
        record({5, FileOperationState::running, decided, std::nullopt, "", version(99), d0});
    PhotoAssetGroup group{
        .id = groupID, .pairingKey = "a", .members = {row}, .issues = {}, .decision = std::nullopt};
    // The source folder as found now; rows at the default path lie inside it, while
    // "/elsewhere/a.ARW" and "/out/a.ARW" do not.
    SourceStatus status;
    status.resolvedPath = "/photos/Shoot";
    try {
        const auto result =
            FileOperationCoordinator::authorizeMember(prepared, 0, group, history, status);
        if (!result.lineage) {
            return "authorized";
        }
        for (const auto& [name, id] : names) {
            if (id == result.lineage->plan.id) {
                return "lineage " + name;
            }
        }
        return "lineage ?";
    } catch (const ProjectError& error) {
        return error.message();
    }
}

// The member as the database shows it now. Its version is compared with the decided one and with
// the outputs of earlier operations.
PhotoAssetMember row(SourceVersion current, AssetAvailability availability,
                     std::string path = "/photos/Shoot/a.ARW") {
    PhotoAssetMember result{.id = member,
                            .groupID = groupID,
                            .originalRelativePath = "a.ARW",
                            .currentPath = std::move(path),
                            .outputPath = std::nullopt,
                            .kind = AssetMemberKind::raw,
                            .sourceVersion = current,
                            .availability = availability};
    return result;
}

TEST(DecisionLineage, ChainsOfEarlierOperationsProveOrRefuseTheCurrentFile) {
    struct Case {
        const char* name;
        std::function<void(Chain&)> edit;
        std::optional<SourceVersion> decided;
        PhotoAssetMember current;
        std::string expected;
    };
    // The state after both moves: version(2) is B's output, so a proof has to start at B and reach
    // version(0) through A.
    const auto moved = row(version(2), AssetAvailability::relocated, "/out/a.ARW");
    // Each broken link spoils one thing and leaves the rest matching. With A's output digest set
    // to d2, for instance, the version still fits B's source, so only the digest can cause the
    // refusal. The remount cases differ from the decided version in the device alone, which is
    // accepted only for a present member inside the source folder.
    const std::vector<Case> cases{
        {"two earlier moves in a row", [](Chain&) {}, version(0), moved, "lineage B"},
        {"one earlier move", [](Chain& c) { c.b.state = FileOperationState::superseded; },
         version(0), row(version(1), AssetAvailability::relocated), "lineage A"},
        {"link with another digest", [](Chain& c) { c.a.checkpoints[0].destinationSHA256 = d2; },
         version(0), moved, "Member changed outside the operation journal"},
        {"link with another version",
         [](Chain& c) { c.a.checkpoints[0].destinationVersion = version(7); }, version(0), moved,
         "Member changed outside the operation journal"},
        {"link naming a record no longer in the history",
         [](Chain& c) { c.b.checkpoints[0].sourceFromOperationID = OperationID::random(); },
         version(0), moved, "Member changed outside the operation journal"},
        {"cycle",
         [](Chain& c) {
             // Closes the loop: B takes from A and A takes from B. The walk has to notice this and
             // refuse instead of going round forever.
             c.a.checkpoints[0].sourceFromOperationID = c.b.plan.id;
             // Moves A's planned version away from the decided version(0), so the walk cannot end
             // successfully at A.
             c.a.plan.members[0].sourceVersion = version(8);
             // Together with d2 this equals B's output, so the link from A back to B matches and
             // only the loop itself stands in the way.
             c.a.checkpoints[0].executionSourceVersion = version(2);
             c.a.checkpoints[0].sourceSHA256 = d2;
         },
         version(0), moved, "Member changed outside the operation journal"},
        {"earlier operation not completed",
         [](Chain& c) { c.a.state = FileOperationState::partial; }, version(0), moved,
         "Member changed outside the operation journal"},
        {"candidate of a later decision revision", [](Chain& c) { c.b.plan.decisionRevision = 5; },
         version(0), moved, "Member changed outside the operation journal"},
        // A move by rename keeps the file's version.
        {"equal versions still record the lineage",
         [](Chain& c) {
             // The row's version(0) then equals the decided version, which alone might pass as
             // unchanged. The expected answer still names A, whose output has that same version
             // and digest.
             c.b.state = FileOperationState::superseded;
             c.a.checkpoints[0].destinationVersion = version(0);
             c.a.checkpoints[0].destinationSHA256 = d0;
         },
         version(0), row(version(0), AssetAvailability::relocated), "lineage A"},
        {"unversioned decision proven through the chain",
         [](Chain& c) { c.a.plan.members[0].sourceVersion.reset(); }, std::nullopt,
         row(version(2), AssetAvailability::relocated), "lineage B"},
        {"unchanged member without history",
         [](Chain& c) { c.b.state = FileOperationState::undone; }, version(5),
         row(version(5), AssetAvailability::present), "authorized"},
        {"same file after a remount under the source", [](Chain&) {}, version(5),
         row(version(5, "2050"), AssetAvailability::present), "authorized"},
        {"relocated member after a remount needs a lineage", [](Chain&) {}, version(5),
         row(version(5, "2050"), AssetAvailability::relocated),
         "Member changed outside the operation journal"},
        {"remounted member outside the source folder", [](Chain&) {}, version(5),
         row(version(5, "2050"), AssetAvailability::present, "/elsewhere/a.ARW"),
         "Member changed outside the operation journal"},
        {"missing member", [](Chain&) {}, version(2), row(version(2), AssetAvailability::missing),
         "Member changed since the saved decision"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chain for each case keeps one edit from reaching the next.
        Chain chain;
        c.edit(chain);
        // The history copies the records, so it is built after the edit; the copies keep their
        // ids, which is how the names below still find them.
        const std::vector<FileOperationRecord> history{chain.a, chain.b};
        EXPECT_EQ(authorize(history, c.decided, c.current,
                            {{"A", chain.a.plan.id}, {"B", chain.b.plan.id}}),
                  c.expected);
    }
}

TEST(DecisionLineage, WalkEndsAtTheDecidedVersionThroughEveryLink) {
    Chain chain;
    const std::vector<FileOperationRecord> history{chain.a, chain.b};
    // version(1) is what B itself planned, while version(0) is reached only by following B's link
    // to A. version(3) occurs in neither record, and a random member has no plan in B to start
    // from.
    EXPECT_TRUE(FileOperationCoordinator::provesLineage(chain.b, member, version(0), history));
    EXPECT_TRUE(FileOperationCoordinator::provesLineage(chain.b, member, version(1), history));
    EXPECT_FALSE(FileOperationCoordinator::provesLineage(chain.b, member, version(3), history));
    EXPECT_FALSE(
        FileOperationCoordinator::provesLineage(chain.b, MemberID::random(), version(0), history));
}

} // namespace
} // namespace zorvik
