/*
 * Checks how photos are recognised by name, inspected one by one, and found by walking a folder.
 * Most tests build a small tree in a temporary directory, call discoverPhotos and compare the
 * relative paths in order, so the sorting is checked along with the contents. Trouble shows in two
 * ways: an error that fails the whole call, or an entry listed in the failures while the other
 * photos are still returned. The options carry callbacks that let a test cancel a walk or change
 * the tree in the middle of it. Cases that depend on permissions run in an unprivileged child,
 * because root passes mode bits.
 */
#include "native/core/io/discovery.h"

#include "tests/support/TempDirectory.h"
#include "tests/support/UnprivilegedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zorvik::DiscoveryOptions;
using zorvik::PhotoFormat;
using zorvik::test::TempDirectory;
namespace fs = std::filesystem;

// The paths are cut as text, without touching the disk, so no link is resolved and a photo since
// removed causes no error. The order of the photos is kept.
std::vector<std::string> relativePaths(const std::vector<zorvik::SourcePhoto>& photos,
                                       const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& photo : photos) {
        paths.push_back(fs::path(photo.path).lexically_relative(root).string());
    }
    return paths;
}

TEST(Discovery, FormatByExtension) {
    // Case is ignored and only the last extension of the file name counts: "f.jpg.tmp" ends in
    // .tmp, and the dot in "/d.x/e.jpg" belongs to a folder. A name that is nothing but ".jpg" has
    // no extension, and "dir.jpg/" has no file name at all.
    const std::pair<const char*, std::optional<PhotoFormat>> cases[] = {
        {"IMG_1.ARW", PhotoFormat::Raw},
        {"a.nef", PhotoFormat::Raw},
        {"b.CR3", PhotoFormat::Raw},
        {"c.Cr2", PhotoFormat::Raw},
        {"a.Jpeg", PhotoFormat::Jpeg},
        {"x.JPG", PhotoFormat::Jpeg},
        {"/d.x/e.jpg", PhotoFormat::Jpeg},
        {"c.jpe", std::nullopt},
        {"d.dng", std::nullopt},
        {".jpg", std::nullopt},
        {"e.xmp", std::nullopt},
        {"noext", std::nullopt},
        {"f.jpg.tmp", std::nullopt},
        {"dir.jpg/", std::nullopt},
        {"a.", std::nullopt}};
    for (const auto& [name, format] : cases) {
        EXPECT_EQ(zorvik::photoFormat(name), format) << name;
    }
}

TEST(Discovery, WalksTheTreeSkippingLinksAndSortsByBytes) {
    TempDirectory dir;
    const fs::path root = dir.makeDirectory("root");
    dir.write("root/a.jpg", "a");
    dir.write("root/B.jpg", "B");
    dir.write("root/x.jpg", "x");
    dir.write("root/x.jpg2/y.jpg", "y");
    // A leading dot hides neither a folder nor a file from the walk.
    dir.write("root/.hidden/._z.ARW", "z");
    dir.write("root/notes.txt", "n");
    dir.write("root/side.xmp", "s");
    dir.write("outside/o.jpg", "o");
    // The two links and the named pipe below have no place in the expected list, although
    // "link.jpg" and "pipe.jpg" carry a photo extension.
    fs::create_symlink(root / "a.jpg", root / "link.jpg");
    fs::create_directory_symlink(dir / "outside", root / "linked-folder");
    ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);

    auto found = zorvik::discoverPhotos(root.string());
    ASSERT_TRUE(found.ok()) << found.error();
    // Byte order puts '.' (0x2E) before 'B' (0x42) and 'B' before 'a' (0x61). "x.jpg" precedes
    // "x.jpg2/y.jpg" because it is a prefix of it.
    EXPECT_EQ(
        relativePaths(*found, root),
        (std::vector<std::string>{".hidden/._z.ARW", "B.jpg", "a.jpg", "x.jpg", "x.jpg2/y.jpg"}));
    // In the sorted list a.jpg is third; the hidden RAW file, checked last, is first.
    const auto& a = (*found)[2];
    EXPECT_EQ(a.path, (root / "a.jpg").string());
    EXPECT_EQ(a.sizeBytes, 1u);
    EXPECT_EQ(a.format, PhotoFormat::Jpeg);
    struct stat status {};
    ASSERT_EQ(::stat(a.path.c_str(), &status), 0);
    // The LL suffix makes the product 64 bits wide: 1 second and 5 nanoseconds give 1,000,000,005.
    EXPECT_EQ(a.mtimeNs, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec);
    EXPECT_EQ((*found)[0].format, PhotoFormat::Raw);
}

