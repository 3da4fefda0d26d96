/*
 * Tests how folders are opened, held and recognised again. directory() walks an absolute path one
 * component at a time, and subdirectory() does the same from a folder already pinned; both give a
 * pin, an open descriptor that stays with its folder through renames. From a pin come the current
 * path, the volume, the free space and a reference that can be saved, and pinnedDirectory() turns
 * a saved reference back into a pin only if the folder is still the same one. Identities are
 * checked against values read separately by path.
 */
#include "VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::outcome;

// Reads the identity by path, without a pin, so that the tests have something independent to
// compare a pin with.
std::string statusResourceID(const fs::path& path) {
    return fileStatus(path.string(), false).resourceID();
}

TEST(PinnedDirectory, PathsAreAbsoluteAndNeverClimb) {
    test::TempDirectory temp;
    temp.makeDirectory("a/b");
    const std::string root = temp.path().string();
    struct Case {
        std::string path;
        std::string expected;
    };
    // The length given for "/a\0b" keeps the zero byte in the string. Without it the text would
    // end at "/a", an existing folder, and the row would wrongly expect a refusal.
    const Case cases[] = {
        {"", "invalid: Invalid directory path"},
        {"relative/path", "invalid: Invalid directory path"},
        {root + std::string("/a\0b", 4), "invalid: Invalid directory path"},
        {root + "/a/../a/b", "invalid: Invalid file operation component"},
        {root + "/a/./b", "invalid: Invalid file operation component"},
        {root + "/a/b", "ok"},
        {root + "//a///b//", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { VerifiedFileIO::directory(c.path, false, 0755); }), c.expected)
            << c.path;
    }
    // Repeated and trailing slashes add no components, so this spelling reaches the same folder as
    // "/a/b".
    EXPECT_EQ(VerifiedFileIO::directory(root + "//a///b//", false, 0755).resourceID(),
              statusResourceID(temp / "a/b"));
    // The root has no components to walk and still yields a pin.
    EXPECT_EQ(VerifiedFileIO::directory("/", false, 0755).resourceID(), statusResourceID("/"));
    // "." and ".." are refused before anything is created.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::directory(root + "/new/../x", true, 0755); }),
              "invalid: Invalid file operation component");
    // "new" comes before ".." in the path, so checking each component only when its turn came
    // would have left this folder behind.
    EXPECT_FALSE(fs::exists(temp / "new"));
}

TEST(PinnedDirectory, SymbolicLinkAnywhereOnThePathIsRefused) {
    test::TempDirectory temp;
    temp.makeDirectory("real/inner");
    fs::create_directory_symlink(temp / "real", temp / "link");
    const std::string root = temp.path().string();
    // Linux reports a link opened with O_DIRECTORY | O_NOFOLLOW as ENOTDIR.
    const std::string refusal = "storage: Open directory component link: Not a directory [20]";
    // The link is tried in the middle of the path, at its end, and as the parent of a folder to be
    // created. All three stop at the component "link", with the same error.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::directory(root + "/link/inner", false, 0755); }),
              refusal);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::directory(root + "/link", false, 0755); }), refusal);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::directory(root + "/link/made", true, 0755); }),
              refusal);
    EXPECT_TRUE(fs::is_symlink(temp / "link"));
    // Following the link during creation would have made the folder here, outside the path that
    // was asked for.
    EXPECT_FALSE(fs::exists(temp / "real/made"));
    // Starting from a pin gives no way around the rule, and asking for creation does not replace
    // the link.
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::subdirectory(test::pin(temp.path()), {"link"}, true, 0755);
              }),
              refusal);
}

