/*
 * Checks how a project repository stores the progress of file operations and what it changes along
 * with it: member rows, the operation being undone, and the output folder bound in the rules. A
 * test usually decides a group, which queues an operation, advances it to running, and then
 * submits an altered record together with the revision it was based on. Accepted calls are read
 * back from the repository and checked for the revisions they add. Refused calls are framed by two
 * database dumps that must be equal, so a partly written change would be noticed.
 */
#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zorvik {
namespace checkpoint_test {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

namespace fs = std::filesystem;

// Sixty-four characters, the length of a SHA-256 digest written in hex. The tests need it only to
// be equal or unequal to another digest.
const std::string digestA(64, 'a');

// Callers must go on with the returned record, because its revision is the one the next checkpoint
// has to name.
FileOperationRecord running(ProjectRepository& repository, const FileOperationRecord& record) {
    return test::advance(repository, record,
                         [](auto& next) { next.state = FileOperationState::running; });
}

// Loads the groups anew on each call, so the result shows the stored row and not the snapshot a
// test took at its start.
PhotoAssetMember memberRow(ProjectRepository& repository, const MemberID& id) {
    for (const auto& group : syncWait(repository.groups())) {
        for (const auto& member : group.members) {
            if (member.id == id) {
                return member;
            }
        }
    }
    // An unknown id ends the test with an exception, so no comparison can pass on an empty member.
    throw std::runtime_error("no member");
}

TEST(CheckpointOperation, StoresTheNextRevisionOnly) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_1.JPG"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    const auto queued =
        syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected)).operation;
    // Read after the decision was stored, so the difference checked below comes from the
    // checkpoint alone.
    const auto revision = test::projectRevision(repository);

    auto next = queued;
    next.state = FileOperationState::running;
    // The second argument is the revision the caller believes is stored. The record itself still
    // carries the queued revision; the repository assigns the next one and returns it.
    const auto stored = syncWait(repository.checkpointOperation(next, queued.revision, {}));
    EXPECT_EQ(stored.revision, queued.revision + 1);
    EXPECT_GT(stored.updatedAt, queued.updatedAt);
    EXPECT_EQ(stored.state, FileOperationState::running);
    EXPECT_EQ(syncWait(repository.operation(queued.plan.id)), stored);
    // The queued and the running revision: a checkpoint adds to the history and does not replace
    // what was there.
    EXPECT_EQ(syncWait(repository.operationHistory(queued.plan.id)).size(), 2u);
    EXPECT_EQ(test::projectRevision(repository), revision + 1);

    // Someone else stored a revision meanwhile.
    const auto dump = test::databaseDump(repository);
    // The same call as before, now one revision behind: the stored record is at queued.revision +
    // 1, so the expected revision no longer matches.
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { syncWait(repository.checkpointOperation(next, queued.revision, {})); })),
              "conflict File operation changed during execution");
    EXPECT_EQ(test::databaseDump(repository), dump);

    // Two changes for one member are refused before any row moves, however
    // well the first one is proven.
    auto committed = stored;
    // The checkpoint and the plan member at one index describe the same member, so both are taken
    // from position 0.
    auto& checkpoint = committed.checkpoints[0];
    const auto& plan = committed.plan.members[0];
    checkpoint.phase = FileMemberPhase::committed;
    // Equal digests and equal staging and destination versions form the proof of a finished
    // transfer, so the refusal below can only be due to the duplicate change.
    checkpoint.sourceSHA256 = digestA;
    checkpoint.destinationSHA256 = digestA;
    checkpoint.stagingVersion = SourceVersion{1, 2, "9:9", 3};
    checkpoint.destinationVersion = checkpoint.stagingVersion;
    // expectedPath and path are the same because a copy leaves the original in place; what the row
    // gains is the output path.
    const FileMemberLocationChange change{.memberID = plan.memberID,
                                          .expectedPath = plan.sourcePath,
                                          .expectedVersion = plan.sourceVersion,
                                          .path = plan.sourcePath,
                                          .outputPath = plan.destinationPath,
                                          .availability = AssetAvailability::present,
                                          .version = *plan.sourceVersion};
    EXPECT_EQ(
        describe(projectErrorOf([&] {
            syncWait(repository.checkpointOperation(committed, stored.revision, {change, change}));
        })),
        "invalid Duplicate member location update");
    EXPECT_EQ(test::databaseDump(repository), dump);

    // The refused call used up no revision, so the same record is accepted against stored.revision
    // once the change is given a single time.
    const auto moved =
        syncWait(repository.checkpointOperation(committed, stored.revision, {change}));
    EXPECT_EQ(memberRow(repository, plan.memberID).outputPath, plan.destinationPath);
    EXPECT_EQ(moved.revision, stored.revision + 1);
}

