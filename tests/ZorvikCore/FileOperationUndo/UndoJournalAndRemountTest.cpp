// The undo of a move or a trash against a journal and a disk that changed
// between runs: a saved folder without its birth time is refused before any
// file is touched, and a card taken out and put back (an ext4 image mounted
// again through another loop device: same inodes, birth times and bytes, new
// device numbers) re-binds the interrupted undo, which then finishes.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/LoopMountedExt4.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Persistence/ProjectOperationJournal.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

// Stores `record` as the current revision of its operation, as a journal
// written by an older build or another machine would hold it.
void storeAsJournaled(const EngineProject& project, const FileOperationRecord& record) {
    const std::string payload = ProjectOperationJournal::payload(record);
    SQLiteConnection db(project.repository->databasePath(), false);
    db.execute("UPDATE file_operations SET payload=? WHERE operation_id=?",
               {SQLValue::blob(payload), SQLValue::text(record.id().description())});
    db.execute("UPDATE file_operation_events SET payload=? WHERE operation_id=? AND revision=?",
               {SQLValue::blob(payload), SQLValue::text(record.id().description()),
                SQLValue::integer(record.revision)});
}

std::function<void(const FileOperationBoundary&)> interruptAt(const std::string& point) {
    return [point](const FileOperationBoundary& boundary) {
        if (describe(boundary) == point) {
            throw FileOperationInterruption();
        }
    };
}

// A journal whose original folder was saved without a birth time cannot
// prove the folder found now is the one the photos left: the undo stops
// before it touches any file, and the forward record stays as it was.
TEST(RestorationUndo, ASavedFolderWithoutItsBirthTimeIsRefusedBeforeAnyFileIsTouched) {
    struct Case {
        const char* what;
        bool trash;
        const char* error;
    };
    const Case cases[] = {
        {"undo of a move", false, "Move undo directory lacks its saved birth identity"},
        {"undo of a trash", true, "Trash undo directory lacks birth identity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryHome home;
        EngineProject project =
            c.trash ? EngineProject(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash)
                    : EngineProject(SelectedAction::move);
        const auto queued = c.trash ? project.decideRejected() : project.decideSelected();
        FileOperationRecord forward = EngineRun(project.repository).execute(queued.id());
        ASSERT_EQ(forward.state, FileOperationState::completed) << forward.error.value_or("");
        const auto undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
        forward.checkpoints.at(0).sourceDirectory->createdNanoseconds.reset();
        storeAsJournaled(project, forward);

        const auto disk = test::treeDigest(project.disk.path());
        const auto trash = test::treeDigest(home.dataHome());
        EngineRun run(project.repository);
        const auto record = run.execute(undo.id());
        EXPECT_EQ(record.state, FileOperationState::blocked);
        EXPECT_EQ(record.error, c.error);
        for (const auto& checkpoint : record.checkpoints) {
            EXPECT_EQ(checkpoint.phase, FileMemberPhase::pending);
        }
        EXPECT_EQ(project.record(forward.id()).state, FileOperationState::completed);
        EXPECT_EQ(test::treeDigest(home.dataHome()), trash);
        auto after = test::treeDigest(project.disk.path());
        // The project's own database changes; the photos do not.
        std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("Project"); });
        auto before = disk;
        std::erase_if(before, [](const auto& entry) { return entry.first.starts_with("Project"); });
        EXPECT_EQ(after, before);
    }
}

// The group's files in the source folder (mode, size, time, digest); the
// folder also keeps the empty holders a move across file systems leaves.
std::map<std::string, std::string> groupDigest(const EngineProject& project) {
    auto all = test::treeDigest(project.source);
    std::map<std::string, std::string> files;
    for (const auto& file : groupFiles) {
        if (all.count(file) != 0) {
            files[file] = all[file];
        }
    }
    return files;
}

std::string devicePart(const fs::path& path) {
    const std::string id = fileStatus(path.string(), false).resourceID();
    return id.substr(0, id.find(':'));
}

// An undo stopped after its first restore, the card remounted, the undo run
// again: the record stored after the remount names the card's new device and
// none of its old one, every original is back with its bytes, and the
// forward operation is undone. The three undos: a move by rename on the
// card, a move from the card to the disk (restored by copies onto the card,
// the outputs then removed from the disk) and a trash on the card's own
// top-directory trash.
TEST(RestorationUndo, ARemountBetweenRunsReBindsTheUndoWhichThenFinishes) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    test::TempDirectory images;
    const auto run = test::inChild(test::enterPrivateMountNamespace, [&]() -> std::string {
        std::string whyNot;
        auto disk = test::LoopMountedExt4::create(48 << 20, whyNot, images.path());
        if (!disk) {
            throw test::CannotRunHere(whyNot);
        }
        test::TemporaryHome home;
        std::string report;
        struct Case {
            const char* what;
            SelectedAction selected;
            bool outputOnCard;
            bool trash;
        };
        const Case cases[] = {
            {"move by rename", SelectedAction::move, true, false},
            {"move to the disk", SelectedAction::move, false, false},
            {"trash", SelectedAction::copy, false, true},
        };
        for (const auto& c : cases) {
            const auto line = [&](const std::string& name, bool value) {
                report += std::string(c.what) + ": " + name + (value ? " yes\n" : " no\n");
            };
            EngineProject project(
                c.selected,
                c.outputOnCard ? std::optional(disk->path() / (std::string(c.what) + " out"))
                               : std::nullopt,
                4096, {}, c.trash ? RejectedAction::trash : RejectedAction::markOnly, disk->path());
            const auto originals = groupDigest(project);
            const auto queued = c.trash ? project.decideRejected() : project.decideSelected();
            const auto forward = EngineRun(project.repository).execute(queued.id());
            line("forward completed", forward.state == FileOperationState::completed);
            const auto undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
            {
                EngineRun first(project.repository);
                first.onBoundary = interruptAt("afterUndoRestore(0)");
                line("undo interrupted", first.executeOutcome(undo.id()) == "interrupted");
            }
            const auto before = project.record(undo.id());
            const std::string oldDevice = devicePart(disk->path()) + ':';
            disk->remount();
            const std::string newDevice = devicePart(disk->path()) + ':';
            line("a new device", oldDevice != newDevice);
            line("the stopped undo names the card", ProjectOperationJournal::payload(before).find(
                                                        '"' + oldDevice) != std::string::npos);

            EngineRun second(project.repository);
            const auto record = second.execute(undo.id());
            line("undo completed", record.state == FileOperationState::completed);
            // Every original is recorded back in its slot on the card as it
            // is mounted now, the one restored before the remount included.
            bool rebound = record.checkpoints.size() == groupFiles.size();
            for (const auto& checkpoint : record.checkpoints) {
                rebound = rebound && checkpoint.destinationVersion &&
                          checkpoint.destinationVersion->resourceID.starts_with(newDevice);
            }
            line("recorded on the new device", rebound);
            line("originals back", groupDigest(project) == originals);
            line("forward undone",
                 project.record(forward.id()).state == FileOperationState::undone);
        }
        return report;
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    std::string expected;
    for (const char* what : {"move by rename", "move to the disk", "trash"}) {
        for (const char* name :
             {"forward completed", "undo interrupted", "a new device",
              "the stopped undo names the card", "undo completed", "recorded on the new device",
              "originals back", "forward undone"}) {
            expected += std::string(what) + ": " + name + " yes\n";
        }
    }
    EXPECT_EQ(*run.answer, expected);
}

} // namespace
} // namespace zorvik
