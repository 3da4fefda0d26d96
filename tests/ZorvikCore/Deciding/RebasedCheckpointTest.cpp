// Recovery may store a record rebased on folders and files it found again
// under new identities; every other difference from the stored record is
// refused. One table per kind of record: a forward copy, the undo of a move
// and a forward trash, each running.

#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace zorvik {
namespace rebased_checkpoint_test {

using test::describe;
using test::TempDirectory;

// A SHA-256 in hex has 64 digits, so both are well formed; they differ so that a swapped digest
// shows up as a change.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

// The number tells folders apart: folder("/src", 2) gets directory ID "500002" and a birth time
// ending in 002, while volume and bookmark are the same for all. Equal numbers therefore mean the
// same folder, whatever its path.
SourceReference folder(std::string path, std::int64_t number,
                       std::optional<std::int64_t> created = 1'700'000'000'000'000'000) {
    SourceReference reference;
    reference.lastKnownPath = std::move(path);
    reference.bookmark = std::vector<std::uint8_t>{1, 2, 3};
    reference.volumeID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    reference.directoryID = numberText::integer(500'000 + number);
    reference.caseSensitive = true;
    // Passing nullopt leaves the reference without a birth time rather than giving it the bare
    // number.
    reference.createdNanoseconds = created ? std::optional(*created + number) : std::nullopt;
    return reference;
}

// Everything but the size follows from the inode: 100 gives resource ID "2049:100" and times
// ending in 100. Calls with the same inode give equal versions, which stand for one file. The
// cases below replace the part before the colon to show the same file through another device.
SourceVersion fileVersion(std::int64_t inode) {
    return SourceVersion{.byteCount = 4096,
                         .modifiedNanoseconds = 1'717'000'000'000'000'000 + inode,
                         .resourceID = "2049:" + numberText::integer(inode),
                         .createdNanoseconds = 1'716'000'000'000'000'000 + inode};
}

// A running record stored straight into the journal, as the engine would
// have left it.
class RebaseWorld {
public:
    // One real decision supplies a valid plan for IMG_1.ARW; running() later copies that plan for
    // each kind of record instead of building one by hand.
    explicit RebaseWorld(const TempDirectory& base)
        : open_(test::projectWithPhotos(base, {"IMG_1.ARW"})), repository_(*open_.repository),
          decided_(
              syncWait(repository_.decideAndEnqueue(test::groupWithKey(repository_, "IMG_1").id,
                                                    GroupDecision::selected))
                  .operation) {}

    ProjectRepository& repository() { return repository_; }

    // A copy at its staging step: bound source, output folder prepared, its
    // folder reference recorded without a birth time.
    FileOperationRecord storeCopy() {
        auto record = running(FileAction::copy, std::nullopt);
        record.preparedOutput = folder("/out", 1);
        record.transferUsesCopy = true;
        auto& c = record.checkpoints[0];
        bindSource(c, folder("/src", 2));
        c.phase = FileMemberPhase::staging;
        c.sourceOutputPath = "/src/IMG_1.ARW";
        c.stagingVersion = fileVersion(200);
        // The missing birth time matters to the cases: the untouched reference is accepted, but a
        // mere path change on it is refused, while the same change on a folder with a birth time
        // passes.
        c.destinationDirectory = folder("/out", 3, std::nullopt);
        c.sourceHoldingDirectoryID = "2049:300";
        c.sourceHoldingDirectoryCreatedNanoseconds = 1'718'000'000'000'000'000;
        return store(record);
    }

    // The undo of a move restoring by rename, owning an output copy it is
    // removing through a holder folder.
    FileOperationRecord storeMoveUndo() {
        // The forward move is stored first because the undo names its plan ID and should refer to
        // a record that is in the journal.
        const auto forward = store(running(FileAction::move, std::nullopt));
        auto record = running(FileAction::move, forward.plan.id);
        auto& c = record.checkpoints[0];
        // An undo runs the other way: its source is the output folder, and its destination is the
        // original's folder.
        bindSource(c, folder("/out", 4));
        c.destinationDirectory = folder("/src", 2);
        // This path lies inside destinationDirectory, so it has to change together with that
        // folder's path when the folder is found elsewhere.
        c.sourceOutputPath = "/src/IMG_1.ARW";
        // The cleanup has its own folder, file version and holder, with numbers unlike those of
        // the checkpoint around it, so a mix-up between the two would show.
        c.undo =
            FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::restore,
                                     .originalName = "IMG_1.ARW",
                                     .cleanup = FileUndoCleanupCheckpoint{
                                         .directory = folder("/out", 5),
                                         .name = "IMG_1.ARW",
                                         .version = fileVersion(400),
                                         .sha256 = digestB,
                                         .phase = FileUndoCleanupPhase::holding,
                                         .holderDirectoryID = "2049:500",
                                         .holderCreatedNanoseconds = 1'719'000'000'000'000'000}};
        return store(record);
    }

    // A trash whose packet reached the system Trash.
    FileOperationRecord storeTrash() {
        auto record = running(FileAction::trash, std::nullopt);
        auto& plan = record.plan.members[0];
        // The plan was copied from a pick, which has an output and a staging path; a trash has
        // neither, only the packet path set below.
        plan.destinationPath.reset();
        plan.stagingPath.reset();
        plan.sourceHoldingPath = "/src/Zorvik Trash packet/IMG_1.ARW";
        auto& c = record.checkpoints[0];
        bindSource(c, folder("/src", 2));
        c.phase = FileMemberPhase::trashed;
        // Inode 100 appears as source, held file and trashed file, since it is one file that was
        // moved and not copied.
        c.sourceHoldingVersion = fileVersion(100);
        c.sourceHoldingDirectoryID = "2049:600";
        c.sourceHoldingDirectoryCreatedNanoseconds = 1'720'000'000'000'000'000;
        c.trashDirectory = folder("/trash/files", 7);
        // The packet is the destination folder and trashDirectory is its parent. The trash path is
        // the packet's path plus the member's name, the relation the trash cases test.
        c.destinationDirectory = folder("/trash/files/Zorvik Trash packet", 6);
        c.trashPath = "/trash/files/Zorvik Trash packet/IMG_1.ARW";
        c.destinationVersion = fileVersion(100);
        c.destinationSHA256 = digestA;
        return store(record);
    }

    // "" and the stored record when accepted (rolled back afterwards); else
    // the error, with nothing written even though the transaction commits.
    std::string rebase(const FileOperationRecord& rebased, std::int64_t expectedRevision,
                       FileOperationRecord* stored = nullptr,
                       std::int64_t* projectRevision = nullptr) {
        // Thrown only after an accepted call, to leave the transaction by an exception so that the
        // next case starts from the same stored record.
        struct RollBack {};
        std::string outcome;
        try {
            test::inTransaction(repository_, [&] {
                try {
                    const auto result =
                        repository_.checkpointRebasedOperationBody(rebased, expectedRevision);
                    // Both outputs are taken here, inside the transaction, because the accepted
                    // write is gone once RollBack has been thrown.
                    if (stored != nullptr) {
                        *stored = result;
                    }
                    if (projectRevision != nullptr) {
                        *projectRevision = repository_.connection()
                                               .rows("SELECT revision FROM project_info")
                                               .front()
                                               .integer("revision");
                    }
                } catch (const ProjectError& error) {
                    // Returning normally lets the transaction commit, so anything a refused call
                    // had already written would stay and show in the database dump that run()
                    // compares.
                    outcome = describe(error);
                    return;
                }
                throw RollBack{};
            });
        } catch (const RollBack&) {
        }
        return outcome;
    }

private:
    // Gives the copied plan a new ID and its own decision revision, so that a forward record and
    // its undo in one journal do not collide. The caller then fills in checkpoint 0 before
    // storing.
    FileOperationRecord running(FileAction action, std::optional<OperationID> undoOf) {
        auto plan = decided_.plan;
        plan.id = OperationID::random();
        plan.action = action;
        // Incremented before use: the first record gets 101, and the undo stored after a forward
        // move gets 102.
        plan.decisionRevision = ++decisionRevision_;
        plan.undoOf = undoOf;
        return FileOperationRecord(plan, FileOperationState::running, std::nullopt);
    }

    // Binds the same file in all three kinds of record, inode 100 with digestA; only the folder
    // differs, because an undo starts from the output folder.
    static void bindSource(FileMemberCheckpoint& c, SourceReference directory) {
        c.sourceDirectory = std::move(directory);
        c.sourceName = "IMG_1.ARW";
        c.executionSourceVersion = fileVersion(100);
        c.sourceSHA256 = digestA;
        c.sourceAvailability = AssetAvailability::present;
    }

    FileOperationRecord store(FileOperationRecord record) {
        // The lambda changes the by-value parameter through a reference, so the returned record
        // carries revision 3 as stored, and callers can pass its revision as the expected one.
        test::inTransaction(repository_, [&] {
            auto journal = repository_.journal();
            journal.insert(record, ProjectOperationJournal::payload(record));
            // A few stored revisions, as a running record has.
            record.revision = 3;
            journal.update(record);
        });
        return record;
    }

    // Members are initialized in declaration order: the project must be open before repository_
    // can refer to it and before decided_ can be made through it. Keep these three in this order.
    test::OpenProject open_;
    ProjectRepository& repository_;
    FileOperationRecord decided_;
    std::int64_t decisionRevision_ = 100;
};

// One row of a table: an edit made to a copy of the stored record, and the exact error text the
// edited record must give.
struct RebaseCase {
    const char* name;
    std::function<void(FileOperationRecord&)> edit;
    // "" for an accepted record.
    std::string expected;
};

// Submits each edited copy with the stored revision and compares the outcome. It relies on
// rebase() leaving the database as it was, so the order of the cases does not matter.
void run(RebaseWorld& world, const FileOperationRecord& stored,
         const std::vector<RebaseCase>& cases) {
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A fresh copy for each case keeps one edit from carrying over into the next.
        auto rebased = stored;
        entry.edit(rebased);
        FileOperationRecord result = stored;
        const auto dump = test::databaseDump(world.repository());
        EXPECT_EQ(world.rebase(rebased, stored.revision, &result), entry.expected);
        if (entry.expected.empty()) {
            // An accepted record must come back just as submitted, except for a revision one
            // higher and a new update time. That time cannot be known beforehand, so it is taken
            // from the result.
            auto expected = rebased;
            expected.revision = stored.revision + 1;
            expected.updatedAt = result.updatedAt;
            EXPECT_EQ(result, expected);
        }
        // Holds for both outcomes: an accepted write was rolled back, and a refused one must have
        // written nothing.
        EXPECT_EQ(test::databaseDump(world.repository()), dump);
    }
}

