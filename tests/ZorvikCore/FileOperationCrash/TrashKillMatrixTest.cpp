// The kill -9 matrix of a move to the Trash: a child process moves the
// rejected RAW+JPEG+XMP group into the home trash and is killed by SIGKILL at
// one mutating system call of its run (packet made, photo moved in, the
// .trashinfo reserved, written and synced, the rename into files/, every
// sync, every checkpoint). After each kill the operation is run again,
// twice, under the system-call audit, and the disk and the journal are
// checked: each photo's bytes exactly once, inside its packet in files/ of
// the home trash with an info entry naming the packet's original path, the
// rows pointing into the Trash, the revisions without a gap.
//
// A kill between the reservation of a name in info/ and the rename into
// files/ leaves that .trashinfo without its item; the next run takes it back
// and keeps the name. After every recovery, and at the end for the whole
// Trash, no info entry is without its item.

#include "tests/ZorvikCore/FileOperationCrash/KillPoints.h"
#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/ZorvikCore/FileOperationCrash/TrashCrashScenario.h"
#include "tests/ZorvikCore/FileOperationCrash/UndoKillMatrix.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

using test::TrashCrashFixture;

TEST(TrashKillMatrix, EveryKillPointEndsWithEachPhotoOnceInItsPacketInTheTrash) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // HOME is the process's: one temporary home for the whole matrix. Its
    // Trash exists beforehand, so that every run of the matrix makes the
    // same calls (only the first run ever would create it).
    test::TemporaryHome home;
    const fs::path trash = home.dataHome() / "Trash";
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    for (const auto& folder : {trash, trash / "files", trash / "info"}) {
        fs::permissions(folder, fs::perms::owner_all);
    }
    struct stat home_ {};
    struct stat source {};
    ASSERT_EQ(::stat(trash.c_str(), &home_), 0);
    {
        const TrashCrashFixture probe(trash);
        ASSERT_EQ(::stat(probe.project->source.c_str(), &source), 0);
        if (home_.st_dev != source.st_dev) {
            GTEST_SKIP() << "the temporary HOME and the project folder are on different file "
                            "systems";
        }
        // The steps of the hand-over are among the kill points: the packet
        // made, the name reserved in info/, the rename into files/.
        const auto run = test::traced(probe.command(), {test::auditCallSet(), "", {}});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        const auto points = test::fixtureKillPoints(run.calls, probe);
        EXPECT_EQ(test::missingKillPoints(points, {{"mkdirat", "Zorvik Trash"},
                                                   {"openat", ".trashinfo"},
                                                   {"renameat2", "<1>/files>"}}),
                  std::vector<std::string>{});
    }

    const auto matrix = test::runUndoKillMatrix<TrashCrashFixture>(
        [&trash] { return std::make_unique<TrashCrashFixture>(trash); });
    test::expectKillMatrixPassed(matrix);

    const auto orphans = test::infoWithoutItem(trash);
    RecordProperty("trashInfoWithoutItem", static_cast<int>(orphans.size()));
    EXPECT_EQ(orphans, std::vector<std::string>{});
}

