/*
 * Drives renameExclusive against real folders in temporary directories. Each test writes a source
 * file, records its proof with proofOf, pins the source and target folders, and then asks for the
 * rename with that proof. A success is judged by the returned proof and by the files on disk, a
 * refusal by its outcome text and by the source still being in place. The proof has to be taken
 * before the change that a test wants noticed, since a later one would describe the changed file.
 */
#include "VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::outcome;

TEST(ExclusiveRename, MovesAndProvesAtTheTarget) {
    test::TempDirectory temp;
    temp.write("src/photo.jpg", test::patternBytes(70'000));
    temp.makeDirectory("out");
    const auto src = test::pin(temp / "src");
    const auto out = test::pin(temp / "out");
    const auto expected = test::proofOf(temp / "src", "photo.jpg");

    const auto moved =
        VerifiedFileIO::renameExclusive(src, "photo.jpg", out, "photo.jpg", expected);
    EXPECT_EQ(moved, expected);
    EXPECT_FALSE(fs::exists(temp / "src/photo.jpg"));
    EXPECT_EQ(test::sha256sum(temp / "out/photo.jpg"), expected.sha256);

    // Within one folder too.
    const auto renamed = VerifiedFileIO::renameExclusive(out, "photo.jpg", out, "final.jpg", moved);
    // The proof returned by the first move is the expectation for the second, and both equal the
    // one taken under src: a proof survives a change of folder and of name.
    EXPECT_EQ(renamed, expected);
    EXPECT_TRUE(fs::exists(temp / "out/final.jpg"));
}

TEST(ExclusiveRename, NeverReplacesAnythingAtTheTarget) {
    struct Case {
        const char* what;
        std::function<void(const test::TempDirectory&)> occupy;
    };
    // Three ways for a name to be taken. The dangling link is the subtle one, because an existence
    // check that follows links would call that name free.
    const Case cases[] = {
        {"file",
         [](const test::TempDirectory& t) {
             t.write("out/photo.jpg", "other");
         }},
        {"empty folder",
         [](const test::TempDirectory& t) {
             t.makeDirectory("out/photo.jpg");
         }},
        {"dangling link",
         [](const test::TempDirectory& t) {
             fs::create_symlink(t / "nowhere", t / "out/photo.jpg");
         }},
    };
    for (const auto& c : cases) {
        test::TempDirectory temp;
        temp.write("src/photo.jpg", "mine");
        temp.makeDirectory("out");
        c.occupy(temp);
        const auto expected = test::proofOf(temp / "src", "photo.jpg");
        EXPECT_EQ(outcome([&] {
                      VerifiedFileIO::renameExclusive(test::pin(temp / "src"), "photo.jpg",
                                                      test::pin(temp / "out"), "photo.jpg",
                                                      expected);
                  }),
                  "storage: Commit without overwriting: File exists [17]")
            << c.what;
        EXPECT_EQ(test::readFile(temp / "src/photo.jpg"), "mine") << c.what;
        // symlink_status looks at the entry itself, so the dangling link still counts as present;
        // plain exists() would follow it and answer false.
        EXPECT_TRUE(fs::exists(fs::symlink_status(temp / "out/photo.jpg"))) << c.what;
        // A write that went through the link would have created its destination here.
        EXPECT_FALSE(fs::exists(temp / "nowhere")) << c.what;
    }
}

TEST(ExclusiveRename, AnotherVolumeIsReportedNotCopied) {
    // A rename cannot cross file systems, so the default temporary directory must not lie on the
    // same one as /dev/shm, or the expected error 18 would never come.
    test::TempDirectory memory("/dev/shm");
    test::TempDirectory disk;
    memory.write("photo.cr2", "bytes on tmpfs");
    const auto expected = test::proofOf(memory.path(), "photo.cr2");
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::renameExclusive(test::pin(memory.path()), "photo.cr2",
                                                  test::pin(disk.path()), "photo.cr2", expected);
              }),
              "storage: Commit without overwriting: Invalid cross-device link [18]");
    EXPECT_TRUE(fs::exists(memory / "photo.cr2"));
    EXPECT_FALSE(fs::exists(disk / "photo.cr2"));
}

TEST(ExclusiveRename, SourceIsProvenBeforeAnythingMoves) {
    test::TempDirectory temp;
    temp.write("src/photo.jpg", "original contents");
    temp.makeDirectory("out");
    const auto expected = test::proofOf(temp / "src", "photo.jpg");
    const auto src = test::pin(temp / "src");
    const auto out = test::pin(temp / "out");

    // Eight bytes replace eight, so the size stays at 17 and the modification time is kept; the
    // refusal has to come from something other than those two.
    test::overwriteKeepingTimes(temp / "src/photo.jpg", 0, "ORIGINAL");
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::renameExclusive(src, "photo.jpg", out, "photo.jpg", expected);
              }),
              "conflict: Rename source was modified");
    // The contents still differ as well, yet now the version mismatch is the one reported.
    test::setModified(temp / "src/photo.jpg", 1'000'000);
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::renameExclusive(src, "photo.jpg", out, "photo.jpg", expected);
              }),
              "conflict: Source file identity or version changed");
    EXPECT_TRUE(fs::exists(temp / "src/photo.jpg"));
    EXPECT_TRUE(fs::is_empty(temp / "out"));
    // The target name is a single component too.
    const auto fresh = test::proofOf(temp / "src", "photo.jpg");
    // The fresh proof matches the file as it is now, so only the target name can cause this
    // refusal. Followed literally, "../escape" would put the file beside "out" instead of inside
    // it.
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::renameExclusive(src, "photo.jpg", out, "../escape", fresh);
              }),
              "invalid: Invalid file operation component");
    EXPECT_TRUE(fs::exists(temp / "src/photo.jpg"));
}

} // namespace
} // namespace zorvik
