// The crash harness itself, on a stand-in program: the system-call audit
// catches each rule broken, kill points land on the call they name, and the
// loop-mounted disk behaves like a second disk that can be unplugged and
// plugged back.

#include "tests/ZorvikCore/FileOperationCrash/KillPoints.h"
#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/LoopMountedExt4.h"
#include "tests/support/SyscallTrace.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <sys/stat.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

const std::string kFake = ZORVIK_FAKE_FILE_OPERATION;

// Two photos, one large enough to take several 1 MiB chunks.
struct FakeFixture {
    // Must stay declared before source and output, whose initialisers call it; members are
    // initialised in declaration order.
    test::TempDirectory base;
    fs::path source = base.makeDirectory("Shoot");
    fs::path output = base.makeDirectory("Out");
    // Keyed by bare file name, so one entry answers for a photo in the source folder, in its
    // holder and in the output folder.
    std::map<std::string, std::uint64_t> sizes;
    // Identifies the photos by content, so a test can find them again whatever name or folder a
    // killed run left them under.
    std::set<std::string> digests;

    FakeFixture() {
        // 2097155 bytes: two full 1 MiB chunks and a 3-byte tail, so the copy also has to handle a
        // short last chunk.
        add("IMG_0001.CR3", test::patternBytes((2 << 20) + 3, 1));
        add("IMG_0001.JPG", test::patternBytes(4000, 2));
    }
    void add(const std::string& name, const std::string& bytes) {
        base.write("Shoot/" + name, bytes);
        sizes[name] = bytes.size();
        digests.insert(SHA256::digest(bytes).hex());
    }
    std::vector<std::string> command(const std::string& mode) const {
        return {kFake, mode, source.string(), output.string()};
    }
    // Lists a photo under two source paths, its original place and the place it is parked at
    // before removal, and maps the parked path to the copy in the output folder. The size callback
    // captures this, so the fixture must outlive the returned scope.
    test::AuditScope scope() const {
        test::AuditScope scope;
        scope.trees = {source.string(), output.string()};
        for (const auto& [name, size] : sizes) {
            scope.sources.push_back((source / name).string());
            scope.sources.push_back((source / (".zorvik-" + name + ".hold") / "held").string());
            scope.otherCopies[(source / (".zorvik-" + name + ".hold") / "held").string()] =
                (output / name).string();
        }
        scope.size = [this](const std::string& path) -> std::optional<std::uint64_t> {
            const fs::path p(path);
            std::string name = p.filename().string();
            if (name == "held") {
                name = p.parent_path().filename().string();
                // Strips the 8 characters of ".zorvik-" and the 5 of ".hold": a 25-character
                // folder name leaves substr(8, 12), which is IMG_0001.CR3. This relies on a file
                // called "held" sitting directly in a folder named that way.
                name = name.substr(8, name.size() - 8 - 5);
            }
            // Names that are not one of the photos, such as a staging file's, have no known size
            // and give nullopt rather than 0.
            const auto found = sizes.find(name);
            return found == sizes.end() ? std::nullopt : std::optional(found->second);
        };
        return scope;
    }
};

TEST(SyscallAudit, EachBrokenRuleIsCaught) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* mode;
        // The start of the one breach expected; empty: none.
        const char* breach;
    };
    const Case cases[] = {
        {"sound", ""},
        {"unread-held", "removal of a held source not read in full before"},
        {"stale-outputs", "removal before its other copy was read in full"},
        {"remove-other", "removal of something other than a held source"},
        {"remove-packet", ""},
        {"remove-packet-file", "removal of something other than a held source"},
        {"plain-rename", "rename that may replace"},
        {"truncating-open", "truncating open below the fixture trees"},
        {"write-source", "write to a source file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        FakeFixture fixture;
        const auto run = test::traced(fixture.command(c.mode), {test::auditCallSet(), "", {}});
        // The rule-breaking modes must exit with 0 too: the breach has to be found in the trace,
        // not through a failing program.
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        const auto violations = test::auditViolations(run.calls, fixture.scope());
        std::set<std::string> kinds;
        for (const auto& violation : violations) {
            // The kind is the text before the first colon, or the whole message if there is none.
            // The same breach on both photos therefore counts as one kind.
            kinds.insert(violation.substr(0, violation.find(':')));
        }
        if (std::string(c.breach).empty()) {
            // The streamed message is evaluated only when the expectation fails, so front() is
            // reached only with a non-empty list. The size check below can also fail on an empty
            // list, hence its conditional.
            EXPECT_TRUE(violations.empty()) << violations.front();
        } else {
            ASSERT_EQ(kinds.size(), 1u) << (violations.empty() ? "" : violations.front());
            EXPECT_TRUE(kinds.begin()->starts_with(c.breach)) << violations.front();
        }
    }
}