TEST(Discovery, ExclusionsInAnyFormSkipTheirSubtrees) {
    TempDirectory dir;
    const fs::path root = dir.makeDirectory("root");
    dir.write("root/keep.jpg", "k");
    dir.write("root/rejected/r.jpg", "r");
    dir.write("root/rejected/deeper/d.jpg", "d");
    dir.write("root/other/o.jpg", "o");
    fs::create_directory_symlink(root / "other", dir / "alias");

    DiscoveryOptions options;
    // Three forms at once: the folder's own path, a link that leads to "other", and a path that
    // does not exist, which must do no harm. Only keep.jpg is left.
    options.excludedDirectories = {(root / "rejected").string(), (dir / "alias").string(),
                                   (root / "missing" / "later").string()};
    auto found = zorvik::discoverPhotos(root.string(), options);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(relativePaths(found->photos, root), std::vector<std::string>{"keep.jpg"});
    EXPECT_FALSE(found->cancelled);

    // An unnormalised spelling of the same folder.
    options.excludedDirectories = {(root / "." / "x" / ".." / "rejected" / "").string()};
    found = zorvik::discoverPhotos(root.string(), options);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(relativePaths(found->photos, root),
              (std::vector<std::string>{"keep.jpg", "other/o.jpg"}));

    // The root itself, or one of its ancestors, excluded: nothing, no error.
    for (const fs::path& excluded : {root, dir.path()}) {
        options.excludedDirectories = {excluded.string()};
        found = zorvik::discoverPhotos((root / "rejected").string(), options);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_TRUE(found->photos.empty());
    }
}

// The root does not exist either, yet the message is about the exclusion, so the exclusions are
// checked first. One good entry ahead of the bad one does not save the call.
TEST(Discovery, RelativeOrEmptyExclusionsFailTheCall) {
    for (const char* bad : {"photos/rejected", ""}) {
        DiscoveryOptions options;
        options.excludedDirectories = {"/abs", bad};
        EXPECT_EQ(zorvik::discoverPhotos("/no/such/root", options).error(),
                  "excluded directory must be absolute")
            << bad;
    }
}

TEST(Discovery, RootThatIsAFileOrNothing) {
    TempDirectory dir;
    const auto photo = dir.write("x.jpg", "jpeg");
    dir.write("x.png", "png");
    // A root that is itself a photo gives a list of that one file.
    auto one = zorvik::discoverPhotos(photo.string());
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].path, photo.string());

    // A relative, unnormalised root is made absolute against the working
    // directory; the message names the normalised path.
    const fs::path previous = fs::current_path();
    // The working directory belongs to the whole process and must be put back. The check before
    // the restore is an EXPECT, since a failed ASSERT would return past it.
    fs::current_path(dir.path());
    EXPECT_EQ(zorvik::discoverPhotos("./sub/../x.png").error(),
              "unsupported photo extension: " + (dir / "x.png").string());
    fs::current_path(previous);

    EXPECT_EQ(zorvik::discoverPhotos((dir / "gone").string()).error(),
              "not a file or directory: " + (dir / "gone").string());
    // A device exists but is neither a file nor a folder, so it gets the same message as a missing
    // path.
    EXPECT_EQ(zorvik::discoverPhotos("/dev/null").error(), "not a file or directory: /dev/null");
}

