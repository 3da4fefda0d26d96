// Interrupted operations on a card or disk that was taken out and put back:
// an ext4 image mounted through one loop device, the run stopped at a
// boundary, the image mounted again through another loop device (same
// inodes, birth times and bytes, new device numbers), and the next run
// re-binds the record to what is on disk and finishes, or refuses what is no
// longer provably the same and keeps every file.

#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/LoopMountedExt4.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/Sources/SourcePaths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::EngineProject;
using test::EngineRun;
using test::groupFiles;

std::string devicePart(const std::optional<SourceVersion>& version) {
    return version ? version->resourceID.substr(0, version->resourceID.find(':')) : "";
}

// Whether the revision right after the resumed run's start re-bound member
// `index` to a new device without touching its phase, and was not told.
bool reboundAndStored(const EngineProject& project, const EngineRun& run,
                      const FileOperationRecord& before, std::size_t index) {
    for (const auto& revision : project.history(before.id())) {
        if (revision.revision != before.revision + 2) {
            continue;
        }
        const auto& was = before.checkpoints[index];
        const auto& now = revision.checkpoints[index];
        for (const auto& told : run.notified()) {
            if (told.revision == revision.revision) {
                return false;
            }
        }
        const auto rebound = [](const std::optional<SourceVersion>& before,
                                const std::optional<SourceVersion>& after) {
            return before && after && before->inode() == after->inode() &&
                   devicePart(before) != devicePart(after);
        };
        return now.phase == was.phase &&
               (rebound(was.executionSourceVersion, now.executionSourceVersion) ||
                rebound(was.destinationVersion, now.destinationVersion));
    }
    return false;
}

std::function<void(const FileOperationBoundary&)> interruptAt(const std::string& point) {
    return [point](const FileOperationBoundary& boundary) {
        if (describe(boundary) == point) {
            throw FileOperationInterruption();
        }
    };
}

// Runs `scenario` in a child with its own mount namespace and a fresh ext4
// volume; skips when loop devices or mounting are not available here.
void onARemovableDisk(
    const std::function<std::string(test::LoopMountedExt4&, const fs::path&)>& scenario,
    const std::string& expected) {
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
        return scenario(*disk, home.dataHome());
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, expected);
}

