/*
 * Checks which folders a file operation must hold, as the ordered list of scopes that
 * FileOperationTreeAdmission::capture returns for an operation record, an optional forward record,
 * the current members and an optional output folder. The scopes are captured from folders on disk,
 * so the fixture builds a real tree, and its helpers make the records, members and expected scopes
 * from the same data. The tests compare complete lists, in which a single scope of all trees
 * stands for an operation whose folders cannot be narrowed down.
 */
#include "ZorvikCore/Scheduling/FileOperationTreeAdmission.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// A photo group of two files in a real source folder, with an output folder
// beside it (neither contains the other) and a trash folder.
class FileOperationTreeAdmissionTest : public ::testing::Test {
protected:
    FileOperationTreeAdmissionTest() {
        // One file lies directly in the source folder and the other in a subfolder, so the members
        // have two different folders, both inside the source.
        temp_.write("Shoot/DSC_0001.NEF", "raw");
        temp_.write("Shoot/day2/DSC_0001.JPG", "jpeg");
        temp_.makeDirectory("Outputs");
        temp_.makeDirectory("Trash/files");
        temp_.makeDirectory("Elsewhere");
        // Captured once the folder exists and before a test can rename it, so records made later
        // still carry the reference to the original place.
        source_ = SourceLocator::capture(temp_ / "Shoot");
    }

    // Only the temporary directory is resolved to its canonical form; the relative part is
    // appended as text and need not exist. This also allows names of files that were never
    // written.
    std::string in(const std::string& relative) const {
        return fs::canonical(temp_.path()).string() + "/" + relative;
    }

    // Without undoOf this is a forward operation; with an identity it is the undo of that
    // operation, which the trash tests treat differently.
    FileOperationRecord record(FileAction action,
                               std::optional<OperationID> undoOf = std::nullopt) const {
        std::vector<FileMemberPlan> plans;
        // The index ties members_, relatives_ and paths_ together, so the three lists must keep
        // the same length and order.
        for (std::size_t i = 0; i < members_.size(); ++i) {
            plans.push_back(FileMemberPlan{.memberID = members_[i],
                                           .kind = AssetMemberKind::raw,
                                           .sourcePath = paths_[i],
                                           .originalRelativePath = relatives_[i],
                                           .sourceHoldingPath = paths_[i] + ".hold"});
        }
        FileOperationPlan plan{.id = OperationID::random(),
                               .projectID = ProjectID::random(),
                               .groupID = group_,
                               .rules = ProjectRules(),
                               .source = source_,
                               .action = action,
                               .members = plans,
                               .undoOf = undoOf};
        return FileOperationRecord(std::move(plan), FileOperationState::queued, std::nullopt);
    }

    // Uses the same identities as the plan made by record, since a member whose identity the plan
    // lacks is ignored.
    std::vector<PhotoAssetMember> members() const {
        std::vector<PhotoAssetMember> result;
        for (std::size_t i = 0; i < members_.size(); ++i) {
            result.push_back(PhotoAssetMember{.id = members_[i],
                                              .groupID = group_,
                                              .originalRelativePath = relatives_[i],
                                              .currentPath = paths_[i],
                                              .outputPath = std::nullopt,
                                              .kind = AssetMemberKind::raw,
                                              .sourceVersion = std::nullopt});
        }
        return result;
    }

    // Captures from disk at the moment of the call, so the folder must exist then and, after a
    // rename, be given by its new name.
    FileTreeScope scope(const std::string& relative,
                        const std::vector<std::string>& components = {}) const {
        return FileTreeScope::capture(SourceLocator::capture(in(relative)), components);
    }

    OutputReference output(const std::string& anchor, std::vector<std::string> components) const {
        return OutputReference{SourceLocator::capture(in(anchor)), std::move(components),
                               std::nullopt};
    }

    // Must stay the first member: the initialisers of paths_ call in(), which needs the temporary
    // directory to exist already.
    test::TempDirectory temp_;
    SourceReference source_;
    GroupID group_ = GroupID::random();
    std::vector<MemberID> members_ = {MemberID::random(), MemberID::random()};
    std::vector<std::string> relatives_ = {"DSC_0001.NEF", "day2/DSC_0001.JPG"};
    std::vector<std::string> paths_ = {in("Shoot/DSC_0001.NEF"), in("Shoot/day2/DSC_0001.JPG")};
};

const std::vector<FileTreeScope> everything = {FileTreeScope::all()};

