// The undo of a move to the Trash carried out by the engine on real folders,
// real photo files, a real project database and the real freedesktop Trash of
// a temporary HOME: each photo comes back into its slot by one rename out of
// its private packet, wherever the packet lies now, and never when the
// evidence does not fit.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

ino_t inodeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A rejected group moved to the Trash by the engine, and its undo queued.
struct TrashedGroup {
    TrashedGroup()
        : project(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash),
          originals(test::treeDigest(project.source)), rowsBefore(project.group()) {
        for (const auto& file : groupFiles) {
            inodes[file] = inodeOf(project.source / file);
        }
        EngineRun run(project.repository);
        forward = run.execute(forward.id());
        EXPECT_EQ(forward.state, FileOperationState::completed) << forward.error.value_or("");
        undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
        EXPECT_EQ(undo.state, FileOperationState::queued);
        EXPECT_EQ(undo.plan.action, FileAction::trash);
    }

    fs::path slot(std::size_t i) const { return project.source / groupFiles[i]; }
    std::string packetName(std::size_t i) const {
        return VerifiedFileIO::trashPacketName(forward.id(), forward.checkpoints[i].memberID);
    }
    fs::path packetInTrash(std::size_t i) const {
        return home.dataHome() / "Trash" / "files" / packetName(i);
    }
    fs::path trashed(std::size_t i) const {
        return packetInTrash(i) / fs::path(groupFiles[i]).filename();
    }

    test::TemporaryHome home;
    EngineProject project;
    std::map<std::string, std::string> originals;
    std::map<std::string, ino_t> inodes;
    PhotoAssetGroup rowsBefore;
    FileOperationRecord forward = project.decideRejected();
    FileOperationRecord undo = forward;
};

// Every photo back in its slot as the very same file (same inode, bytes,
// mode and times), its row back where it was, the Trash operation undone.
void expectRestored(const TrashedGroup& group, const FileOperationRecord& record) {
    ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    EXPECT_EQ(test::treeDigest(group.project.source), group.originals);
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
        SCOPED_TRACE(groupFiles[i]);
        EXPECT_EQ(inodeOf(group.slot(i)), group.inodes.at(groupFiles[i]));
        EXPECT_FALSE(fs::exists(group.trashed(i)));
        EXPECT_EQ(record.checkpoints[i].phase, FileMemberPhase::completed);
    }
    const auto rows = group.project.group().members;
    ASSERT_EQ(rows.size(), group.rowsBefore.members.size());
    for (const auto& before : group.rowsBefore.members) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const auto& m) { return m.id == before.id; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->currentPath, before.currentPath);
        EXPECT_EQ(row->availability, before.availability);
        EXPECT_EQ(row->sourceVersion, before.sourceVersion);
    }
    EXPECT_EQ(group.project.record(group.forward.id()).state, FileOperationState::undone);
}

TEST(TrashUndo, EveryPhotoComesBackByOneRenameOutOfItsPacketInTheTrash) {
    TrashedGroup group;
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
        ASSERT_TRUE(fs::exists(group.trashed(i))) << group.trashed(i);
    }
    EngineRun run(group.project.repository);
    const auto record = run.execute(group.undo.id());
    expectRestored(group, record);
    EXPECT_EQ(run.boundaries(),
              (std::vector<std::string>{"beforeUndoRestore(0)", "afterUndoRestore(0)",
                                        "beforeUndoRestore(1)", "afterUndoRestore(1)",
                                        "beforeUndoRestore(2)", "afterUndoRestore(2)",
                                        "beforeUndoCompletion"}));
    for (const auto& checkpoint : record.checkpoints) {
        ASSERT_TRUE(checkpoint.undo);
        EXPECT_EQ(checkpoint.undo->mode, FileUndoMemberMode::restore);
        EXPECT_FALSE(checkpoint.undo->requiresCopy);
        EXPECT_FALSE(checkpoint.undo->cleanup);
    }
    // Nothing but the photos came back into the source folder: no temporary,
    // no packet.
    auto entries = test::folderEntries(group.project.source / "Day1");
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> expected;
    for (const auto& file : groupFiles) {
        expected.push_back(fs::path(file).filename().string());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
}

// Stopped before and after a member's rename and before completion, the next
// run finishes from what it finds on disk.
TEST(TrashUndo, AnInterruptedUndoResumesFromTheDisk) {
    for (const std::string point :
         {"beforeUndoRestore(1)", "afterUndoRestore(1)", "beforeUndoCompletion"}) {
        SCOPED_TRACE(point);
        TrashedGroup group;
        {
            EngineRun run(group.project.repository);
            run.onBoundary = [&](const FileOperationBoundary& at) {
                if (describe(at) == point) {
                    throw FileOperationInterruption();
                }
            };
            EXPECT_EQ(run.executeOutcome(group.undo.id()), "interrupted");
        }
        EngineRun next(group.project.repository);
        expectRestored(group, next.execute(group.undo.id()));
    }
}

// Where the user already put things back, the undo follows the disk: a packet
// restored next to the original by the desktop's "Restore" is found there by
// its identity, and a photo moved back into its slot by hand is adopted as
// restored.
TEST(TrashUndo, FollowsPacketsAndPhotosTheUserAlreadyPutBack) {
    TrashedGroup group;
    const fs::path besideOriginal =
        group.slot(0).parent_path() / group.packetName(0); // where the packet was made
    fs::rename(group.packetInTrash(0), besideOriginal);
    fs::rename(group.trashed(1), group.slot(1));

    EngineRun run(group.project.repository);
    const auto record = run.execute(group.undo.id());
    ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    EXPECT_EQ(record.checkpoints[0].undo->mode, FileUndoMemberMode::restore);
    EXPECT_EQ(record.checkpoints[1].undo->mode, FileUndoMemberMode::original);
    EXPECT_EQ(record.checkpoints[2].undo->mode, FileUndoMemberMode::restore);
    fs::remove(besideOriginal); // the emptied packet is left where it was
    expectRestored(group, record);
}

