// Photos on a card formatted exFAT, mounted through its FUSE driver: a folder
// made private there still reports group and other permission bits, so no
// holding folder or trash packet can be proven private. A trash and a move
// from such a card stop at the packet or holder, and every photo stays where
// it was. The driver reports no birth times and numbers inodes anew at each
// mount, so nothing on the card can be proven the same after a remount: an
// interrupted copy from it stops, and keeps every file.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/ExfatFuseVolume.h"
#include "tests/support/LoopMountedExt4.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

// Runs `scenario` in a child with its own mount namespace and a fresh exFAT
// card; skips when FUSE, the exFAT tools or loop devices are missing here.
void onAnExfatCard(const std::function<std::string(test::ExfatFuseVolume&)>& scenario,
                   const std::string& expected) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    test::TempDirectory images;
    const auto run = test::inChild(test::enterPrivateMountNamespace, [&]() -> std::string {
        std::string whyNot;
        auto volume = test::ExfatFuseVolume::create(64 << 20, whyNot, images.path());
        if (!volume) {
            throw test::CannotRunHere(whyNot);
        }
        test::TemporaryHome home;
        return scenario(*volume);
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, expected);
}

TEST(ExfatVolume, TrashAndMoveStopAtTheirPrivateFolderWithEveryPhotoInPlace) {
    onAnExfatCard(
        [](test::ExfatFuseVolume& volume) {
            std::string report;
            for (const auto action : {RejectedAction::trash, RejectedAction::move}) {
                const bool trash = action == RejectedAction::trash;
                EngineProject project(SelectedAction::move, {}, 4096, {},
                                      trash ? RejectedAction::trash : RejectedAction::markOnly,
                                      volume.path());
                std::map<std::string, std::string> digests;
                for (const auto& file : groupFiles) {
                    digests[file] = test::fileDigest(project.source / file);
                }
                const FileOperationRecord operation =
                    trash ? project.decideRejected() : project.decideSelected();
                EngineRun run(project.repository);
                const auto record = run.execute(operation.id());
                report += std::string(trash ? "trash: " : "move: ") +
                          std::string(rawValue(record.state)) + ": " + record.error.value_or("") +
                          "\n";
                for (const auto& file : groupFiles) {
                    if (!fs::exists(project.source / file) ||
                        test::fileDigest(project.source / file) != digests[file]) {
                        report += file + " left its place\n";
                    }
                }
            }
            return report;
        },
        "trash: blocked: Source holder ownership changed\n"
        "move: partial: Source holder ownership changed\n");
}

// A copy from the card to the disk, stopped after its second commit; the card
// is taken out and put back and its files get other inode numbers; with no
// birth time nothing can prove them the same files, so the next run stops,
// with the card and the output folder as they were.
TEST(ExfatVolume, AnInterruptedCopyStopsAfterARemountWithEveryFileInPlace) {
    onAnExfatCard(
        [](test::ExfatFuseVolume& volume) {
            EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::markOnly,
                                  volume.path());
            const auto operation = project.decideSelected();
            std::string report;
            {
                EngineRun run(project.repository);
                run.onBoundary = [](const FileOperationBoundary& boundary) {
                    if (describe(boundary) == "afterCommit(1)") {
                        throw FileOperationInterruption();
                    }
                };
                report += "first run: " + run.executeOutcome(operation.id()) + "\n";
            }
            const auto sources = test::treeDigest(project.source);
            const auto outputs = test::treeDigest(project.output);
            std::vector<std::uint64_t> before;
            for (const auto& file : groupFiles) {
                before.push_back(test::versionInode(project.source / file));
            }
            volume.remount();
            // The driver numbers inodes in the order files are first looked
            // up: a file browser showing the card again, last name first,
            // gives the same files other numbers than the first run saw.
            std::vector<std::uint64_t> after(groupFiles.size());
            for (std::size_t i = groupFiles.size(); i-- > 0;) {
                after[i] = test::versionInode(project.source / groupFiles[i]);
            }
            report += std::string("renumbered: ") + (after != before ? "yes" : "no") + "\n";
            EngineRun run(project.repository);
            const auto record = run.execute(operation.id());
            report += "after the remount: " + std::string(rawValue(record.state)) + ": " +
                      record.error.value_or("") + "\n";
            if (test::treeDigest(project.source) != sources) {
                report += "the card changed\n";
            }
            if (test::treeDigest(project.output) != outputs) {
                report += "the output changed\n";
            }
            return report;
        },
        "first run: interrupted\nrenumbered: yes\n"
        "after the remount: partial: Recovery file was replaced or modified\n");
}

} // namespace
} // namespace zorvik