// The undo of a copy gives the members back the output paths they had
// before the copy, where they still name a removed copy: as planned, or
// under the output folder's current place.
TEST(CheckpointOperation, CompletedCopyUndoRestoresOutputPaths) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_1.JPG", "IMG_1.xmp"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    // The indices 0 to 2 are used below without further checks.
    ASSERT_EQ(group.members.size(), 3u);
    const auto forward =
        syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected)).operation;
    const auto output = base.makeDirectory("Out/Selected");
    // Captured before the folder is renamed, so this reference is what links the old place to the
    // new one.
    const auto outputFolder = SourceLocator::capture(output.string());
    const auto started = test::advance(repository, forward, [&](auto& next) {
        next.state = FileOperationState::running;
        // Only member 1 gets the folder reference, which lets the undo recognise its renamed path.
        // Member 0 has to be recognised by its planned path alone.
        next.checkpoints[1].destinationDirectory = outputFolder;
    });
    const auto& plans = forward.plan.members;
    // Member 0: recorded at its planned destination. Member 1: the output
    // folder was renamed, and the member recorded there. Member 2: an output
    // path of its own.
    fs::rename(output, base / "Out/Renamed");
    // The file name comes from the plan and only the folder part differs. fs::canonical resolves
    // symbolic links, which the path of a temporary directory may contain, and needs the base
    // directory to exist.
    const auto renamed = (fs::canonical(base.path()) / "Out/Renamed" /
                          fs::path(*plans[1].destinationPath).filename())
                             .string();
    const std::string unrelated = (base / "Elsewhere/IMG_1.xmp").string();
    for (const auto& [index, path] : {std::pair{0, *plans[0].destinationPath},
                                      std::pair{1, renamed}, std::pair{2, unrelated}}) {
        const auto& member = group.members[static_cast<std::size_t>(index)];
        // Only the output path is new; the other values are passed back as they were read.
        syncWait(repository.updateMemberLocation(member.id, member.currentPath, path,
                                                 member.availability, member.sourceVersion));
    }
    const auto undo = syncWait(repository.enqueueUndo(forward.plan.id)).operation;
    ASSERT_EQ(undo.plan.action, FileAction::copy);
    const auto undoRunning = running(repository, undo);

    // The member a copy undo needs is gone: nothing of the completion stays.
    const auto completed = test::completedWithoutEvidence(undoRunning);
    auto dump = test::databaseDump(repository);
    EXPECT_EQ(describe(projectErrorOf([&] {
                  // The deletion and the completion share one transaction, so the equal dumps also
                  // prove that the deleted row came back. Member 2 is the one whose output path
                  // would have been left alone, yet its absence is enough to refuse the whole
                  // completion.
                  test::inTransaction(repository, [&] {
                      repository.connection().execute(
                          "DELETE FROM asset_members WHERE member_id=?",
                          {SQLValue::text(group.members[2].id.description())});
                      repository.finishCopyUndo(completed, forward.plan.id);
                  });
              })),
              "missing Copy undo member disappeared");
    EXPECT_EQ(test::databaseDump(repository), dump);

    const auto revision = test::projectRevision(repository);
    // No location changes are passed: storing the completed state of a copy undo is what clears
    // the output paths and marks the forward operation undone.
    const auto done = syncWait(repository.checkpointOperation(completed, undoRunning.revision, {}));
    EXPECT_EQ(done.state, FileOperationState::completed);
    // Before the copy the members had no output path, so restoring means clearing. Member 2 keeps
    // its path because it names neither the planned copy nor one in the renamed folder.
    EXPECT_EQ(memberRow(repository, group.members[0].id).outputPath, std::nullopt);
    EXPECT_EQ(memberRow(repository, group.members[1].id).outputPath, std::nullopt);
    EXPECT_EQ(memberRow(repository, group.members[2].id).outputPath, unrelated);
    const auto target = syncWait(repository.operation(forward.plan.id));
    EXPECT_EQ(target.state, FileOperationState::undone);
    EXPECT_EQ(target.revision, started.revision + 1);
    // The undo record, the member rows and the target all change, yet the project revision rises
    // by one, since they are stored as a single change.
    EXPECT_EQ(test::projectRevision(repository), revision + 1);

    // A second completion, and a target that is itself an undo, are refused.
    dump = test::databaseDump(repository);
    for (const auto& targetID : {forward.plan.id, undo.plan.id}) {
        EXPECT_EQ(describe(projectErrorOf([&] {
                      test::inTransaction(repository,
                                          [&] { repository.finishCopyUndo(done, targetID); });
                  })),
                  "conflict Copy undo target changed before completion");
    }
    EXPECT_EQ(test::databaseDump(repository), dump);
}