// When the evidence does not fit, the undo stops before touching that member
// and every file stays where it is.
TEST(TrashUndo, RefusesWhenTheEvidenceDoesNotFitAndKeepsEveryFile) {
    struct Case {
        const char* name;
        std::function<void(TrashedGroup&)> change;
        std::function<std::string(TrashedGroup&)> error;
    };
    const auto text = [](const char* message) {
        return [message](TrashedGroup&) {
            return std::string(message);
        };
    };
    // The photo is intact in the Trash and another file took its place.
    const auto occupied = [](TrashedGroup& g) {
        return "Original location is occupied: " + g.slot(1).string();
    };
    const std::vector<Case> cases{
        {"Trash emptied", [](TrashedGroup& g) { fs::remove_all(g.packetInTrash(1)); },
         text("Trash was emptied or its saved packet is missing; the original cannot be "
              "restored")},
        {"a stranger in the packet",
         [](TrashedGroup& g) { std::ofstream(g.packetInTrash(1) / "stranger.txt") << "x"; },
         text("Private trash packet contains an unowned member")},
        {"the slot taken by a new photo",
         [](TrashedGroup& g) { std::ofstream(g.slot(1)) << "a new photo of the user's"; },
         occupied},
        {"the photo both back and still in the Trash",
         [](TrashedGroup& g) { fs::copy_file(g.trashed(1), g.slot(1)); }, occupied},
        {"the slot taken and the Trash emptied",
         [](TrashedGroup& g) {
             fs::remove_all(g.packetInTrash(1));
             std::ofstream(g.slot(1)) << "a new photo of the user's";
         },
         text("Trash undo member was replaced or changed; preserving it")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrashedGroup group;
        c.change(group);
        const std::string expected = c.error(group);
        const auto trashBefore = test::treeDigest(group.home.dataHome() / "Trash" / "files");
        const auto sourceBefore = test::treeDigest(group.project.source);

        EngineRun run(group.project.repository);
        const auto record = run.execute(group.undo.id());
        EXPECT_EQ(record.state, FileOperationState::blocked);
        EXPECT_EQ(record.error, expected);
        EXPECT_EQ(test::treeDigest(group.home.dataHome() / "Trash" / "files"), trashBefore);
        EXPECT_EQ(test::treeDigest(group.project.source), sourceBefore);
        EXPECT_EQ(group.project.record(group.forward.id()).state, FileOperationState::completed);
    }
}

// A Trash that refuses every item without touching it.
class RefusingTrash final : public SystemTrashAccess {
public:
    SourceReference destination(const SourceReference& source) const override {
        return real_.destination(source);
    }
    SourceReference move(const PinnedSourceHolding&, const PinnedFileDirectory&,
                         const SourceReference&, const std::string&) const override {
        throw ProjectError::storage("Trash refused the item");
    }

private:
    FreedesktopSystemTrashAccess real_;
};

// The way out of a trash stuck on a packet that vanished while its photo was
// still in place: the record stays partial and holds the group back, its
// undo completes with every photo where it is, and the group can then be
// decided again and its photos trashed.
TEST(TrashUndo, AStuckTrashWhoseEmptyPacketVanishedIsUndoneAndTheGroupDecidedAgain) {
    test::TemporaryHome home;
    EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash);
    const auto originals = test::treeDigest(project.source);
    const auto forward = project.decideRejected();
    {
        EngineRun run(project.repository, nullptr, std::make_shared<RefusingTrash>());
        ASSERT_EQ(run.execute(forward.id()).error, "Trash refused the item");
    }
    const fs::path packet = SourcePaths::parent(forward.plan.members.at(0).sourceHoldingPath);
    ASSERT_TRUE(fs::is_directory(packet));
    ASSERT_TRUE(fs::is_empty(packet));
    fs::remove(packet);
    {
        EngineRun run(project.repository);
        const auto stuck = run.execute(forward.id());
        ASSERT_EQ(stuck.state, FileOperationState::partial);
        ASSERT_EQ(stuck.error, "Saved trash packet disappeared; source is preserved");
    }
    EXPECT_EQ(test::treeDigest(project.source), originals);
    EXPECT_FALSE(fs::exists(packet)) << "no second packet";

    const auto undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
    {
        EngineRun run(project.repository);
        const auto record = run.execute(undo.id());
        ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    }
    EXPECT_EQ(project.record(forward.id()).state, FileOperationState::undone);
    EXPECT_EQ(test::treeDigest(project.source), originals);
    for (const auto& row : project.group().members) {
        EXPECT_EQ(row.availability, AssetAvailability::present) << row.currentPath;
    }

    const auto again = project.decideRejected();
    ASSERT_NE(again.id(), forward.id());
    EngineRun run(project.repository);
    const auto record = run.execute(again.id());
    ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
        SCOPED_TRACE(groupFiles[i]);
        EXPECT_FALSE(fs::exists(project.source / groupFiles[i]));
        EXPECT_EQ(test::fileDigest(*record.checkpoints[i].trashPath),
                  test::fileDigest(
                      fs::path(home.dataHome()) / "Trash" / "files" /
                      VerifiedFileIO::trashPacketName(again.id(), record.checkpoints[i].memberID) /
                      fs::path(groupFiles[i]).filename()));
    }
}

} // namespace
} // namespace zorvik