// Returns a reference so that the edits in the tables change the record itself; the records here
// have a single member.
FileMemberCheckpoint& first(FileOperationRecord& record) {
    return record.checkpoints[0];
}

// describe() gives the kind of error followed by its message, so these constants check both. The
// last one is the answer for fields that are neither a folder, a file version nor a holder.
const std::string boundDirectory = "conflict Recovery changed a bound directory";
const std::string fileIdentity = "conflict Recovery changed a file identity or version";
const std::string rewrite = "conflict Recovery attempted to rewrite operation evidence";

// Goes field by field through a copy at its staging step. Paths, bookmarks and device numbers may
// change; what identifies a folder or file, and what the operation has recorded, may not.
TEST(RebasedRecovery, ForwardRecordAcceptsOnlyReidentifications) {
    TempDirectory base;
    RebaseWorld world(base);
    const auto stored = world.storeCopy();
    run(world, stored,
        {
            {"unchanged", [](auto&) {}, ""},
            {"folders reached under new paths",
             [](auto& r) {
                 // Only the paths and a bookmark change; directory ID, volume, case rule and birth
                 // time still match the stored references, which is why both folders count as
                 // found again.
                 r.preparedOutput->lastKnownPath = "/media/card/out";
                 first(r).sourceDirectory->lastKnownPath = "/media/card/src";
                 first(r).sourceDirectory->bookmark = std::vector<std::uint8_t>{9};
             },
             ""},
            {"folder of another directory identity",
             [](auto& r) { first(r).sourceDirectory->directoryID = "1"; }, boundDirectory},
            {"folder of another case rule",
             [](auto& r) { r.preparedOutput->caseSensitive = false; }, boundDirectory},
            {"folder whose stored reference lacks a birth time",
             [](auto& r) { first(r).destinationDirectory->lastKnownPath = "/media/card/out"; },
             boundDirectory},
            {"folder that gained a birth time",
             [](auto& r) { first(r).destinationDirectory->createdNanoseconds = 5; },
             boundDirectory},
            {"folder dropped", [](auto& r) { r.preparedOutput.reset(); }, boundDirectory},
            {"version seen through another device",
             [](auto& r) { first(r).executionSourceVersion->resourceID = "77:100"; }, ""},
            {"version with another modification time",
             [](auto& r) { first(r).executionSourceVersion->modifiedNanoseconds += 1; },
             fileIdentity},
            {"version dropped", [](auto& r) { first(r).executionSourceVersion.reset(); },
             fileIdentity},
            {"version appeared", [](auto& r) { first(r).destinationVersion = fileVersion(9); },
             fileIdentity},
            {"staging file written further",
             [](auto& r) {
                 // The staging file may still have been growing, so a larger size and a later time
                 // are accepted as long as inode 200 stays. The same kind of time change on the
                 // source version is refused above.
                 first(r).stagingVersion->byteCount += 10;
                 first(r).stagingVersion->modifiedNanoseconds += 5;
                 first(r).stagingVersion->resourceID = "77:200";
             },
             ""},
            {"staging file replaced",
             [](auto& r) { first(r).stagingVersion->resourceID = "2049:201"; }, fileIdentity},
            {"holder seen through another device",
             [](auto& r) { first(r).sourceHoldingDirectoryID = "77:300"; }, ""},
            {"holder dropped", [](auto& r) { first(r).sourceHoldingDirectoryID.reset(); },
             "conflict Recovery lost holder identity"},
            {"holder replaced", [](auto& r) { first(r).sourceHoldingDirectoryID = "2049:301"; },
             "conflict Recovery replaced source holder"},
            {"holder of another birth",
             [](auto& r) {
                 // The device change alone is accepted in an earlier case, so here the birth time,
                 // one nanosecond off, is what causes the refusal.
                 first(r).sourceHoldingDirectoryID = "77:300";
                 *first(r).sourceHoldingDirectoryCreatedNanoseconds += 1;
             },
             "conflict Recovery replaced source holder"},
            {"phase", [](auto& r) { first(r).phase = FileMemberPhase::verified; }, rewrite},
            {"digest", [](auto& r) { first(r).sourceSHA256 = digestB; }, rewrite},
            {"source name", [](auto& r) { first(r).sourceName = "IMG_2.ARW"; }, rewrite},
            {"output path of a forward record",
             [](auto& r) { first(r).sourceOutputPath = "/media/card/src/IMG_1.ARW"; }, rewrite},
            {"error text", [](auto& r) { r.error = "Interrupted"; }, rewrite},
            {"state", [](auto& r) { r.state = FileOperationState::paused; }, rewrite},
            {"transfer strategy", [](auto& r) { r.transferUsesCopy = false; }, rewrite},
            {"update time", [](auto& r) { r.updatedAt = r.updatedAt.adding(1); }, rewrite},
            {"another member count", [](auto& r) { r.checkpoints.push_back(r.checkpoints[0]); },
             "conflict Recovery checkpoint changed"},
        });
}