// A move or trash undo completes only when every restored member's row shows
// the original where the undo's evidence says. The forward trash bound member
// 0 (its original never moved, so its row already shows it) and never
// touched member 1.
struct RestorationScenario {
    explicit RestorationScenario(const TempDirectory& base)
        : open(test::projectWithPhotos(base, {"IMG_1.ARW", "IMG_1.JPG"})),
          repository(*open.repository), group(test::groupWithKey(repository, "IMG_1")) {
        // The rules must be changed before the decision, because the rejected group's operation is
        // planned from them.
        auto rules = syncWait(repository.rules());
        rules.rejectedAction = RejectedAction::trash;
        syncWait(repository.updateRules(rules));
        source = SourceLocator::capture((base / "Shoot").string());
        packets = SourceLocator::capture(base.makeDirectory("Trash/files").string());
        const auto queued =
            syncWait(repository.decideAndEnqueue(group.id, GroupDecision::rejected)).operation;
        // Only checkpoint 0 is bound. Checkpoint 1 stays as queued, which is what later allows
        // member 1 to complete as untouched.
        forward = test::advance(repository, queued, [&](auto& next) {
            next.state = FileOperationState::running;
            auto& bound = next.checkpoints[0];
            bound.sourceDirectory = source;
            bound.sourceName = "IMG_1.ARW";
            bound.executionSourceVersion = next.plan.members[0].sourceVersion;
            bound.sourceSHA256 = digestA;
            bound.sourceAvailability = AssetAvailability::present;
        });
        // Queued after the forward record holds its evidence, since the undo is judged against
        // that.
        undo = running(repository, syncWait(repository.enqueueUndo(forward->plan.id)).operation);
    }

