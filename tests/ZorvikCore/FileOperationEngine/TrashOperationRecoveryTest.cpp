// Finding and proving the members of an interrupted trash operation from the
// disk alone: the sample group's trash record is stepped by hand exactly as
// the engine steps it (packet made, member moved in, packet handed to the
// real freedesktop Trash under a temporary HOME), so that every state a crash
// can leave is set up precisely, then changed the way a user or a remount
// changes it.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/LoopMountedExt4.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/FileOperationUndo/TrashOperationRecovery.h"
#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::outcome;

// The trash record of the sample group, advanced member by member through the
// states the engine journals. Each step changes the disk and the record the
// way the engine does, without the database.
struct SteppedTrash {
    explicit SteppedTrash(const EngineProject& project) : record(project.decideRejected()) {
        for (std::size_t i = 0; i < record.checkpoints.size(); ++i) {
            prepare(i);
        }
    }

    std::string memberName(std::size_t i) const {
        return std::string(SourcePaths::lastComponent(record.plan.members[i].sourceHoldingPath));
    }
    fs::path sourceFolder(std::size_t i) const {
        return SourcePaths::parent(record.plan.members[i].sourcePath);
    }
    std::optional<PinnedSourceHolding> packet(std::size_t i) const {
        return TrashOperationRecovery::packet(record, i, {});
    }
    fs::path packetPath(std::size_t i) const {
        return VerifiedFileIO::path(packet(i)->directory());
    }

    // Source facts and the trash folder, as preparation binds them.
    void prepare(std::size_t i) {
        FileMemberCheckpoint& c = record.checkpoints[i];
        c.sourceDirectory = SourceLocator::capture(sourceFolder(i).string());
        c.sourceName = std::string(SourcePaths::lastComponent(record.plan.members[i].sourcePath));
        const FileContentProof proof = test::proofOf(sourceFolder(i), *c.sourceName);
        c.executionSourceVersion = proof.version;
        c.sourceSHA256 = proof.sha256;
        c.trashDirectory = access.destination(*c.sourceDirectory);
    }
    void makePacket(std::size_t i) {
        FileMemberCheckpoint& c = record.checkpoints[i];
        const PinnedSourceHolding made = VerifiedFileIO::createTrashHolding(
            VerifiedFileIO::pinnedDirectory(*c.sourceDirectory), record.plan.id, c.memberID);
        c.sourceHoldingDirectoryID = made.resourceID();
        c.sourceHoldingDirectoryCreatedNanoseconds = made.createdNanoseconds();
    }
    void moveIn(std::size_t i) {
        FileMemberCheckpoint& c = record.checkpoints[i];
        VerifiedFileIO::renameExclusive(VerifiedFileIO::pinnedDirectory(*c.sourceDirectory),
                                        *c.sourceName, packet(i)->directory(), memberName(i),
                                        {*c.executionSourceVersion, *c.sourceSHA256});
        c.phase = FileMemberPhase::sourceHeld;
        c.sourceHoldingVersion = c.executionSourceVersion;
    }
    void submit(std::size_t i) {
        FileMemberCheckpoint& c = record.checkpoints[i];
        const PinnedSourceHolding held = *packet(i);
        access.move(held, VerifiedFileIO::pinnedDirectory(*c.sourceDirectory), *c.trashDirectory,
                    memberName(i));
    }
    void recordTrashed(std::size_t i) {
        FileMemberCheckpoint& c = record.checkpoints[i];
        const PinnedSourceHolding held = *packet(i);
        const SourceReference there = VerifiedFileIO::reference(held.directory());
        const FileContentProof proof = TrashOperationRecovery::proof(record, i, held, {});
        c.destinationDirectory = there;
        c.destinationVersion = proof.version;
        c.destinationSHA256 = proof.sha256;
        c.trashPath = SourcePaths::join(there.lastKnownPath, memberName(i));
        c.phase = FileMemberPhase::trashed;
    }
    void trash(std::size_t i) {
        makePacket(i);
        moveIn(i);
        submit(i);
        recordTrashed(i);
    }

    FreedesktopSystemTrashAccess access;
    FileOperationRecord record;
};

std::string rebaseOutcome(const FileOperationRecord& record) {
    return outcome([&] { (void)TrashOperationRecovery::rebase(record, {}); });
}

// Puts a new file with the same bytes and times in the place of `file`: the
// same version in every field a listing shows, but another inode and birth.
void replaceKeepingTimes(const fs::path& file) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const std::string bytes = test::readFile(file);
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << bytes;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), before.st_mode & 07777), 0);
}

std::string devicePart(const std::string& resourceID) {
    return resourceID.substr(0, resourceID.find(':'));
}