// The checks themselves: a completed move to the Trash passes them, and each
// way a photo can be misplaced, or the Trash touched, is named.
TEST(TrashKillMatrix, TheChecksNameEachMisplacedPhotoAndEachForeignRemoval) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    test::TemporaryHome home;
    const fs::path trash = home.dataHome() / "Trash";
    TrashCrashFixture fixture(trash);
    const auto run = test::traced(fixture.command(), {test::auditCallSet(), "", {}});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(fixture.auditProblems(run.calls), std::vector<std::string>{});
    ASSERT_EQ(fixture.diskProblems(true), std::vector<std::string>{});
    EXPECT_EQ(fixture.journalProblems(), std::vector<std::string>{});

    const auto& raw = fixture.members.front();
    const auto packets = fixture.packetsInTrash(raw);
    ASSERT_EQ(packets.size(), 1u);
    const fs::path trashed = packets.front() / raw.name;
    const fs::path info = trash / "info" / (packets.front().filename().string() + ".trashinfo");
    struct Tamper {
        const char* what;
        std::function<void()> make;
        std::function<void()> undo;
        const char* problem;
    };
    const fs::path stray = fixture.project->disk / "Elsewhere";
    const Tamper tampers[] = {
        {"a copy back at the source", [&] { fs::copy_file(trashed, raw.source); },
         [&] { fs::remove(raw.source); }, "not exactly once"},
        {"a copy elsewhere on the disk",
         [&] {
             fs::create_directory(stray);
             fs::copy_file(trashed, stray / raw.name);
         },
         [&] { fs::remove_all(stray); }, "the photo's bytes at"},
        {"a second file in the packet", [&] { std::ofstream(packets.front() / "other") << "x"; },
         [&] { fs::remove(packets.front() / "other"); }, "its packet in the Trash holds"},
        {"no info entry", [&] { fs::rename(info, trash / "aside"); },
         [&] { fs::rename(trash / "aside", info); }, "no info entry naming"},
        {"an info entry without its item",
         [&] { std::ofstream(trash / "info" / (raw.packetName + ".2.trashinfo")); },
         [&] { fs::remove(trash / "info" / (raw.packetName + ".2.trashinfo")); },
         "info entry without its item"},
    };
    for (const auto& tamper : tampers) {
        SCOPED_TRACE(tamper.what);
        tamper.make();
        const auto problems = fixture.diskProblems(true);
        tamper.undo();
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& problem) {
            return problem.find(tamper.problem) != std::string::npos;
        })) << testing::PrintToString(problems);
    }
    EXPECT_EQ(fixture.diskProblems(true), std::vector<std::string>{});

    // Removals in the Trash: only the adapter's own .trashinfo after its
    // rename into files/ failed in the same run.
    const std::string files = (trash / "files").string();
    const std::string infoFolder = (trash / "info").string();
    const auto call = [](const char* name, std::string arguments, const char* result) {
        test::TracedCall traced;
        traced.name = name;
        traced.arguments = std::move(arguments);
        traced.result = result;
        return traced;
    };
    const auto failedRename = call("renameat2",
                                   "3<" + raw.packet.parent_path().string() + ">, \"P\", 4<" +
                                       files + ">, \"P\", RENAME_NOREPLACE",
                                   "-1 EEXIST (File exists)");
    const auto removeInfo = [&](const std::string& name) {
        return call("unlinkat", "5<" + infoFolder + ">, \"" + name + "\", 0", "0");
    };
    const auto reserveInfo = [&](const std::string& name) {
        return call("openat",
                    "5<" + infoFolder + ">, \"" + name +
                        "\", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600",
                    "6");
    };
    const std::string own = raw.packetName + ".trashinfo";
    struct AuditCase {
        const char* what;
        std::vector<test::TracedCall> calls;
        std::size_t problems;
    };
    const AuditCase cases[] = {
        {"its own info after a failed rename", {failedRename, removeInfo("P.trashinfo")}, 0},
        {"an info without a failed rename", {removeInfo("P.trashinfo")}, 1},
        {"its packet's info taken back", {removeInfo(own), reserveInfo(own)}, 0},
        {"its packet's info removed for good", {removeInfo(own)}, 1},
        {"another item's info taken back",
         {removeInfo("Q.trashinfo"), reserveInfo("Q.trashinfo")},
         1},
        {"another item's info", {failedRename, removeInfo("Q.trashinfo")}, 1},
        {"an item in files/", {call("unlinkat", "4<" + files + ">, \"P\", 0", "0")}, 1},
        {"a replacing rename",
         {call("renameat2", "3<" + files + ">, \"P\", 4<" + files + ">, \"Q\", 0", "0")},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fixture.auditProblems(c.calls).size(), c.problems);
    }
}

} // namespace
} // namespace zorvik
