// The undo of a move to the Trash carried out by the engine on real folders,
// real photo files, a real project database and the real freedesktop Trash of
// a temporary HOME: each photo comes back into its slot by one rename out of
// its private packet, wherever the packet lies now, and never when the
// evidence does not fit.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"
#include "ZorvikCore/FileOperations/FreedesktopTrash.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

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
    // Emptied beside the photos, the restored packet goes as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(besideOriginal)));
    expectRestored(group, record);
}

// When the evidence does not fit, the undo stops before touching that member
// and every file stays where it is.
TEST(TrashUndo, RefusesWhenTheEvidenceDoesNotFitAndKeepsEveryFile) {
    struct Case {
        const char* name;
        std::function<void(TrashedGroup&)> change;
        std::function<std::string(TrashedGroup&)> error;
        // What ends the stop, as its row names it: the packet put back, the
        // other file moved away (Retry either way); absent: no known kind.
        std::optional<FileOperationStopKind> kind;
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
              "restored"),
         FileOperationStopKind::trashPacketMissing},
        {"a stranger in the packet",
         [](TrashedGroup& g) { std::ofstream(g.packetInTrash(1) / "stranger.txt") << "x"; },
         text("Private trash packet contains an unowned member"), std::nullopt},
        {"the slot taken by a new photo",
         [](TrashedGroup& g) { std::ofstream(g.slot(1)) << "a new photo of the user's"; }, occupied,
         FileOperationStopKind::outputOccupied},
        {"the photo both back and still in the Trash",
         [](TrashedGroup& g) { fs::copy_file(g.trashed(1), g.slot(1)); }, occupied,
         FileOperationStopKind::outputOccupied},
        {"the slot taken and the Trash emptied",
         [](TrashedGroup& g) {
             fs::remove_all(g.packetInTrash(1));
             std::ofstream(g.slot(1)) << "a new photo of the user's";
         },
         text("Trash undo member was replaced or changed; preserving it"), std::nullopt},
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
        if (c.kind) {
            EXPECT_EQ(record.stopKind, c.kind);
        }
        EXPECT_EQ(test::treeDigest(group.home.dataHome() / "Trash" / "files"), trashBefore);
        EXPECT_EQ(test::treeDigest(group.project.source), sourceBefore);
        EXPECT_EQ(group.project.record(group.forward.id()).state, FileOperationState::completed);
    }
}

// What the Trash lists: the names in its files/ and info/ folders, as
// trash-list reads them.
std::pair<std::vector<std::string>, std::vector<std::string>> trashListing(const fs::path& trash) {
    auto files = test::folderEntries(trash / "files");
    auto info = test::folderEntries(trash / "info");
    std::sort(files.begin(), files.end());
    std::sort(info.begin(), info.end());
    return {files, info};
}