TEST(TrashOperationRecovery, ThePacketIsFoundByItsIdentityWhereverItLies) {
    test::TemporaryHome home;
    EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash);
    SteppedTrash trash(project);
    const fs::path files = home.dataHome() / "Trash/files";

    // Prepared only: no packet, and nothing to re-bind.
    EXPECT_FALSE(trash.packet(0));
    EXPECT_EQ(TrashOperationRecovery::rebase(trash.record, {}), trash.record);

    // Made in the source folder, not yet in the Trash.
    trash.makePacket(0);
    ASSERT_TRUE(trash.packet(0));
    EXPECT_EQ(trash.packet(0)->name(),
              VerifiedFileIO::trashPacketName(trash.record.plan.id,
                                              trash.record.checkpoints[0].memberID));
    EXPECT_FALSE(TrashOperationRecovery::inTrash(*trash.packet(0),
                                                 *trash.record.checkpoints[0].trashDirectory));

    // An item of the packet's name already in the Trash: the host names the
    // packet "<name>.2", and it is still found.
    fs::create_directories(files / trash.packet(0)->name());
    trash.moveIn(0);
    trash.submit(0);
    const auto inTrash = trash.packet(0);
    ASSERT_TRUE(inTrash);
    EXPECT_EQ(VerifiedFileIO::path(inTrash->directory()), (files / (inTrash->name())).string());
    EXPECT_TRUE(inTrash->name().ends_with(".2")) << inTrash->name();
    EXPECT_TRUE(
        TrashOperationRecovery::inTrash(*inTrash, *trash.record.checkpoints[0].trashDirectory));
    const FileContentProof proof = TrashOperationRecovery::proof(trash.record, 0, *inTrash, {});
    EXPECT_EQ(proof.sha256, trash.record.checkpoints[0].sourceSHA256);
    trash.recordTrashed(0);
    EXPECT_EQ(TrashOperationRecovery::rebase(trash.record, {}), trash.record);

    // Only what lies directly in the Trash folder counts as trashed.
    fs::create_directories(files / "sub");
    fs::rename(files / inTrash->name(), files / "sub" / inTrash->name());
    EXPECT_FALSE(
        TrashOperationRecovery::inTrash(*inTrash, *trash.record.checkpoints[0].trashDirectory));
    EXPECT_FALSE(trash.packet(0));
    EXPECT_EQ(rebaseOutcome(trash.record),
              "missing: Trash was emptied or the saved packet is no longer available");
}

// Each way the evidence of a packet or a source can stop being what the
// journal proves, and what the search, the proof and the rebase say.
TEST(TrashOperationRecovery, EvidenceThatNoLongerProvesIsRefused) {
    test::TemporaryHome home;
    struct Case {
        const char* what;
        // Steps member 0 and then changes the disk or the record.
        std::function<void(SteppedTrash&)> change;
        std::string proof;
        std::string rebase;
    };
    const auto held = [](SteppedTrash& t) {
        t.makePacket(0);
        t.moveIn(0);
    };
    const Case cases[] = {
        {"held member intact", held, "ok", "ok"},
        {"held member removed",
         [&](SteppedTrash& t) {
             held(t);
             fs::remove(t.packetPath(0) / t.memberName(0));
         },
         "conflict: Trash packet member changed", "ok"},
        {"held member replaced by a copy with its size and times",
         [&](SteppedTrash& t) {
             held(t);
             replaceKeepingTimes(t.packetPath(0) / t.memberName(0));
         },
         "conflict: Trash packet member changed", "conflict: Trash packet member changed"},
        {"held member's bytes changed, times kept",
         [&](SteppedTrash& t) {
             held(t);
             test::overwriteKeepingTimes(t.packetPath(0) / t.memberName(0), 100, "XYZ");
         },
         "conflict: Trash packet contents changed", "conflict: Trash packet contents changed"},
        {"no digest was saved",
         [&](SteppedTrash& t) {
             held(t);
             t.record.checkpoints[0].sourceSHA256.reset();
         },
         "conflict: Trash packet member changed", "ok"},
        {"packet identity saved without its birth time",
         [&](SteppedTrash& t) {
             held(t);
             t.record.checkpoints[0].sourceHoldingDirectoryCreatedNanoseconds.reset();
         },
         "no packet: conflict: Trash packet has no creation evidence",
         "conflict: Trash packet has no creation evidence"},
        {"trashed packet put back into the source folder",
         [&](SteppedTrash& t) {
             t.trash(0);
             fs::rename(t.packetPath(0), t.sourceFolder(0) / "put back");
         },
         "ok", "conflict: Committed trash packet left the saved trash directory"},
        {"source file replaced before any packet",
         [&](SteppedTrash& t) {
             replaceKeepingTimes(t.sourceFolder(0) / *t.record.checkpoints[0].sourceName);
         },
         "no packet", "conflict: Original trash source was replaced"},
        {"source file's bytes changed, times kept",
         [&](SteppedTrash& t) {
             test::overwriteKeepingTimes(t.sourceFolder(0) / *t.record.checkpoints[0].sourceName,
                                         100, "XYZ");
         },
         "no packet", "conflict: Original trash source content changed"},
        {"empty packet, source file gone",
         [&](SteppedTrash& t) {
             t.makePacket(0);
             fs::remove(t.sourceFolder(0) / *t.record.checkpoints[0].sourceName);
         },
         "conflict: Trash packet member changed", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash);
        SteppedTrash trash(project);
        c.change(trash);
        std::string proof;
        std::optional<PinnedSourceHolding> found;
        const std::string search = outcome([&] { found = trash.packet(0); });
        if (search != "ok") {
            proof = "no packet: " + search;
        } else if (!found) {
            proof = "no packet";
        } else {
            proof = outcome([&] { TrashOperationRecovery::proof(trash.record, 0, *found, {}); });
        }
        EXPECT_EQ(proof, c.proof);
        EXPECT_EQ(rebaseOutcome(trash.record), c.rebase);
    }
}