// Every mutating call of the stand-in's move, killed in its own run: the kill
// lands on exactly that call, and the photo's bytes survive somewhere.
TEST(KillPoints, EachKillLandsOnItsCallAndTheMoveLosesNothing) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    FakeFixture dry;
    const auto dryRun = test::traced(dry.command("sound"), {test::mutatingCallSet(), "", {}});
    ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.output;
    const std::string base = dry.base.path().string();
    // The filter keeps calls whose arguments mention the fixture's folder, so mutating calls the
    // process makes elsewhere do not become kill points.
    const auto points = test::killPoints(dryRun.calls,
                                         [&](const test::TracedCall& call) {
                                             return test::isMutatingCall(call) &&
                                                    call.arguments.find(base) != std::string::npos;
                                         },
                                         {base});
    // Per photo: staging created, written, synced, committed, folder synced,
    // holder made, parked, source folder synced, removed, holder synced.
    ASSERT_GE(points.size(), 20u);
    std::set<std::string> names;
    for (const auto& point : points) {
        SCOPED_TRACE(point.call);
        names.insert(point.name);
        // A kill is aimed by ordinal, so a point is usable only if no other thread reaches the
        // same ordinal for that call.
        ASSERT_EQ(test::ordinalConflict(dryRun.calls, point), "");
        FakeFixture fixture;
        const auto killed =
            test::traced(fixture.command("sound"), {test::mutatingCallSet(), point.inject(), {}});
        // The replay has its own temporary folder, so the new base path is passed for matching the
        // killed call with the point from the dry run. An empty answer means the kill landed.
        EXPECT_EQ(test::missedKill(killed, point, {fixture.base.path().string()}), "");
        std::set<std::string> present;
        for (const auto& entry : fs::recursive_directory_iterator(fixture.base.path())) {
            // is_regular_file follows symbolic links, so links are excluded explicitly: a link to
            // a photo must not count as a surviving copy.
            if (entry.is_regular_file() && !entry.is_symlink()) {
                present.insert(test::fileDigest(entry.path()));
            }
        }
        for (const auto& digest : fixture.digests) {
            // present is a set, so two copies of a photo, as between commit and removal, still
            // count as 1; 0 means its bytes are gone.
            EXPECT_EQ(present.count(digest), 1u) << "photo " << digest << " lost";
        }
    }
    // Compared exactly, so the test fails both when a step of the move stops being covered and
    // when a new kind of mutating call appears.
    EXPECT_EQ(names, (std::set<std::string>{"openat", "pwrite64", "fsync", "renameat2", "mkdirat",
                                            "unlinkat"}));
}

TEST(KillPoints, OrdinalsAnotherThreadAlsoReachesAreRefused) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    FakeFixture fixture;
    const auto run =
        test::traced(fixture.command("two-threads"), {test::mutatingCallSet(), "", {}});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto points = test::killPoints(
        run.calls, [](const test::TracedCall& call) { return test::createsFile(call); },
        {fixture.base.path().string()});
    std::vector<bool> conflicts;
    for (const auto& point : points) {
        conflicts.push_back(!test::ordinalConflict(run.calls, point).empty());
    }
    // The second thread's three creations share their ordinals with the main
    // thread's opens while the program loaded; the main thread's staging
    // files come later than anything the second thread reaches.
    EXPECT_EQ(conflicts, (std::vector<bool>{true, true, true, false, false}));
}

// Inside a stretch of writes to one file only the first and the last stay
// kill points, and only the first of a database's; any other call ends the
// stretch.
TEST(KillPoints, InnerWritesOfAStretchAreLeftOut) {
    // Only the call name and the descriptor text vary; the numeric fields are the same for all
    // points, so the thinning has to be decided from those two.
    const auto point = [](const char* name, const char* file) {
        return test::KillPoint{name, 1, 0, std::string(name) + "(" + file + ", \"\"..., 4096)"};
    };
    // Four writes to a keep two, the fsync stays, and the next pair stays whole. Moving to b
    // starts a new stretch, in which write and pwrite64 count alike, so the middle write drops
    // out. The database file keeps one of two writes, the fdatasync, then one of three: ten points
    // in all.
    const std::vector<test::KillPoint> points{point("pwrite64", "4<a>"),
                                              point("pwrite64", "4<a>"),
                                              point("pwrite64", "4<a>"),
                                              point("pwrite64", "4<a>"),
                                              point("fsync", "4<a>"),
                                              point("pwrite64", "4<a>"),
                                              point("pwrite64", "4<a>"),
                                              point("pwrite64", "5<b>"),
                                              point("write", "5<b>"),
                                              point("pwrite64", "5<b>"),
                                              point("pwrite64", "6<p.sqlite-wal>"),
                                              point("pwrite64", "6<p.sqlite-wal>"),
                                              point("fdatasync", "6<p.sqlite-wal>"),
                                              point("pwrite64", "6<p.sqlite-wal>"),
                                              point("pwrite64", "6<p.sqlite-wal>"),
                                              point("pwrite64", "6<p.sqlite-wal>")};
    std::vector<std::string> kept;
    for (const auto& p : test::withoutInnerWrites(points)) {
        kept.push_back(p.call.substr(0, p.call.find(',')));
    }
    EXPECT_EQ(kept,
              (std::vector<std::string>{"pwrite64(4<a>", "pwrite64(4<a>", "fsync(4<a>",
                                        "pwrite64(4<a>", "pwrite64(4<a>", "pwrite64(5<b>",
                                        "pwrite64(5<b>", "pwrite64(6<p.sqlite-wal>",
                                        "fdatasync(6<p.sqlite-wal>", "pwrite64(6<p.sqlite-wal>"}));
}

