// Photos on a card formatted exFAT, mounted through its FUSE driver: a folder
// made private there still reports group and other permission bits, so no
// holding folder or trash packet can be proven private. A trash and a move
// from such a card stop at the packet or holder, and every photo stays where
// it was.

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

TEST(ExfatVolume, TrashAndMoveStopAtTheirPrivateFolderWithEveryPhotoInPlace) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    test::TempDirectory images;
    const auto run = test::inChild(test::enterPrivateMountNamespace, [&]() -> std::string {
        std::string whyNot;
        auto volume = test::ExfatFuseVolume::create(64 << 20, whyNot, images.path());
        if (!volume) {
            return "skip: " + whyNot;
        }
        test::TemporaryHome home;
        std::string report;
        for (const auto action : {RejectedAction::trash, RejectedAction::move}) {
            const bool trash = action == RejectedAction::trash;
            EngineProject project(SelectedAction::move, {}, 4096, {},
                                  trash ? RejectedAction::trash : RejectedAction::markOnly,
                                  volume->path());
            std::map<std::string, std::string> digests;
            for (const auto& file : groupFiles) {
                digests[file] = test::fileDigest(project.source / file);
            }
            const FileOperationRecord operation =
                trash ? project.decideRejected() : project.decideSelected();
            EngineRun run(project.repository);
            const auto record = run.execute(operation.id());
            report += std::string(trash ? "trash: " : "move: ") +
                      std::string(rawValue(record.state)) + ": " + record.error.value_or("") + "\n";
            for (const auto& file : groupFiles) {
                if (!fs::exists(project.source / file) ||
                    test::fileDigest(project.source / file) != digests[file]) {
                    report += file + " left its place\n";
                }
            }
        }
        return report;
    });
    if (!run.ran) {
        GTEST_SKIP() << run.output;
    }
    if (run.output.starts_with("skip: ")) {
        GTEST_SKIP() << run.output.substr(6);
    }
    EXPECT_EQ(run.output, "trash: blocked: Source holder ownership changed\n"
                          "move: partial: Source holder ownership changed\n");
}

} // namespace
} // namespace zorvik