    // The undo as the executor stores it last: member 0 restored, member 1
    // untouched.
    FileOperationRecord completedUndo() const {
        // Works on a copy, so each test can spoil one detail of an otherwise acceptable record and
        // the scenario stays as it was.
        auto record = *undo;
        record.state = FileOperationState::completed;
        auto& restored = record.checkpoints[0];
        restored.phase = FileMemberPhase::completed;
        restored.undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::restore,
                                                 .originalName = "IMG_1.ARW"};
        // Names the forward operation whose files are being brought back.
        restored.sourceFromOperationID = forward->plan.id;
        // The direction is the reverse of the forward operation: the file comes from the trash
        // folder, and the folder it was first taken from is now the destination.
        restored.sourceDirectory = packets;
        restored.sourceName = "IMG_1.ARW";
        restored.executionSourceVersion = group.members[0].sourceVersion;
        restored.sourceSHA256 = digestA;
        restored.destinationDirectory = source;
        // The version the member had before the trash and the digest recorded by the forward
        // checkpoint; together they show that the restored file is the original one.
        restored.destinationVersion = group.members[0].sourceVersion;
        restored.destinationSHA256 = digestA;
        restored.sourceAvailability = AssetAvailability::present;
        auto& untouched = record.checkpoints[1];
        untouched.phase = FileMemberPhase::completed;
        untouched.undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::untouched};
        return record;
    }

    // "" when the checkpoint is stored, else the error.
    std::string complete(const FileOperationRecord& record) {
        // Only ProjectError becomes text; any other exception leaves the function and fails the
        // test. A refusal stores no revision, so this can be called again with another record
        // based on the same undo.
        try {
            syncWait(repository.checkpointOperation(record, undo->revision, {}));
            return "";
        } catch (const ProjectError& error) {
            return describe(error);
        }
    }

    // Members are initialised in the order declared here, not in that of the constructor's list:
    // the reference needs the open project, and the group is read through the reference.
    test::OpenProject open;
    ProjectRepository& repository;
    // A snapshot from before the trash was queued, used as the original state to restore and
    // compare with.
    PhotoAssetGroup group;
    SourceReference source;
    SourceReference packets;
    // Both are assigned in the constructor body, after the rules are changed, and can be
    // dereferenced once the constructor has returned.
    std::optional<FileOperationRecord> forward;
    std::optional<FileOperationRecord> undo;
};

TEST(RestorationCompletion, RefusalsStoreNothing) {
    TempDirectory base;
    RestorationScenario scenario(base);
    auto& repository = scenario.repository;

    // The member row still shows the trashed place.
    const auto& member = scenario.group.members[0];
    // The completed undo claims that the original is back in its source folder, while this row
    // places it in the trash, so claim and row disagree.
    syncWait(repository.updateMemberLocation(member.id, (base / "Trash/files/IMG_1.ARW").string(),
                                             std::nullopt, AssetAvailability::trashed,
                                             member.sourceVersion));
    auto dump = test::databaseDump(repository);
    EXPECT_EQ(scenario.complete(scenario.completedUndo()),
              "conflict Restoration completion lacks committed original member facts");
    EXPECT_EQ(test::databaseDump(repository), dump);
    // Puts the original row back, so the refusals that follow depend on the submitted checkpoint
    // alone.
    syncWait(repository.updateMemberLocation(member.id, member.currentPath, member.outputPath,
                                             member.availability, member.sourceVersion));

    // Taken again because the row was just written; this dump serves both refusals below.
    dump = test::databaseDump(repository);
    auto digests = scenario.completedUndo();
    // The two digests agree with each other but not with the one the forward checkpoint recorded,
    // so a comparison within the undo record alone would not notice.
    digests.checkpoints[0].destinationSHA256 = std::string(64, 'b');
    digests.checkpoints[0].sourceSHA256 = std::string(64, 'b');
    EXPECT_EQ(scenario.complete(digests),
              "conflict Restoration completion lacks committed original member facts");

    // Member 0's forward checkpoint recorded its source folder.
    auto untouched = scenario.completedUndo();
    // A blank checkpoint drops all evidence of the restoration and then claims that there was
    // nothing to restore.
    untouched.checkpoints[0] = FileMemberCheckpoint(member.id);
    untouched.checkpoints[0].phase = FileMemberPhase::completed;
    untouched.checkpoints[0].undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::untouched};
    EXPECT_EQ(scenario.complete(untouched),
              "invalid Touched forward member cannot complete as untouched");
    EXPECT_EQ(test::databaseDump(repository), dump);
}