// Here the submitted record equals the stored one or differs only in the revision expected, so
// refusals come from the stored record's state or revision and not from an edit.
TEST(RebasedRecovery, StoredRecordMustBeTheRunningOneExpected) {
    TempDirectory base;
    RebaseWorld world(base);
    auto stored = world.storeCopy();
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const std::string changed = "conflict Recovery checkpoint changed";

    const auto before = test::projectRevision(world.repository());
    FileOperationRecord result = stored;
    std::int64_t projectRevision = 0;
    // Revision 3 becomes 4 and the project revision rises by one, as seen inside the transaction.
    // After the rollback the stored record is at 3 again, which the next check builds on.
    EXPECT_EQ(world.rebase(stored, stored.revision, &result, &projectRevision), "");
    EXPECT_EQ(result.revision, stored.revision + 1);
    EXPECT_GT(result.updatedAt, stored.updatedAt);
    EXPECT_EQ(projectRevision, before + 1);

    // Expects revision 2 while 3 is stored, as a caller with an outdated copy would.
    EXPECT_EQ(world.rebase(stored, stored.revision - 1), changed);
    for (const auto state :
         {FileOperationState::paused, FileOperationState::blocked, FileOperationState::partial}) {
        auto other = stored;
        other.state = state;
        // Each round builds on the record stored by the round before, so the revision goes 4, 5, 6
        // while the state changes.
        other.revision += 1;
        test::inTransaction(world.repository(),
                            [&] { world.repository().journal().update(other); });
        stored = other;
        // The record and the expected revision both match what is stored, so the state is the only
        // reason left to refuse.
        EXPECT_EQ(world.rebase(other, other.revision), changed) << rawValue(state);
    }
    // The largest revision is refused even when it is the stored one.
    auto atLargest = stored;
    // Back to running, so that the state no longer explains the refusal. The revision alone does:
    // adding one to the largest 64-bit value would overflow.
    atLargest.state = FileOperationState::running;
    atLargest.revision = largest;
    test::inTransaction(world.repository(),
                        [&] { world.repository().journal().update(atLargest); });
    EXPECT_EQ(world.rebase(atLargest, largest), changed);
}