TEST(Discovery, InspectionFailures) {
    TempDirectory dir;
    EXPECT_EQ(zorvik::inspectPhotoPath("photo.png").error(),
              "unsupported photo extension: photo.png");
    // "a" does not exist, so the ".." is resolved as text, and the message shows the normalised
    // path.
    EXPECT_EQ(zorvik::inspectPhotoPath((dir / "a/../missing.jpg").string()).error(),
              "could not stat regular photo: " + (dir / "missing.jpg").string());
    // The name passes the extension check, and it is the file type that refuses the folder.
    dir.makeDirectory("folder.jpg");
    EXPECT_EQ(zorvik::inspectPhotoPath((dir / "folder.jpg").string()).error(),
              "could not stat regular photo: " + (dir / "folder.jpg").string());

    // A file from after the year 2262 does not fit signed 64-bit nanoseconds,
    // and fails a whole discovery.
    const auto future = dir.write("tree/future.jpg", "f");
    // UTIME_OMIT leaves the access time as it was. 9,223,372,037 seconds are
    // 9,223,372,037,000,000,000 ns, above the signed 64-bit maximum of 9,223,372,036,854,775,807.
    const timespec times[2] = {{0, UTIME_OMIT}, {9'223'372'037, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, future.c_str(), times, 0), 0);
    EXPECT_EQ(zorvik::inspectPhotoPath(future.string()).error(),
              "photo modification time out of range: " + future.string());
    EXPECT_EQ(zorvik::discoverPhotos((dir / "tree").string()).error(),
              "photo modification time out of range: " + future.string());
    // The largest time that fits.
    const timespec last[2] = {{0, UTIME_OMIT}, {9'223'372'036, 854'775'807}};
    ASSERT_EQ(::utimensat(AT_FDCWD, future.c_str(), last, 0), 0);
    auto fits = zorvik::inspectPhotoPath(future.string());
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->mtimeNs, 9'223'372'036'854'775'807LL);
}

// On a real drive one entry must not hide the rest: a root-owned 0700 folder
// (lost+found) walked by another user, a file removed between listing and
// inspection, and names that are not UTF-8 are left out, the folder and the
// names listed with their paths, everything else discovered.
TEST(Discovery, OneBadEntryNeverFailsTheWalk) {
    TempDirectory dir;
    // The child is another user and needs to pass through this folder to reach the card.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path root = dir.makeDirectory("card");
    dir.write("card/DCIM/a.jpg", "a");
    dir.write("card/DCIM/gone.jpg", "g");
    dir.write("card/z.ARW", "z");
    dir.write("card/lost+found/b.jpg", "b");
    dir.write("card/caf\xE9.jpg", "c");
    dir.write("card/bad\xFF/c.jpg", "c");
    // This name has a bad byte too but no photo extension, and the expected reply does not mention
    // it: such files are skipped without a failure.
    dir.write("card/not-a-photo-\xE9.txt", "t");
    ASSERT_EQ(::chmod((root / "lost+found").c_str(), 0700), 0);

    ASSERT_EQ(::chmod((root / "DCIM").c_str(), 0777), 0); // the child may remove gone.jpg

    const std::string reply = zorvik::test::runAsNobody([&] {
        DiscoveryOptions options;
        // The hook runs after the folder was listed and before the file is inspected, which makes
        // the disappearance happen on every run instead of by chance.
        options.beforeInspection = [](const std::string& path) {
            if (path.ends_with("/gone.jpg")) {
                fs::remove(path);
            }
        };
        auto found = zorvik::discoverPhotos(root.string(), options);
        if (!found) {
            return "error: " + found.error();
        }
        // The outcome is put into one string, photos first and then failures, so that the parent
        // can compare all of it at once.
        std::string text;
        for (const auto& path : relativePaths(found->photos, root)) {
            text += "photo " + path + "\n";
        }
        for (const auto& failure : found->failures) {
            text += failure + "\n";
        }
        return text;
    });
    const std::string r = root.string();
    // Bad bytes are spelled out, 0xE9 as "\xE9", which keeps the messages themselves printable.
    // The folder with the bad name is reported once, without its c.jpg, and gone.jpg leaves no
    // trace.
    EXPECT_EQ(reply, "photo DCIM/a.jpg\n"
                     "photo z.ARW\n"
                     "folder left out, permission denied: " +
                         r + "/lost+found\n" + "name is not valid UTF-8: " + r + "/bad\\xFF\n" +
                         "name is not valid UTF-8: " + r + "/caf\\xE9.jpg\n");
    // Confirms that the child really removed the file.
    EXPECT_FALSE(fs::exists(root / "DCIM/gone.jpg"));
}

// The root itself is not a left-out entry: refused, it fails the call with
// its path; a root whose path is not UTF-8 is refused before the walk.
TEST(Discovery, AnUnreadableOrNonUtf8RootFailsWithItsPath) {
    TempDirectory dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path root = dir.makeDirectory("locked");
    dir.write("locked/a.jpg", "a");
    ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
    const std::string error =
        zorvik::test::runAsNobody([&] { return zorvik::discoverPhotos(root.string()).error(); });
    EXPECT_EQ(error, "could not read folder: " + root.string() + ": Permission denied");

    const fs::path latin1 = dir.makeDirectory("caf\xE9");
    // This runs without the child: the name alone is refused, whatever the permissions.
    EXPECT_EQ(zorvik::discoverPhotos(latin1.string()).error(),
              "scan root is not valid UTF-8: " + dir.path().string() + "/caf\\xE9");
    dir.write("caf\xE9/x.jpg", "x");
    EXPECT_EQ(zorvik::inspectPhotoPath((latin1 / "x.jpg").string()).error(),
              "photo path is not valid UTF-8: " + dir.path().string() + "/caf\\xE9/x.jpg");
}

TEST(Discovery, CancellationKeepsWhatWasFoundSorted) {
    TempDirectory dir;
    const fs::path root = dir.makeDirectory("root");
    for (int i = 0; i < 20; ++i) {
        // The names run from 100.jpg down to 81.jpg, so creation order is not the sorted order.
        dir.write("root/" + std::to_string(100 - i) + ".jpg", "j");
    }
    int polls = 0;
    DiscoveryOptions options;
    // The first six polls answer false, one before the walk and one for each of five entries, and
    // the seventh stops it. Which five files were seen depends on the order the folder is listed
    // in, so the test checks their number and sorting, not their names.
    options.cancelled = [&] {
        return ++polls > 6;
    }; // before the walk, then five entries
    auto found = zorvik::discoverPhotos(root.string(), options);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(found->cancelled);
    EXPECT_EQ(found->photos.size(), 5u);
    EXPECT_TRUE(std::is_sorted(found->photos.begin(), found->photos.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));

    options.cancelled = [] {
        return true;
    };
    // The missing root gives no error, because cancellation is asked before the root is looked at.
    found = zorvik::discoverPhotos("/no/such/root", options);
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->cancelled);
    EXPECT_TRUE(found->photos.empty());
}

} // namespace