TEST(PinnedDirectory, CreationMakesEachMissingComponentWithTheMode) {
    test::TempDirectory temp;
    temp.makeDirectory("x");
    // Only y and z are missing. Both must get mode 0700, the intermediate folder as well as the
    // last one.
    const auto made = VerifiedFileIO::directory((temp / "x/y/z").string(), true, 0700);
    EXPECT_EQ(made.resourceID(), statusResourceID(temp / "x/y/z"));
    for (const char* name : {"x/y", "x/y/z"}) {
        struct stat s {};
        ASSERT_EQ(::stat((temp / name).c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 07777, 0700u) << name;
    }
    // Existing components are opened, not recreated.
    EXPECT_EQ(VerifiedFileIO::directory((temp / "x/y/z").string(), true, 0700).resourceID(),
              made.resourceID());
    // A missing folder without create is reported, and nothing is made.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::directory((temp / "x/q").string(), false, 0755); }),
              "storage: Open directory component q: No such file or directory [2]");
    // A file where a folder should be is not replaced.
    temp.write("x/file", "data");
    // Creation is requested, yet an existing file under that name is reported and left alone.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::directory((temp / "x/file").string(), true, 0755); }),
              "storage: Open directory component file: Not a directory [20]");
}

TEST(PinnedDirectory, SubdirectoryPinsAgainWithoutTouchingTheGivenPin) {
    test::TempDirectory temp;
    temp.makeDirectory("d/e");
    const auto d = test::pin(temp / "d");
    {
        // An empty component list pins the same folder a second time, with a descriptor of its
        // own, so that each pin can be released separately.
        const auto again = VerifiedFileIO::subdirectory(d, {}, false, 0755);
        EXPECT_NE(again.descriptor(), d.descriptor());
        EXPECT_EQ(again.resourceID(), d.resourceID());
    }
    // Releasing the second pin left the first open.
    EXPECT_NE(::fcntl(d.descriptor(), F_GETFD), -1);
    EXPECT_EQ(VerifiedFileIO::subdirectory(d, {"e"}, false, 0755).resourceID(),
              statusResourceID(temp / "d/e"));
    // Here every element must be one plain name. An empty one is refused, unlike the empty pieces
    // between doubled slashes in a path given to directory().
    for (const char* component : {"e/f", "", ".", ".."}) {
        EXPECT_EQ(outcome([&] { VerifiedFileIO::subdirectory(d, {component}, true, 0755); }),
                  "invalid: Invalid file operation component")
            << component;
    }
    // Copies share one descriptor, closed with the last copy.
    int descriptor = -1;
    {
        const auto pinned = test::pin(temp / "d/e");
        const auto copy = pinned;
        descriptor = copy.descriptor();
        EXPECT_EQ(pinned.descriptor(), descriptor);
    }
    // Nothing may open a descriptor between the end of the block and this check: the number could
    // be handed out again, and fcntl would then succeed on an unrelated file.
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
}

TEST(PinnedDirectory, PathFollowsTheDirectoryAndReportsItsRemoval) {
    test::TempDirectory temp;
    temp.makeDirectory("before");
    const auto pinned = test::pin(temp / "before");
    EXPECT_EQ(VerifiedFileIO::path(pinned), (temp / "before").string());
    fs::rename(temp / "before", temp / "after");
    // The path is looked up again at each call, so the same pin reports the new name after the
    // rename.
    EXPECT_EQ(VerifiedFileIO::path(pinned), (temp / "after").string());
    fs::remove(temp / "after");
    EXPECT_EQ(outcome([&] { VerifiedFileIO::path(pinned); }),
              "storage: Resolve pinned directory path: No such file or directory [2]");

    // The byte 0xFF never occurs in valid UTF-8, but Linux accepts it in a file name. The folder
    // can therefore exist while its path cannot be reported as text.
    temp.makeDirectory("bad\xff");
    EXPECT_EQ(outcome([&] { VerifiedFileIO::path(test::pin(temp / "bad\xff")); }),
              "conflict: Pinned directory now has an unsupported path encoding");
}

TEST(PinnedDirectory, VolumeAndCapacity) {
    test::TempDirectory disk;
    test::TempDirectory memory("/dev/shm");
    // Runs on two file systems, so that the comparison after the loop can show that their volume
    // IDs differ.
    for (const auto* folder : {&disk, &memory}) {
        const auto pinned = test::pin(folder->path());
        EXPECT_EQ(VerifiedFileIO::volumeID(pinned),
                  SystemVolumeIdentity().volumeID(folder->path().string()));
        EXPECT_GT(VerifiedFileIO::availableBytes(pinned), 0);
    }
    EXPECT_NE(VerifiedFileIO::volumeID(test::pin(disk.path())),
              VerifiedFileIO::volumeID(test::pin(memory.path())));
}