// Unlike a forward record, this undo may change its output path, but only to the new path of the
// original's folder with the same file name.
TEST(RebasedRecovery, UndoOfAMoveRebasesItsOutputPathAndCleanup) {
    TempDirectory base;
    RebaseWorld world(base);
    const auto stored = world.storeMoveUndo();
    // Dereferences two optionals, so it is only for records from storeMoveUndo(), which sets both
    // undo and cleanup.
    const auto cleanupOf = [](FileOperationRecord& r) -> FileUndoCleanupCheckpoint& {
        return *first(r).undo->cleanup;
    };
    run(world, stored,
        {
            {"original's folder under a new path, output path along",
             [](auto& r) {
                 // The folder keeps its identity under the new path, and the output path is that
                 // path plus "/IMG_1.ARW". The next case changes the output path alone and is
                 // refused.
                 first(r).destinationDirectory->lastKnownPath = "/media/card/src";
                 first(r).sourceOutputPath = "/media/card/src/IMG_1.ARW";
             },
             ""},
            {"output path moved elsewhere",
             [](auto& r) { first(r).sourceOutputPath = "/media/card/src/IMG_1.ARW"; }, rewrite},
            {"output path under another name",
             [](auto& r) {
                 // The folder part is right this time, so the changed file name alone causes the
                 // refusal.
                 first(r).destinationDirectory->lastKnownPath = "/media/card/src";
                 first(r).sourceOutputPath = "/media/card/src/IMG_2.ARW";
             },
             rewrite},
            {"cleanup folder under a new path",
             [&](auto& r) { cleanupOf(r).directory.lastKnownPath = "/media/card/out"; }, ""},
            {"cleanup folder replaced", [&](auto& r) { cleanupOf(r).directory.directoryID = "1"; },
             boundDirectory},
            {"cleanup version through another device",
             [&](auto& r) { cleanupOf(r).version.resourceID = "77:400"; }, ""},
            {"cleanup version changed", [&](auto& r) { cleanupOf(r).version.byteCount += 1; },
             fileIdentity},
            {"cleanup holder through another device",
             [&](auto& r) { cleanupOf(r).holderDirectoryID = "77:500"; }, ""},
            {"cleanup holder dropped", [&](auto& r) { cleanupOf(r).holderDirectoryID.reset(); },
             "conflict Recovery lost cleanup holder"},
            {"cleanup holder replaced",
             [&](auto& r) { cleanupOf(r).holderDirectoryID = "2049:501"; },
             "conflict Recovery changed cleanup holder"},
            {"cleanup phase", [&](auto& r) { cleanupOf(r).phase = FileUndoCleanupPhase::held; },
             rewrite},
        });
}