TEST(RestorationCompletion, CompletedTrashUndoMarksItsTargetUndone) {
    TempDirectory base;
    RestorationScenario scenario(base);
    auto& repository = scenario.repository;
    const auto revision = test::projectRevision(repository);
    EXPECT_EQ(scenario.complete(scenario.completedUndo()), "");
    const auto target = syncWait(repository.operation(scenario.forward->plan.id));
    EXPECT_EQ(target.state, FileOperationState::undone);
    // The target gets a revision of its own, while the project revision below rises by one for
    // both records.
    EXPECT_EQ(target.revision, scenario.forward->revision + 1);
    EXPECT_EQ(test::projectRevision(repository), revision + 1);
    // With its one operation undone, the group has nothing left to undo.
    EXPECT_EQ(syncWait(repository.undoTarget(scenario.group.id)), std::nullopt);
}

TEST(BindPreparedOutput, BindsTheDecidedSideOnlyWhenNothingChangedSinceThePlan) {
    TempDirectory base;
    const auto open = test::projectWithPhotos(base, {"IMG_1.ARW"});
    auto& repository = *open.repository;
    const auto group = test::groupWithKey(repository, "IMG_1");
    const auto forward =
        syncWait(repository.decideAndEnqueue(group.id, GroupDecision::selected)).operation;
    // The queued record has no prepared output yet, which is an error and not a silent no-op as in
    // the later cases.
    EXPECT_EQ(
        describe(projectErrorOf([&] { syncWait(repository.bindPreparedOutput(forward.plan.id)); })),
        "invalid Output is not prepared");

    const auto prepared = SourceLocator::capture(base.makeDirectory("Out/Selected").string());
    const auto started = test::advance(repository, forward, [&](auto& next) {
        next.state = FileOperationState::running;
        next.preparedOutput = prepared;
        next.transferUsesCopy = true;
    });
    const auto before = syncWait(repository.rules());
    ASSERT_TRUE(before.selectedOutputReference);
    // Before binding, the folder is described by a path below some anchor. Without this check the
    // empty components expected afterwards would prove nothing.
    ASSERT_FALSE(before.selectedOutputReference->relativeComponents.empty());
    const auto revision = test::projectRevision(repository);
    syncWait(repository.bindPreparedOutput(forward.plan.id));
    const auto after = syncWait(repository.rules());
    // Binding changes the stored rules but keeps their revision, so the operation's plan still
    // matches them; only the project revision moves on.
    EXPECT_EQ(after.revision, before.revision);
    // The prepared folder itself becomes the anchor, so no components remain below it. The binding
    // id is carried over.
    EXPECT_EQ(after.selectedOutputReference,
              (OutputReference{.anchor = prepared,
                               .relativeComponents = {},
                               .bindingID = before.selectedOutputReference->bindingID}));
    EXPECT_EQ(test::projectRevision(repository), revision + 1);
    // The side is now bound otherwise than the plan knew it: binding again
    // leaves it.
    syncWait(repository.bindPreparedOutput(forward.plan.id));
    EXPECT_EQ(syncWait(repository.rules()), after);

    // An undo restoring the undecided state decides no side.
    const auto undo = test::advance(
        repository, syncWait(repository.enqueueUndo(started.plan.id)).operation, [&](auto& next) {
            next.state = FileOperationState::running;
            // The undo has a prepared output too, so what stops the binding is the missing
            // decision, checked next, and no error is raised.
            next.preparedOutput = prepared;
        });
    ASSERT_EQ(syncWait(repository.operationDecision(undo.plan.id)).value, std::nullopt);
    auto dump = test::databaseDump(repository);
    syncWait(repository.bindPreparedOutput(undo.plan.id));
    EXPECT_EQ(test::databaseDump(repository), dump);

    // Rules with a new revision since the plan keep their own binding.
    syncWait(repository.updateRules(after));
    // Taken after the rules are stored again, so the comparison covers the binding call alone.
    dump = test::databaseDump(repository);
    syncWait(repository.bindPreparedOutput(forward.plan.id));
    EXPECT_EQ(test::databaseDump(repository), dump);
}

} // namespace checkpoint_test
} // namespace zorvik