TEST(PinnedDirectory, SavedReferenceOpensOnlyTheSameDirectory) {
    test::TempDirectory temp;
    temp.makeDirectory("source");
    const auto saved = SourceLocator::capture((temp / "source").string());
    ASSERT_TRUE(saved.createdNanoseconds.has_value()) << "fresh folders have birth times";
    EXPECT_EQ(VerifiedFileIO::pinnedDirectory(saved).resourceID(),
              statusResourceID(temp / "source"));

    // A reference without its volume or directory identity is refused even though the folder is
    // unchanged. The birth time is optional: without it the remaining identity is enough.
    const std::string changed = "conflict: Saved directory changed while opening it";
    auto noVolume = saved;
    noVolume.volumeID.reset();
    EXPECT_EQ(outcome([&] { VerifiedFileIO::pinnedDirectory(noVolume); }), changed);
    auto noDirectory = saved;
    noDirectory.directoryID.reset();
    EXPECT_EQ(outcome([&] { VerifiedFileIO::pinnedDirectory(noDirectory); }), changed);
    auto noBirth = saved;
    noBirth.createdNanoseconds.reset();
    EXPECT_EQ(outcome([&] { VerifiedFileIO::pinnedDirectory(noBirth); }), "ok");

    // Replaced under the same path: the check already refuses it.
    fs::remove(temp / "source");
    // The old folder is removed first, so the new one may be given the same inode number; the
    // saved birth time can still tell them apart. The expected message is taken from
    // SourceLocator::check, so the test does not depend on which difference is noticed.
    temp.makeDirectory("source");
    EXPECT_EQ(outcome([&] { VerifiedFileIO::pinnedDirectory(saved); }),
              "missing: " + SourceLocator::check(saved).message);
    fs::remove(temp / "source");
    EXPECT_EQ(outcome([&] { VerifiedFileIO::pinnedDirectory(saved); }),
              "missing: Source folder is missing");
}

TEST(PinnedDirectory, ReferenceIsCapturedAndCheckedAgainstThePin) {
    test::TempDirectory temp;
    temp.makeDirectory("folder");
    const auto pinned = test::pin(temp / "folder");
    const auto reference = VerifiedFileIO::reference(pinned);
    EXPECT_EQ(reference.lastKnownPath, (temp / "folder").string());
    EXPECT_EQ(reference.directoryID, pinned.inodeText());
    EXPECT_EQ(reference.createdNanoseconds, pinned.createdNanoseconds());
    // A round trip: the reference taken from a pin opens the very folder that the pin holds.
    EXPECT_EQ(VerifiedFileIO::pinnedDirectory(reference).resourceID(), pinned.resourceID());

    fs::rename(temp / "folder", temp / "renamed");
    // A new reference records the path at the time of the call, not the one under which the folder
    // was pinned.
    EXPECT_EQ(VerifiedFileIO::reference(pinned).lastKnownPath, (temp / "renamed").string());
}

// Walks that need a user root permissions apply to.
TEST(PinnedDirectory, SearchOnlyFoldersArePassedThroughButNotPinned) {
    test::TempDirectory temp;
    temp.makeDirectory("locked/inner/deeper");
    ::chmod(temp.path().c_str(), 0755);
    ::chmod((temp / "locked").c_str(), 0311);
    ::chmod((temp / "locked/inner").c_str(), 0311);
    const std::string locked = (temp / "locked").string();
    // Mode 0311 lets other users pass through a folder but not read it. The walk through "locked"
    // and "inner" to "deeper" therefore succeeds, while "inner" as the final folder fails with
    // error 13. It runs in a child process so that the test itself keeps its own user.
    const auto run = test::inChild(test::dropToNobody, [&] {
        return outcome([&] { VerifiedFileIO::directory(locked + "/inner/deeper", false, 0755); }) +
               "|" + outcome([&] { VerifiedFileIO::directory(locked + "/inner", false, 0755); });
    });
    // No answer means that the child could not run under these conditions, which is a reason to
    // skip and not a failure.
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "ok|storage: Open directory component inner: Permission denied [13]");
}

} // namespace
} // namespace zorvik