// A card taken out and put back: the trash on its top directory, a member in
// it, one held in its packet, one still in place. Every device number
// changes; every inode, birth time and byte stays, and the rebase says so in
// a record the project database accepts as a re-identification.
TEST(TrashOperationRecovery, ARemountReBindsFoldersPacketsAndVersions) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    test::TempDirectory images;
    const auto run = test::inChild(test::enterPrivateMountNamespace, [&]() -> std::string {
        std::string whyNot;
        auto disk = test::LoopMountedExt4::create(32 << 20, whyNot, images.path());
        if (!disk) {
            throw test::CannotRunHere(whyNot);
        }
        test::TemporaryHome home;
        std::string report;
        const auto line = [&report](const std::string& name, bool value) {
            report += name + (value ? " yes\n" : " no\n");
        };
        EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash,
                              disk->path());
        SteppedTrash trash(project);
        trash.trash(0);
        trash.makePacket(1);
        trash.moveIn(1);
        const fs::path topTrash = disk->path() / ".Trash-0/files";
        line("trash on the card's top directory",
             trash.record.checkpoints[0].trashDirectory->lastKnownPath == topTrash.string());
        FileOperationRecord before = trash.record;
        before.state = FileOperationState::running;
        before = syncWait(project.repository->checkpointOperation(before, before.revision, {}));
        line("unchanged without a remount", TrashOperationRecovery::rebase(before, {}) == before);

        disk->remount();
        const FileOperationRecord after = TrashOperationRecovery::rebase(before, {});
        bool rebound = true;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& was = before.checkpoints[i];
            const auto& now = after.checkpoints[i];
            rebound =
                rebound && now.phase == was.phase &&
                now.sourceDirectory->sameDirectoryAcrossRemount(*was.sourceDirectory) &&
                now.trashDirectory->sameDirectoryAcrossRemount(*was.trashDirectory) &&
                now.executionSourceVersion->sameVersionAcrossRemount(*was.executionSourceVersion) &&
                devicePart(now.executionSourceVersion->resourceID) !=
                    devicePart(was.executionSourceVersion->resourceID);
        }
        line("folders and versions re-bound to the new device", rebound);
        const auto& member0 = after.checkpoints[0];
        line("trashed packet re-bound",
             devicePart(*member0.sourceHoldingDirectoryID) !=
                     devicePart(*before.checkpoints[0].sourceHoldingDirectoryID) &&
                 member0.destinationVersion == member0.executionSourceVersion &&
                 member0.sourceHoldingVersion == member0.executionSourceVersion &&
                 member0.trashPath == before.checkpoints[0].trashPath);
        line("held packet re-bound",
             devicePart(*after.checkpoints[1].sourceHoldingDirectoryID) !=
                 devicePart(*before.checkpoints[1].sourceHoldingDirectoryID));
        line("a second rebase changes nothing", TrashOperationRecovery::rebase(after, {}) == after);
        const FileOperationRecord stored =
            syncWait(project.repository->checkpointRebasedOperation(after, before.revision));
        line("stored as a re-identification",
             stored.revision == before.revision + 1 && stored.checkpoints == after.checkpoints);
        return report;
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "trash on the card's top directory yes\n"
                           "unchanged without a remount yes\n"
                           "folders and versions re-bound to the new device yes\n"
                           "trashed packet re-bound yes\n"
                           "held packet re-bound yes\n"
                           "a second rebase changes nothing yes\n"
                           "stored as a re-identification yes\n");
}

} // namespace
} // namespace zorvik
