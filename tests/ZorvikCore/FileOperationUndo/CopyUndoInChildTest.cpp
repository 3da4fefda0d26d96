// Undos that need a process of their own, with volumes mounted in a private
// mount namespace: the output folder on a second disk (a loop-mounted ext4
// image) taken out and put back between two runs of the undo, and a copy
// taken from an exFAT volume (through FUSE) that reports no birth times.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/ExfatFuseVolume.h"
#include "tests/support/LoopMountedExt4.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

std::string devicePart(const SourceVersion& version) {
    return version.resourceID.substr(0, version.resourceID.find(':'));
}

// After a remount the device numbers of the output folder, the copies and
// the holders change while the objects stay the same: the undo's bound
// members are recognised, the record re-bound to the new numbers is accepted
// by the project database, and the undo completes.
TEST(CopyUndoInChild, BoundMembersAreRecognisedAfterARemount) {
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
        std::string report;
        const auto line = [&report](const std::string& name, bool value) {
            report += name + (value ? " yes\n" : " no\n");
        };
        EngineProject project(SelectedAction::copy, disk->path() / "Out/Selected");
        const auto sources = test::treeDigest(project.source);
        const auto forward = project.decideSelected();
        {
            EngineRun run(project.repository);
            line("copied", run.execute(forward.id()).state == FileOperationState::completed);
        }
        const auto undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
        {
            // Output 1 moved into its holder, not journaled yet.
            EngineRun run(project.repository);
            run.onBoundary = [](const FileOperationBoundary& point) {
                if (describe(point) == "afterUndoHold(1)") {
                    throw FileOperationInterruption();
                }
            };
            line("interrupted", run.executeOutcome(undo.id()) == "interrupted");
        }
        const auto before = project.record(undo.id());
        disk->remount();

        EngineRun run(project.repository);
        const auto record = run.execute(undo.id());
        line("completed", record.state == FileOperationState::completed);
        if (record.error) {
            report += *record.error + "\n";
        }
        // The first revision of the resumed run that re-bound the evidence.
        const auto history = project.history(undo.id());
        bool rebound = false;
        for (const auto& revision : history) {
            if (revision.revision <= before.revision + 1) {
                continue;
            }
            const auto& was = before.checkpoints[2];
            const auto& now = revision.checkpoints[2];
            if (now.executionSourceVersion && was.executionSourceVersion &&
                devicePart(*now.executionSourceVersion) !=
                    devicePart(*was.executionSourceVersion)) {
                rebound =
                    now.executionSourceVersion->inode() == was.executionSourceVersion->inode() &&
                    now.sourceDirectory->sameDirectoryAcrossRemount(*was.sourceDirectory) &&
                    now.sourceSHA256 == was.sourceSHA256 && now.phase == was.phase;
                break;
            }
        }
        line("re-bound to the new device", rebound);
        const auto passed = run.boundaries();
        line("held output recognised, not held again",
             std::count(passed.begin(), passed.end(), "beforeUndoHold(1)") == 0);
        bool gone = true;
        for (std::size_t i = 0; i < groupFiles.size(); ++i) {
            const fs::path holder =
                project.output / "Day1" /
                VerifiedFileIO::holdingName(undo.id(), record.checkpoints[i].memberID);
            gone = gone && !fs::exists(project.output / groupFiles[i]) && !fs::exists(holder);
        }
        line("outputs gone with their holders", gone);
        line("sources untouched", test::treeDigest(project.source) == sources);
        line("copy undone", project.record(forward.id()).state == FileOperationState::undone);
        return report;
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "copied yes\n"
                           "interrupted yes\n"
                           "completed yes\n"
                           "re-bound to the new device yes\n"
                           "held output recognised, not held again yes\n"
                           "outputs gone with their holders yes\n"
                           "sources untouched yes\n"
                           "copy undone yes\n");
}

// The source folder of such a volume cannot be proven the same folder across
// remounts, so the rows are not pointed back through it; but the outputs,
// on a disk with birth times, are proven and removed and the undo completes
// instead of stopping after every copy is gone.
TEST(CopyUndoInChild, ACopyFromAVolumeWithoutBirthTimesIsUndone) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    test::TempDirectory outputs;
    const auto run = test::inChild(test::enterPrivateMountNamespace, [&]() -> std::string {
        std::string whyNot;
        auto volume = test::ExfatFuseVolume::create(64 << 20, whyNot, outputs.path());
        if (!volume) {
            throw test::CannotRunHere(whyNot);
        }
        std::string report;
        const auto line = [&report](const std::string& name, bool value) {
            report += name + (value ? " yes\n" : " no\n");
        };
        // The project (source folder and database) on the exFAT volume.
        ::setenv("ZORVIK_TEST_TMPDIR", volume->path().c_str(), 1);
        EngineProject project(SelectedAction::copy, outputs.path() / "Out/Selected");
        const auto rowsBefore = project.group().members;
        line("sources without birth time", !rowsBefore.at(0).sourceVersion->createdNanoseconds);
        const auto sources = test::treeDigest(project.source);
        const auto forward = project.decideSelected();
        {
            EngineRun run(project.repository);
            const auto copied = run.execute(forward.id());
            line("copied", copied.state == FileOperationState::completed);
            if (copied.error) {
                report += *copied.error + "\n";
            }
        }
        const auto undo = syncWait(project.repository->enqueueUndo(forward.id())).operation;
        EngineRun run(project.repository);
        const auto record = run.execute(undo.id());
        line("undo completed", record.state == FileOperationState::completed);
        if (record.error) {
            report += *record.error + "\n";
        }
        bool gone = true;
        for (const auto& file : groupFiles) {
            gone = gone && !fs::exists(project.output / file);
        }
        line("outputs gone", gone);
        line("sources untouched", test::treeDigest(project.source) == sources);
        line("copy undone", project.record(forward.id()).state == FileOperationState::undone);
        const auto rows = project.group().members;
        bool back = rows.size() == rowsBefore.size();
        for (std::size_t i = 0; back && i < rows.size(); ++i) {
            back = rows[i].currentPath == rowsBefore[i].currentPath &&
                   rows[i].outputPath == rowsBefore[i].outputPath;
        }
        line("rows at their sources, output paths reset", back);
        return report;
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "sources without birth time yes\n"
                           "copied yes\n"
                           "undo completed yes\n"
                           "outputs gone yes\n"
                           "sources untouched yes\n"
                           "copy undone yes\n"
                           "rows at their sources, output paths reset yes\n");
}

} // namespace
} // namespace zorvik