TEST(RemountRecovery, InterruptedCopyMoveAndTrashAreReboundAndFinish) {
    onARemovableDisk(
        [](test::LoopMountedExt4& disk, const fs::path&) {
            std::string report;
            const auto line = [&report](const std::string& name, bool value) {
                report += name + (value ? " yes\n" : " no\n");
            };
            {
                // A copy onto the card, stopped right after the second commit.
                EngineProject project(SelectedAction::copy, disk.path() / "Out/Selected");
                const auto operation = project.decideSelected();
                {
                    EngineRun run(project.repository);
                    run.onBoundary = interruptAt("afterCommit(1)");
                    line("copy interrupted", run.executeOutcome(operation.id()) == "interrupted");
                }
                const auto before = project.record(operation.id());
                disk.remount();
                EngineRun run(project.repository);
                const auto record = run.execute(operation.id());
                line("copy completed", record.state == FileOperationState::completed);
                line("copy re-bound and stored", reboundAndStored(project, run, before, 0));
                const auto passed = run.boundaries();
                line("committed copies not copied again",
                     std::count(passed.begin(), passed.end(), "beforeCommit(0)") == 0 &&
                         std::count(passed.begin(), passed.end(), "beforeCommit(1)") == 0);
                bool equal = true;
                for (const auto& file : groupFiles) {
                    equal = equal && test::fileDigest(project.output / file) ==
                                         test::fileDigest(project.source / file);
                }
                line("copies equal their sources", equal);
            }
            {
                // A move from the card to the disk (copied, then the held
                // sources removed), stopped before the second removal.
                EngineProject project(SelectedAction::move, {}, 4096, {}, RejectedAction::markOnly,
                                      disk.path());
                std::map<std::string, std::string> digests;
                for (const auto& file : groupFiles) {
                    digests[file] = test::fileDigest(project.source / file);
                }
                const auto operation = project.decideSelected();
                {
                    EngineRun run(project.repository);
                    run.onBoundary = interruptAt("beforeSourceRemoval(1)");
                    line("move interrupted", run.executeOutcome(operation.id()) == "interrupted");
                }
                const auto before = project.record(operation.id());
                disk.remount();
                EngineRun run(project.repository);
                const auto record = run.execute(operation.id());
                line("move completed", record.state == FileOperationState::completed);
                line("move re-bound and stored", reboundAndStored(project, run, before, 2));
                bool moved = true;
                for (const auto& file : groupFiles) {
                    moved = moved && !fs::exists(project.source / file) &&
                            test::fileDigest(project.output / file) == digests[file];
                }
                line("moved once", moved);
            }
            {
                // A trash on the card (its own top-directory trash), stopped
                // right after the second packet went to the Trash.
                EngineProject project(SelectedAction::copy, {}, 4096, {}, RejectedAction::trash,
                                      disk.path());
                std::map<std::string, std::string> digests;
                for (const auto& file : groupFiles) {
                    digests[fs::path(file).filename().string()] =
                        test::fileDigest(project.source / file);
                }
                const auto operation = project.decideRejected();
                {
                    EngineRun run(project.repository);
                    run.onBoundary = interruptAt("afterTrash(1)");
                    line("trash interrupted", run.executeOutcome(operation.id()) == "interrupted");
                }
                const auto before = project.record(operation.id());
                disk.remount();
                EngineRun run(project.repository);
                const auto record = run.execute(operation.id());
                line("trash completed", record.state == FileOperationState::completed);
                line("trash re-bound and stored", reboundAndStored(project, run, before, 0));
                const fs::path files = disk.path() / ".Trash-0/files";
                bool once = test::folderEntries(files).size() == 3;
                for (std::size_t i = 0; i < record.checkpoints.size(); ++i) {
                    const std::string name(
                        SourcePaths::lastComponent(record.plan.members[i].sourcePath));
                    const fs::path packet =
                        SourcePaths::parent(record.plan.members[i].sourceHoldingPath);
                    once = once && !fs::exists(record.plan.members[i].sourcePath) &&
                           test::fileDigest(files / packet.filename() / name) == digests[name];
                }
                line("each photo once in the card's trash", once);
                const auto passed = run.boundaries();
                line("trashed packet not submitted again",
                     std::count(passed.begin(), passed.end(), "beforeTrash(1)") == 0);
            }
            return report;
        },
        "copy interrupted yes\ncopy completed yes\ncopy re-bound and stored yes\n"
        "committed copies not copied again yes\ncopies equal their sources yes\n"
        "move interrupted yes\nmove completed yes\nmove re-bound and stored yes\n"
        "moved once yes\n"
        "trash interrupted yes\ntrash completed yes\ntrash re-bound and stored yes\n"
        "each photo once in the card's trash yes\ntrashed packet not submitted again yes\n");
}

// A committed output changed while the card was out: replaced under its name,
// or the same file with other bytes (its times put back). Both stop the
// copy, and nothing on the card or at the source changes.
TEST(RemountRecovery, AnOutputChangedAcrossARemountIsRefusedAndKept) {
    onARemovableDisk(
        [](test::LoopMountedExt4& disk, const fs::path&) {
            std::string report;
            const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> changes{
                {"replaced",
                 [](const fs::path& file) {
                     fs::remove(file);
                     std::ofstream(file) << "another photo";
                 }},
                {"edited", [](const fs::path& file) {
                     test::overwriteKeepingTimes(file, 10, "edited");
                 }}};
            for (const auto& [name, change] : changes) {
                EngineProject project(SelectedAction::copy, disk.path() / ("Out " + name));
                const auto operation = project.decideSelected();
                {
                    EngineRun run(project.repository);
                    run.onBoundary = interruptAt("afterCommit(1)");
                    (void)run.executeOutcome(operation.id());
                }
                change(project.output / groupFiles[0]);
                const auto outputs = test::treeDigest(project.output);
                const auto sources = test::treeDigest(project.source);
                disk.remount();
                EngineRun run(project.repository);
                const auto record = run.execute(operation.id());
                report += name + ": " + std::string(rawValue(record.state)) + ": " +
                          record.error.value_or("") + "\n";
                if (test::treeDigest(project.output) != outputs ||
                    test::treeDigest(project.source) != sources) {
                    report += name + ": files changed\n";
                }
            }
            return report;
        },
        "replaced: partial: Recovery file was replaced or modified\n"
        "edited: partial: Recovery file content changed\n");
}

} // namespace
} // namespace zorvik