// The trash path must equal the packet folder's path plus the member's original name; a change of
// either part by itself, or a missing path, is refused.
TEST(RebasedRecovery, TrashPathMovesOnlyWithItsPacket) {
    TempDirectory base;
    RebaseWorld world(base);
    const auto stored = world.storeTrash();
    run(world, stored,
        {
            {"packet reached under a new Trash path",
             [](auto& r) {
                 // The packet's own folder name changes too, to one ending in ".2"; this is
                 // accepted because its directory ID is the same and the trash path below follows
                 // it.
                 first(r).destinationDirectory->lastKnownPath =
                     "/media/card/.Trash-0/files/Zorvik Trash packet.2";
                 first(r).trashPath = "/media/card/.Trash-0/files/Zorvik Trash packet.2/IMG_1.ARW";
                 first(r).trashDirectory->lastKnownPath = "/media/card/.Trash-0/files";
             },
             ""},
            {"trash path in another folder",
             [](auto& r) { first(r).trashPath = "/trash/files/Other/IMG_1.ARW"; },
             "conflict Recovery changed the trashed member path"},
            {"trash path renamed",
             [](auto& r) { first(r).trashPath = "/trash/files/Zorvik Trash packet/IMG_2.ARW"; },
             "conflict Recovery changed the trashed member path"},
            {"trash path dropped", [](auto& r) { first(r).trashPath.reset(); },
             "conflict Recovery changed the trashed member path"},
            {"output path of a trash record",
             [](auto& r) { first(r).sourceOutputPath = "/src/IMG_1.ARW"; }, rewrite},
        });
}

} // namespace rebased_checkpoint_test
} // namespace zorvik