TEST_F(FileOperationTreeAdmissionTest, MarkOnlyNeedsNoTreeAndCopyWithoutOutputNeedsAll) {
    using FileOperationTreeAdmission::capture;
    // An empty list and the scope of all trees are opposite answers: the first holds no tree at
    // all, the second holds every one.
    EXPECT_TRUE(
        capture(record(FileAction::markOnly), std::nullopt, members(), std::nullopt).empty());
    EXPECT_EQ(capture(record(FileAction::copy), std::nullopt, members(), std::nullopt), everything);
    EXPECT_EQ(capture(record(FileAction::move), std::nullopt, members(), std::nullopt), everything);
}

// The members' folders lie inside the source folder and are dropped by the
// reduction; an output folder still to be made is held through its nearest
// existing folder.
TEST_F(FileOperationTreeAdmissionTest, AMoveHoldsTheSourceAndTheOutputFolder) {
    const auto scopes = FileOperationTreeAdmission::capture(
        record(FileAction::move), std::nullopt, members(), output("Outputs", {"Shoot_selected"}));
    const std::vector<FileTreeScope> expected = {scope("Shoot"),
                                                 scope("Outputs", {"Shoot_selected"})};
    // The members' folders are Shoot and Shoot/day2. Both lie inside the source scope, so three
    // candidates shrink to the single scope of Shoot, followed by the output.
    EXPECT_EQ(scopes, expected);
    // Outputs exists and Shoot_selected does not, so the scope is anchored at Outputs and the
    // missing name stays behind as its relative part.
    EXPECT_EQ(scopes[1].ancestors()->front().relativeComponents,
              std::vector<std::string>{"Shoot_selected"});
}

TEST_F(FileOperationTreeAdmissionTest, ATrashOperationHoldsAllUntilItKnowsItsTrashFolder) {
    FileOperationRecord trash = record(FileAction::trash);
    EXPECT_EQ(FileOperationTreeAdmission::capture(trash, std::nullopt, members(), std::nullopt),
              everything);

    // One checkpoint that names a trash folder is enough to replace the hold on all by the source
    // and that folder.
    trash.checkpoints[0].trashDirectory = SourceLocator::capture(in("Trash/files"));
    const std::vector<FileTreeScope> expected = {scope("Shoot"), scope("Trash/files")};
    EXPECT_EQ(FileOperationTreeAdmission::capture(trash, std::nullopt, members(), std::nullopt),
              expected);

    // Its undo never holds all on that account, and holds the trash folders
    // the forward operation recorded.
    const FileOperationRecord undo = record(FileAction::trash, trash.plan.id);
    EXPECT_EQ(FileOperationTreeAdmission::capture(undo, trash, members(), std::nullopt), expected);
}

TEST_F(FileOperationTreeAdmissionTest, MembersContributeTheirCurrentFolders) {
    std::vector<PhotoAssetMember> current = members();
    // Moved out of the source folder by an earlier operation.
    current[1].currentPath = in("Elsewhere/DSC_0001.JPG");
    // Set together with the path, because a member that is still present would be looked for below
    // the source folder instead of at its recorded path.
    current[1].availability = AssetAvailability::relocated;
    // A member the plan does not name contributes nothing.
    PhotoAssetMember stranger = current[0];
    stranger.id = MemberID::random();
    // This folder exists and lies outside the expected scopes, so it would appear in the list if
    // the extra member were counted.
    stranger.currentPath = in("Trash/files/x.NEF");
    current.push_back(stranger);
    const std::vector<FileTreeScope> expected = {scope("Shoot"), scope("Elsewhere")};
    // An undo without a forward record and without a known trash folder still gets exact scopes,
    // whereas a forward trash operation in that position holds all.
    EXPECT_EQ(FileOperationTreeAdmission::capture(record(FileAction::trash, OperationID::random()),
                                                  std::nullopt, current, std::nullopt),
              expected);
}

// The source folder was renamed after the paths were recorded: present
// members are looked for below its new place. Without that, their folders
// could not be captured and the operation would hold all.
TEST_F(FileOperationTreeAdmissionTest, PresentMembersFollowAMovedSourceFolder) {
    const FileOperationRecord undo = record(FileAction::copy, OperationID::random());
    // The paths in paths_ were fixed when the fixture was built, so the record and members() go on
    // naming the old Shoot folder after this.
    fs::rename(temp_ / "Shoot", temp_ / "Shoot (renamed)");
    const auto scopes =
        FileOperationTreeAdmission::capture(undo, std::nullopt, members(), output("Outputs", {}));
    // The second member's folder is found as day2 below the renamed source and is absorbed by it,
    // so no scope of its own appears.
    const std::vector<FileTreeScope> expected = {scope("Shoot (renamed)"), scope("Outputs")};
    EXPECT_EQ(scopes, expected);
}

} // namespace
} // namespace zorvik