// Seven trace lines give four calls: the split openat becomes one, placed where it began, ahead of
// the pwrite64 that ran in between, and the signal and exit lines give none.
TEST(SyscallTrace, SplitCallsAreJoinedAndArgumentsSplitAtTopLevel) {
    const auto calls = test::parseTrace(
        "10 openat(AT_FDCWD</a, b>, \"x, (y)\", O_RDONLY|O_CLOEXEC <unfinished ...>\n"
        "11 pwrite64(4</out/f>, \"\"..., 1048576, 2097152) = 1048576\n"
        "10 <... openat resumed>) = 3</a, b/x, (y)>\n"
        "11 --- SIGKILL {si_signo=SIGKILL} ---\n"
        "10 lseek(3</a, b/x, (y)>, 0, SEEK_CUR)  = 0\n"
        "10 openat(AT_FDCWD</a, b>, \"z\", O_RDONLY) = ?\n"
        "10 +++ killed by SIGKILL +++\n");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "openat");
    EXPECT_EQ(calls[0].ordinal, 1u);
    EXPECT_EQ(calls[0].argumentList(),
              (std::vector<std::string>{"AT_FDCWD</a, b>", "\"x, (y)\"", "O_RDONLY|O_CLOEXEC"}));
    // nullopt asks for the path of the returned descriptor, while a number, as with 0 below, asks
    // for that of the argument at that index.
    EXPECT_EQ(calls[0].descriptorPath(std::nullopt), "/a, b/x, (y)");
    EXPECT_EQ(calls[0].returned(), 3);
    EXPECT_EQ(calls[1].descriptorPath(0), "/out/f");
    EXPECT_EQ(calls[1].argumentList().at(3), "2097152");
    EXPECT_EQ(calls[2].result, "0");
    // Ordinals count per call name: the lseek in between does not advance openat, so this is
    // thread 10's second.
    EXPECT_EQ(calls[3].ordinal, 2u);
    EXPECT_EQ(calls[3].result, "?");
    // A result of "?" means the call never returned, which must stay distinct from a returned
    // number such as 0.
    EXPECT_EQ(calls[3].returned(), std::nullopt);
}

// Mounted in a child: entering a mount namespace needs a single-threaded
// process, and the namespace (with the disk) ends with the child.
TEST(LoopMountedExt4, ASecondDiskThatRemountsWithANewDevice) {
    test::TempDirectory parent;
    // The checks are gathered as text because expectations failing in the child would not reach
    // the parent's test result.
    const auto run = test::inChild(test::enterPrivateMountNamespace, [&]() -> std::string {
        std::string whyNot;
        auto disk = test::LoopMountedExt4::create(32 << 20, whyNot, parent.path());
        if (!disk) {
            throw test::CannotRunHere(whyNot);
        }
        std::string report;
        const auto line = [&report](const std::string& name, bool value) {
            report += name + (value ? " yes\n" : " no\n");
        };
        // Looks the path up afresh at each call: the path stays the same while what is mounted
        // there changes.
        const auto statusOf = [&] {
            return fileStatus(disk->path().string(), false);
        };
        const auto before = statusOf();
        const auto volume = currentVolumeIdentity()->volumeID(disk->path().string());
        line("own device", before.device != fileStatus(parent.path().string(), false).device);
        struct stat loop {};
        // st_rdev is the device the loop node stands for; files on a file system mounted from it
        // report that same number as their device.
        line("mounted from its loop device",
             ::stat(disk->loopDevice().c_str(), &loop) == 0 && loop.st_rdev == before.device);
        const auto photo = disk->path() / "IMG_0001.CR3";
        // The temporary stream closes at the end of the statement, so the bytes are handed over
        // and no open file keeps the disk busy when it is remounted.
        std::ofstream(photo) << "raw bytes";

        disk->remount();
        const auto after = statusOf();
        line("new device", after.device != before.device);
        line("same volume", currentVolumeIdentity()->volumeID(disk->path().string()) == volume);
        line("contents kept", test::readFile(photo) == "raw bytes");

        disk->unmount();
        // With the disk gone, the path shows the bare mount point, which is empty and lies on a
        // different device.
        line("unplugged leaves an empty folder",
             fs::is_empty(disk->path()) && statusOf().device != after.device);
        disk->mount();
        line("plugged back", test::readFile(photo) == "raw bytes");
        return report;
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    // Comparing the whole report makes a failure name the check that said "no", and also catches a
    // missing line.
    EXPECT_EQ(*run.answer, "own device yes\n"
                           "mounted from its loop device yes\n"
                           "new device yes\n"
                           "same volume yes\n"
                           "contents kept yes\n"
                           "unplugged leaves an empty folder yes\n"
                           "plugged back yes\n");
}

} // namespace
} // namespace zorvik