// After the undo the emptied packets are no longer listed in the Trash: each
// packet folder, then its .trashinfo, is removed. A packet the user put
// something into after its photo came out stays listed, and so does an info
// file that does not describe the packet. A run stopped between a packet's
// folder and its info file leaves the info file alone, which the next run
// removes. The user's own item in the Trash is never touched.
TEST(TrashUndo, TheEmptiedPacketsLeaveTheTrashWithTheirInfoFiles) {
    struct Case {
        const char* name;
        // Runs at each boundary of the first run (throwing stops it there).
        std::function<void(TrashedGroup&, const std::string& at)> first;
        // Between a stopped first run and the next one.
        std::function<void(TrashedGroup&)> between;
        // The packets (by member) the Trash still lists at the end, and an
        // info file kept without its folder.
        std::set<std::size_t> keptPackets;
        std::set<std::size_t> keptInfoOnly;
    };
    const auto info = [](TrashedGroup& g, std::size_t i) {
        return g.home.dataHome() / "Trash" / "info" / (g.packetName(i) + ".trashinfo");
    };
    const std::vector<Case> cases{
        {"an undo in one run", nullptr, nullptr, {}, {}},
        {"a file the user put into an emptied packet",
         [](TrashedGroup& g, const std::string& at) {
             if (at == "afterUndoRestore(1)") {
                 std::ofstream(g.packetInTrash(1) / "notes.txt") << "the user's";
             }
         },
         nullptr,
         {1},
         {}},
        {"stopped between the packet folders and their info files",
         [](TrashedGroup&, const std::string& at) {
             if (at == "afterUndoRestore(2)") {
                 throw FileOperationInterruption();
             }
         },
         [](TrashedGroup& g) {
             for (std::size_t i = 0; i < groupFiles.size(); ++i) {
                 fs::remove(g.packetInTrash(i));
             }
         },
         {},
         {}},
        {"a lone info file that does not describe the packet",
         [](TrashedGroup&, const std::string& at) {
             if (at == "afterUndoRestore(2)") {
                 throw FileOperationInterruption();
             }
         },
         [info](TrashedGroup& g) {
             fs::remove(g.packetInTrash(0));
             std::ofstream(info(g, 0), std::ios::trunc)
                 << FreedesktopTrash::trashInfo("/elsewhere/a folder of the user's", 0);
         },
         {},
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrashedGroup group;
        const fs::path trash = group.home.dataHome() / "Trash";
        // The user's own item in the Trash.
        fs::create_directories(trash / "files" / "Old");
        std::ofstream(trash / "files" / "Old" / "IMG_0001.JPG") << "an old photo";
        std::ofstream(trash / "info" / "Old.trashinfo")
            << FreedesktopTrash::trashInfo("/home/user/Old", 0);
        {
            EngineRun run(group.project.repository);
            run.onBoundary = [&](const FileOperationBoundary& at) {
                if (c.first) {
                    c.first(group, describe(at));
                }
            };
            if (c.between) {
                ASSERT_EQ(run.executeOutcome(group.undo.id()), "interrupted");
                c.between(group);
            } else {
                expectRestored(group, run.execute(group.undo.id()));
            }
        }
        if (c.between) {
            EngineRun next(group.project.repository);
            expectRestored(group, next.execute(group.undo.id()));
        }

        std::vector<std::string> files{"Old"};
        std::vector<std::string> infos{"Old.trashinfo"};
        for (std::size_t i = 0; i < groupFiles.size(); ++i) {
            if (c.keptPackets.count(i) != 0) {
                files.push_back(group.packetName(i));
            }
            if (c.keptPackets.count(i) != 0 || c.keptInfoOnly.count(i) != 0) {
                infos.push_back(group.packetName(i) + ".trashinfo");
            }
        }
        std::sort(files.begin(), files.end());
        std::sort(infos.begin(), infos.end());
        EXPECT_EQ(trashListing(trash), std::pair(files, infos));
        EXPECT_EQ(test::readFile(trash / "files" / "Old" / "IMG_0001.JPG"), "an old photo");
        for (const std::size_t i : c.keptPackets) {
            EXPECT_EQ(test::folderEntries(group.packetInTrash(i)),
                      std::vector<std::string>{"notes.txt"});
        }
    }
}

// Ctrl+Z interrupts the move to the Trash just after a packet reached the
// Trash, before the move recorded where it lies: the undo finds the packet
// there by its identity and brings the photo back, and the emptied packet
// leaves the Trash with its info file, as the packets of a finished move do.
// The user's own item in the Trash is never touched.
TEST(TrashUndo, APacketTheTrashTookJustBeforeTheInterruptionLeavesTheTrashToo) {
    for (const std::string point : {"afterTrash(0)", "afterTrash(1)", "afterTrash(2)"}) {
        SCOPED_TRACE(point);
        test::TemporaryHome home;
        EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash);
        const auto originals = test::treeDigest(project.source);
        const fs::path trash = home.dataHome() / "Trash";
        fs::create_directories(trash / "files" / "Old");
        fs::create_directories(trash / "info");
        std::ofstream(trash / "files" / "Old" / "IMG_0001.JPG") << "an old photo";
        std::ofstream(trash / "info" / "Old.trashinfo")
            << FreedesktopTrash::trashInfo("/home/user/Old", 0);
        const auto forward = project.decideRejected();
        {
            EngineRun run(project.repository);
            run.onBoundary = [&point](const FileOperationBoundary& at) {
                if (describe(at) == point) {
                    throw FileOperationInterruption();
                }
            };
            ASSERT_EQ(run.executeOutcome(forward.id()), "interrupted");
        }
        const auto undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
        {
            EngineRun run(project.repository);
            const auto record = run.execute(undo.id());
            ASSERT_EQ(record.state, FileOperationState::completed) << record.error.value_or("");
        }
        EXPECT_EQ(test::treeDigest(project.source), originals);
        EXPECT_EQ(trashListing(trash), std::pair(std::vector<std::string>{"Old"},
                                                 std::vector<std::string>{"Old.trashinfo"}));
        EXPECT_EQ(test::commandOutput("trash-list 2>/dev/null").find("Zorvik Trash"),
                  std::string::npos);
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
    void removeEmptied(const SourceReference& trash, const SourceReference& packet,
                       const std::string& packetName) const override {
        real_.removeEmptied(trash, packet, packetName);
    }

private:
    FreedesktopSystemTrashAccess real_;
};

// A Trash that takes items but cannot let go of an emptied packet.
class UnyieldingTrash final : public SystemTrashAccess {
public:
    SourceReference destination(const SourceReference& source) const override {
        return real_.destination(source);
    }
    SourceReference move(const PinnedSourceHolding& holding, const PinnedFileDirectory& folder,
                         const SourceReference& source, const std::string& name) const override {
        return real_.move(holding, folder, source, name);
    }
    void removeEmptied(const SourceReference&, const SourceReference&,
                       const std::string&) const override {
        throw ProjectError::storage("Remove emptied trash item: Input/output error [5]");
    }

private:
    FreedesktopSystemTrashAccess real_;
};

// The packets are emptied, every photo is back: a Trash that will not let
// go of the empty packets leaves them listed, and the undo is done. Stopped
// there, it would hold the photo with nothing left for Retry to do while
// the cause stays.
TEST(TrashUndo, APacketTheTrashWillNotLetGoOfStaysListedAndTheUndoIsDone) {
    TrashedGroup group;
    EngineRun run(group.project.repository, nullptr, std::make_shared<UnyieldingTrash>());
    expectRestored(group, run.execute(group.undo.id()));
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
        EXPECT_TRUE(fs::is_empty(group.packetInTrash(i))) << group.packetName(i);
    }
}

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
