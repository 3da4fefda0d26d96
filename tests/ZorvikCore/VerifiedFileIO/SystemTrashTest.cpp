/*
 * Hands photos packed in private folders to a freedesktop.org trash, then checks where they land,
 * which info file describes them and when an emptied packet may leave again. PackedPhoto builds
 * the packet, and PhotoBeforeTheTrash adds a private home and an already resolved destination, so
 * a test can plant clashing entries in files/ and info/ before it submits. Control runs from
 * destination() to move() and, for undo, to removeEmptied(). Results are read back both from the
 * file system and through the trash-cli tools. Tests that drop privileges or mount a second file
 * system run in a child process and are skipped when it gives no answer.
 */
#include "VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"
#include "ZorvikCore/FileOperations/FreedesktopTrash.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Platform/FakeVolumeIdentity.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {
namespace system_trash_test {

namespace fs = std::filesystem;
using test::outcome;

// Fixed ids give every packet here the same name, which is what lets the mount test work out the
// expected name with trashPacketName() outside the child that made the packet.
const OperationID operation = *OperationID::parse("6f9619ff-8b86-4d01-b42d-00cf4fc964ff");
const MemberID member = *MemberID::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");

// A photo in its own source folder, moved into its private trash packet as
// the engine does before it hands the packet to the Trash.
struct PackedPhoto {
    // The initialisers run in the order the members are declared, not the order written here:
    // source needs the folder, parent needs source, packet needs parent, and packetPath needs the
    // packet's name. Reordering the members would read one before it is built. The folder must
    // already exist.
    explicit PackedPhoto(const fs::path& folder)
        : folderPath(folder), source(SourceLocator::capture(folder.string())),
          parent(VerifiedFileIO::pinnedDirectory(source)),
          packet(VerifiedFileIO::createTrashHolding(parent, operation, member)),
          packetPath((folder / packet.name()).string()) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. The proof on the next line therefore covers all 40,000 bytes; a named stream
        // still open there could leave some of them in its buffer.
        std::ofstream(folder / "photo.nef") << test::patternBytes(40'000, 5);
        const auto proof = test::proofOf(folder, "photo.nef");
        sha256 = proof.sha256;
        // The proof is taken under the folder's name and handed to the rename, which moves the
        // photo into the packet under the same file name. After this the folder holds the packet
        // and no loose photo.
        VerifiedFileIO::renameExclusive(parent, "photo.nef", packet.directory(), "photo.nef",
                                        proof);
    }

    fs::path folderPath;
    SourceReference source;
    PinnedFileDirectory parent;
    PinnedSourceHolding packet;
    std::string packetPath;
    std::string sha256;
};

// A private HOME whose Trash receives a packed photo.
struct PhotoBeforeTheTrash {
    // Declaration order matters here as well. The home has to be in place before
    // access.destination() is asked, or the packet would be sent to the trash of whoever runs the
    // tests; being first, it is also destroyed last, after the folder and the packet.
    test::TemporaryHome home;
    test::TempDirectory folder;
    PackedPhoto photo{folder.path()};
    FreedesktopSystemTrashAccess access;
    // Resolving the destination also creates Trash/files and Trash/info, so a test can put its own
    // entries into both directories before it calls submit().
    SourceReference trash = access.destination(photo.source);
    fs::path root = home.dataHome() / "Trash";
    std::string name = photo.packet.name();

    SourceReference submit() const {
        return access.move(photo.packet, photo.parent, trash, "photo.nef");
    }
};

std::string trashList() {
    return test::commandOutput("trash-list 2>/dev/null");
}

// Matches on the end of the line, so the date format does not matter. The blank put before the
// path makes it match a whole path: for "2024-03-05 07:08:09 /a/b" the path "/a/b" is found, while
// "/b" is not, because a slash and not a blank comes before... the final part is preceded by other
// text.
bool listedWithPath(const std::string& listing, const std::string& path) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // "<date> <time> <original path>"
        if (line.size() > path.size() && line.ends_with(" " + path)) {
            return true;
        }
    }
    return false;
}

TEST(FreedesktopTrash, InfoTextFollowsTheSpecificationFormat) {
    test::ScopedEnvironment environment;
    // The deletion date is written in local time, so the zone is pinned to make the expected text
    // the same on every machine: 1709622489 is 2024-03-05 07:08:09 in UTC. tzset() makes the C
    // library take up the changed variable.
    environment.set("TZ", "UTC");
    ::tzset();
    // Encoding works on bytes, not characters: the two UTF-8 bytes of the accented letter become
    // %C3%A9, and the lone byte 0xff, which is not valid UTF-8, still becomes %FF. The slash stays
    // as it is, and the percent sign itself becomes %25, so decoding gives back the exact path.
    EXPECT_EQ(FreedesktopTrash::trashInfo("/photos/Day 1/caf\xc3\xa9 100%/\xff.nef", 1709622489),
              "[Trash Info]\nPath=/photos/Day%201/caf%C3%A9%20100%25/%FF.nef\n"
              "DeletionDate=2024-03-05T07:08:09\n");
    EXPECT_EQ(FreedesktopTrash::percentEncoded("AZaz09-._~/+?#[]"), "AZaz09-._~/%2B%3F%23%5B%5D");
    environment.unset("TZ");
    ::tzset();
}

TEST(FreedesktopTrash, HomeTrashServesFoldersOnItsMount) {
    test::TemporaryHome home;
    test::TempDirectory folder;
    const auto trash =
        FreedesktopSystemTrashAccess().destination(SourceLocator::capture(folder.path().string()));
    const fs::path root = home.dataHome() / "Trash";
    EXPECT_EQ(trash.lastKnownPath, (root / "files").string());
    for (const auto& made : {root, root / "files", root / "info"}) {
        struct stat s {};
        ASSERT_EQ(::stat(made.c_str(), &s), 0) << made;
        // The mask 07777 takes in the set-id and sticky bits too, so the directories must be
        // exactly 0700, with no access for group or others and no extra bits.
        EXPECT_EQ(s.st_mode & 07777, 0700u) << made;
    }
    // Asked again, the existing trash is used as it is.
    EXPECT_EQ(FreedesktopSystemTrashAccess()
                  .destination(SourceLocator::capture(folder.path().string()))
                  .directoryID,
              trash.directoryID);
}

TEST(FreedesktopTrash, TrashedPacketIsListedAndRestoredByTrashCli) {
    test::TemporaryHome home;
    test::TempDirectory folder;
    PackedPhoto photo(folder.path());
    const FreedesktopSystemTrashAccess access;
    const auto trash = access.destination(photo.source);
    const auto moved = access.move(photo.packet, photo.parent, trash, "photo.nef");

    const fs::path files = home.dataHome() / "Trash/files";
    EXPECT_EQ(moved.lastKnownPath, (files / photo.packet.name()).string());
    // A rename keeps the inode, so the reference returned for the trashed folder must carry the id
    // of the directory pinned before the move. A copy would fail here.
    EXPECT_EQ(moved.directoryID, photo.packet.directory().inodeText());
    EXPECT_FALSE(fs::exists(photo.packetPath));
    const std::string info =
        test::readFile(home.dataHome() / "Trash/info" / (photo.packet.name() + ".trashinfo"));
    EXPECT_TRUE(info.starts_with(
        "[Trash Info]\nPath=" + FreedesktopTrash::percentEncoded(photo.packetPath) +
        "\nDeletionDate="))
        << info;

    // The lookup is given the packet's resource id and creation time, not its name. That is how a
    // packet can still be found after the trash had to store it under another name.
    const auto found =
        VerifiedFileIO::findHolding(VerifiedFileIO::pinnedDirectory(trash),
                                    photo.packet.resourceID(), *photo.packet.createdNanoseconds());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name(), photo.packet.name());

    EXPECT_TRUE(listedWithPath(trashList(), photo.packetPath)) << trashList();
    // trash-restore asks which of the listed items to restore.
    test::commandOutput("echo 0 | trash-restore " + test::shellQuoted(photo.packetPath) +
                        " >/dev/null 2>&1");
    EXPECT_EQ(test::sha256sum(fs::path(photo.packetPath) / "photo.nef"), photo.sha256);
    // The directory handle opened before the move has followed the folder into the trash and back,
    // so it reports the original path again. This shows that the same directory returned, not a
    // new one with equal contents.
    EXPECT_EQ(VerifiedFileIO::path(photo.packet.directory()), photo.packetPath);
    EXPECT_FALSE(listedWithPath(trashList(), photo.packetPath));
}

TEST(FreedesktopTrash, NameClashesTakeTheNextFreeName) {
    const PhotoBeforeTheTrash before;
    // std::tie makes a tuple of references, so these names refer to the members of the fixture
    // itself; nothing is copied, and the packet keeps its open directory.
    const auto& [photo, trash, root, name] =
        std::tie(before.photo, before.trash, before.root, before.name);
    // An item of the same name trashed earlier, with its info file.
    fs::create_directory(root / "files" / name);
    std::ofstream(root / "info" / (name + ".trashinfo"))
        << FreedesktopTrash::trashInfo("/elsewhere/" + name, std::time(nullptr));
    // An item without info file: not ours to touch, but its name is taken.
    fs::create_directory(root / "files" / (name + ".2"));

    // The plain name is taken in both directories and ".2" in files/ alone, so the first name free
    // in both is ".3".
    const auto moved = before.submit();
    EXPECT_EQ(moved.lastKnownPath, (root / "files" / (name + ".3")).string());
    // No info file may be left for ".2": it would describe the packet while the folder of that
    // name belongs to someone else, and restoring the entry would bring back the wrong item.
    EXPECT_FALSE(fs::exists(root / "info" / (name + ".2.trashinfo")));
    EXPECT_TRUE(fs::exists(root / "info" / (name + ".3.trashinfo")));
    // A plain rename() of a directory replaces an empty directory at the target without an error.
    // That both folders still exist and are empty shows that the packet was not moved over either
    // of them.
    EXPECT_TRUE(fs::is_empty(root / "files" / name));
    EXPECT_TRUE(fs::is_empty(root / "files" / (name + ".2")));

    const auto found =
        VerifiedFileIO::findHolding(VerifiedFileIO::pinnedDirectory(trash),
                                    photo.packet.resourceID(), *photo.packet.createdNanoseconds());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name(), name + ".3");
    const std::string listing = trashList();
    EXPECT_TRUE(listedWithPath(listing, photo.packetPath)) << listing;
    EXPECT_TRUE(listedWithPath(listing, "/elsewhere/" + name)) << listing;
}

// A submission killed after it reserved the packet's name in info/ and before
// the rename into files/ leaves that info file behind. The next submission
// of the same packet takes it back and keeps the name; an info file it
// cannot prove to be such a leftover is never touched.
TEST(FreedesktopTrash, InterruptedReservationOfTheSameItemIsTakenBack) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& packetPath)> text;
        bool itemInFiles;
        bool otherOwner;
        bool takenBack;
    };
    // The date is a fixed moment in the past, so a leftover never equals the info file written by
    // the new submission. The later comparison of the two texts relies on this.
    const auto ours = [](const std::string& path) {
        return FreedesktopTrash::trashInfo(path, 1709622489);
    };
    // A leftover is taken back when its text is a beginning of the packet's own info text,
    // whatever the date, its item is absent from files/ and it belongs to this user. Cutting at 20
    // characters keeps "[Trash Info]", the line break, "Path=" and two characters of the path;
    // dropping the last 4 removes the line break and the seconds with their colon. Each refused
    // case breaks one of these conditions.
    const Case cases[] = {
        {"empty, killed before its text", [](const std::string&) { return std::string(); }, false,
         false, true},
        {"its whole text, an earlier date", ours, false, false, true},
        {"a beginning of its text",
         [&](const std::string& path) { return ours(path).substr(0, 20); }, false, false, true},
        {"its text without the date's end",
         [&](const std::string& path) { return ours(path).substr(0, ours(path).size() - 4); },
         false, false, true},
        {"another original path", [&](const std::string& path) { return ours(path + "-other"); },
         false, false, false},
        {"its text and more", [&](const std::string& path) { return ours(path) + "Extra=1\n"; },
         false, false, false},
        {"not text of ours", [](const std::string&) { return std::string("[Desktop Entry]\n"); },
         false, false, false},
        {"its text, the item in files/", ours, true, false, false},
        {"empty, another user's", [](const std::string&) { return std::string(); }, false, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PhotoBeforeTheTrash trashing;
        const auto& [photo, root, name] = std::tie(trashing.photo, trashing.root, trashing.name);
        const fs::path leftover = root / "info" / (name + ".trashinfo");
        const std::string before = c.text(photo.packetPath);
        // Opening the stream creates the file even when the text is empty, which gives the case of
        // a run stopped between reserving the name and writing to it.
        std::ofstream(leftover) << before;
        if (c.itemInFiles) {
            fs::create_directory(root / "files" / name);
        }
        if (c.otherOwner) {
            // Giving a file to another user needs privilege, so this case requires a run as root;
            // otherwise the assertion ends the test here.
            ASSERT_EQ(::chown(leftover.c_str(), 65534, 65534), 0);
        }

        const auto moved = trashing.submit();
        const std::string kept = c.takenBack ? name : name + ".2";
        EXPECT_EQ(moved.lastKnownPath, (root / "files" / kept).string());
        const std::string info = test::readFile(root / "info" / (kept + ".trashinfo"));
        EXPECT_TRUE(info.starts_with(
            "[Trash Info]\nPath=" + FreedesktopTrash::percentEncoded(photo.packetPath) +
            "\nDeletionDate="))
            << info;
        // When the name is taken back the info file has to be written anew, with the current date.
        // An equal text would mean that the old leftover was simply kept.
        EXPECT_NE(info, before);
        if (!c.takenBack) {
            EXPECT_EQ(test::readFile(leftover), before);
        }
        // Beside what the test put there, every info file has its item.
        std::size_t orphans = 0;
        for (const auto& entry : fs::directory_iterator(root / "info")) {
            const std::string entryName = entry.path().filename().string();
            // The suffix ".trashinfo" is 10 characters long, so this leaves the item's name.
            const std::string item = entryName.substr(0, entryName.size() - 10);
            orphans += fs::exists(fs::symlink_status(root / "files" / item)) ? 0 : 1;
        }
        // A leftover that was taken back now has the packet as its item, and one with an item in
        // files/ had its own from the start: 0 orphans. Otherwise the untouched leftover is the
        // single orphan, beside the packet's complete pair under ".2".
        EXPECT_EQ(orphans, c.takenBack || c.itemInFiles ? 0u : 1u);
    }
}

// Once an undo took the photo back out of its packet, the emptied packet
// leaves the Trash: its folder (only the very folder handed over, only
// empty), then its info file (only one describing the packet). A run stopped
// between the two leaves the info file alone, which the next call removes.
// Whatever else has the packet's names stays listed, and nothing that holds
// a file is ever removed.
TEST(FreedesktopTrash, AnEmptiedPacketLeavesTheTrashOnlyWhenItIsExactlyOurs) {
    // folderKept and infoKept are the state expected after removeEmptied(). Whenever the folder
    // stays its info file stays too, since a folder without one would no longer be listed; the
    // reverse, an info file kept alone, is possible.
    struct Case {
        const char* what;
        // Changes the Trash after the photo came out of the packet.
        std::function<void(const fs::path& root, const std::string& name)> change;
        bool folderKept;
        bool infoKept;
        // The name the packet had beside the photo, as the caller gives it.
        bool otherOriginalName = false;
    };
    const auto info = [](const fs::path& root, const std::string& name) {
        return root / "info" / (name + ".trashinfo");
    };
    const Case cases[] = {
        {"emptied, as an undo leaves it", nullptr, false, false},
        {"the user put a file into it",
         [](const fs::path& root, const std::string& name) {
             std::ofstream(root / "files" / name / "notes.txt") << "the user's";
         },
         true, true},
        {"another empty folder took its name",
         [](const fs::path& root, const std::string& name) {
             fs::remove(root / "files" / name);
             fs::create_directory(root / "files" / name);
             // The mode is set explicitly so that it does not depend on the umask. This folder is
             // to be told apart by being a different directory, not by its permissions, which have
             // a case of their own.
             fs::permissions(root / "files" / name, fs::perms::owner_all);
         },
         true, true},
        {"its mode was changed",
         [](const fs::path& root, const std::string& name) {
             fs::permissions(root / "files" / name,
                             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
         },
         true, true},
        {"a symbolic link to an empty folder took its name",
         [](const fs::path& root, const std::string& name) {
             fs::remove(root / "files" / name);
             fs::create_directory(root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", root / "files" / name);
         },
         true, true},
        {"a name the Trash never gives the packet", nullptr, true, true, true},
        {"stopped after its folder went: the info file alone",
         [](const fs::path& root, const std::string& name) { fs::remove(root / "files" / name); },
         false, false},
        {"its folder gone, the info file describes another item",
         [info](const fs::path& root, const std::string& name) {
             fs::remove(root / "files" / name);
             // The file is rewritten in place under the packet's own info name, so the name alone
             // proves nothing; the path inside has to be compared before the file is removed.
             std::ofstream(info(root, name), std::ios::trunc)
                 << FreedesktopTrash::trashInfo("/elsewhere/a folder of the user's", 0);
         },
         false, true},
        {"its folder gone, the info file has a second link",
         [info](const fs::path& root, const std::string& name) {
             fs::remove(root / "files" / name);
             // The text still describes the packet, so the second link is all that keeps the file.
             // The link lies outside info/, where it adds no entry to the listing.
             fs::create_hard_link(info(root, name), root / "second link");
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PhotoBeforeTheTrash trashing;
        const auto& [photo, root, name] = std::tie(trashing.photo, trashing.root, trashing.name);
        const auto moved = trashing.submit();
        // The undo takes the photo back out of its packet.
        fs::rename(root / "files" / name / "photo.nef", trashing.folder.path() / "photo.nef");
        // A case without a change holds an empty function, and calling that would throw.
        if (c.change) {
            c.change(root, name);
        }
        // Read after the change, because the kept file must equal what the case left there, not
        // what the submission wrote.
        const std::string infoBefore =
            fs::exists(info(root, name)) ? test::readFile(info(root, name)) : std::string();
        // The packet's name in the trash is its original name, or that name with a number such as
        // ".2" after a clash. An unrelated original name can give neither, so the folder and its
        // info file must both stay.
        const std::string original = c.otherOriginalName ? "Zorvik Trash other" : name;
        // A second call finds nothing more to do.
        for (int call = 0; call < 2; ++call) {
            trashing.access.removeEmptied(trashing.trash, moved, original);
        }

        const fs::path folder = root / "files" / name;
        // symlink_status looks at the entry itself, so the case with a symbolic link checks that
        // the link is still there, not the folder it points to.
        EXPECT_EQ(fs::exists(fs::symlink_status(folder)), c.folderKept);
        EXPECT_EQ(fs::exists(info(root, name)), c.infoKept);
        if (c.infoKept) {
            EXPECT_EQ(test::readFile(info(root, name)), infoBefore);
        }
        if (fs::exists(folder / "notes.txt")) {
            EXPECT_EQ(test::readFile(folder / "notes.txt"), "the user's");
        }
        // trash-list reads the info files: an info file kept names the
        // packet (or the item it was rewritten to describe) there.
        const bool describesPacket =
            infoBefore.find(FreedesktopTrash::percentEncoded(photo.packetPath)) !=
            std::string::npos;
        // Keeping the info file is not enough for the packet to be listed: in the case where it
        // was rewritten for another item, infoKept is true but the packet's path is gone from the
        // text, so the packet must not appear.
        EXPECT_EQ(listedWithPath(trashList(), photo.packetPath), c.infoKept && describesPacket);
        EXPECT_EQ(test::sha256sum(trashing.folder.path() / "photo.nef"), photo.sha256);
    }
}

TEST(FreedesktopTrash, PacketIsCheckedBeforeTheTrashIsInvolved) {
    test::TemporaryHome home;
    const FreedesktopSystemTrashAccess access;
    const fs::path info = home.dataHome() / "Trash/info";
    {
        test::TempDirectory folder;
        PackedPhoto photo(folder.path());
        const auto trash = access.destination(photo.source);
        std::ofstream(fs::path(photo.packetPath) / ".directory") << "[Desktop Entry]";
        EXPECT_EQ(outcome([&] { access.move(photo.packet, photo.parent, trash, "photo.nef"); }),
                  "conflict: Private trash packet contains an unowned member");
        EXPECT_TRUE(fs::exists(photo.packetPath));
        // destination() has already created info/, so this looks into an existing directory. Its
        // being empty shows that the packet was refused without leaving a reserved name behind.
        EXPECT_TRUE(fs::is_empty(info));
    }
    {
        test::TempDirectory folder;
        PackedPhoto photo(folder.path());
        const auto trash = access.destination(photo.source);
        folder.makeDirectory("elsewhere");
        // The pinned packet follows its folder to the new place and stays usable, with its
        // contents unchanged. What no longer holds is that it lies in the pinned parent, and the
        // move has to notice that.
        fs::rename(photo.packetPath, folder / "elsewhere" / photo.packet.name());
        EXPECT_EQ(outcome([&] { access.move(photo.packet, photo.parent, trash, "photo.nef"); }),
                  "conflict: Trash submission directory changed");
        EXPECT_TRUE(fs::exists(folder / "elsewhere" / photo.packet.name() / "photo.nef"));
        EXPECT_TRUE(fs::is_empty(info));
    }
}

TEST(FreedesktopTrash, TrashOnAnotherVolumeIsRefused) {
    test::TemporaryHome home;
    test::TempDirectory folder;
    const auto trashRoot = home.dataHome() / "Trash";
    fs::create_directories(trashRoot);
    auto volumes = std::make_shared<FakeVolumeIdentity>();
    // The random volume id is assigned to the trash root and not to the photo folder, so the two
    // count as separate volumes without a second disk.
    volumes->assign(trashRoot.string(), UUID::random());
    const ScopedVolumeIdentity installed(volumes);
    EXPECT_EQ(outcome([&] {
                  FreedesktopSystemTrashAccess().destination(
                      SourceLocator::capture(folder.path().string()));
              }),
              "storage: System trash is not writable on the source volume");
}

TEST(FreedesktopTrash, TrashTheUserMayNotWriteIsRefused) {
    test::TemporaryHome home;
    test::TempDirectory folder;
    // The directories are made beforehand, while the test may still write. The refusal then comes
    // from existing directories that cannot be written, not from a failed attempt to create them.
    fs::create_directories(home.dataHome() / "Trash/files");
    fs::create_directories(home.dataHome() / "Trash/info");
    // Everything readable by the other user, nothing writable.
    for (const auto& p :
         {home.home(), home.home() / ".local", home.dataHome(), home.dataHome() / "Trash",
          home.dataHome() / "Trash/files", home.dataHome() / "Trash/info", folder.path()}) {
        ::chmod(p.c_str(), 0755);
    }
    const auto source = SourceLocator::capture(folder.path().string());
    // Privileges are dropped in a child process, so the parent keeps its own for the remaining
    // tests and for removing the temporary directories.
    const auto run = test::inChild(test::dropToNobody, [&] {
        return outcome([&] { FreedesktopSystemTrashAccess().destination(source); });
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "storage: System trash is not writable on the source volume");
}

// A private tmpfs stands for a second disk: items on it go to the trash
// directories at its top, which trash-list finds through the mount table.
TEST(FreedesktopTrash, OtherMountsUseTheirTopDirectoryTrash) {
    test::TemporaryHome home;
    test::TempDirectory mountPoint;
    const fs::path top = mountPoint.path();
    const auto prepare = [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) {
            return "cannot make a private mount namespace (needs CAP_SYS_ADMIN)";
        }
        // A new mount namespace can still share mount events with the one it came from. Making
        // every mount private first keeps the tmpfs from appearing outside the child; the reverse
        // order could let it through.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("zorvik-test", top.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) {
            return "cannot mount a private tmpfs";
        }
        return {};
    };
    const auto body = [&]() -> std::string {
        const FreedesktopSystemTrashAccess access;
        fs::create_directory(top / "photos");
        const auto source = SourceLocator::capture((top / "photos").string());
        // Gives the chosen directory relative to the mount, such as "/.Trash-0/files", or the
        // error text when there is none. The report then does not depend on the random name of the
        // mount point.
        const auto where = [&] {
            std::string path;
            const std::string result =
                outcome([&] { path = access.destination(source).lastKnownPath; });
            return result == "ok" ? path.substr(top.string().size()) : result;
        };
        const auto reset = [&] {
            // The suffix 0 is the user id, as the body runs as root. remove_all deletes a symbolic
            // link without following it, so "shared" needs its own entry in the list.
            for (const char* name : {".Trash", ".Trash-0", "shared"}) {
                fs::remove_all(top / name);
            }
        };
        std::string report;
        report += "none " + where() + "\n";
        reset();
        fs::create_directory(top / ".Trash");
        // The mode is set in a separate step because creating a directory applies the umask. With
        // the sticky bit set the shared .Trash is accepted and gets a folder per user; without it,
        // the user's own .Trash-0 is chosen.
        fs::permissions(top / ".Trash", fs::perms(01777));
        report += "sticky " + where() + "\n";
        reset();
        fs::create_directory(top / ".Trash");
        fs::permissions(top / ".Trash", fs::perms(0777));
        report += "not-sticky " + where() + "\n";
        reset();
        fs::create_directory(top / "shared");
        fs::permissions(top / "shared", fs::perms(01777));
        // The link leads to a directory that has the sticky bit and would be accepted if it were
        // .Trash itself, so being a link is the sole reason to pass it over.
        fs::create_directory_symlink(top / "shared", top / ".Trash");
        report += "link " + where() + "\n";
        reset();
        fs::create_directories(top / ".Trash/0");
        fs::permissions(top / ".Trash", fs::perms(01777));
        ::chown((top / ".Trash/0").c_str(), 65534, 65534);
        report += "foreign-user-folder " + where() + "\n";
        reset();
        // With .Trash absent and .Trash-0 owned by another user there is no further place to fall
        // back to, so this case ends in an error, unlike the foreign folder inside .Trash before
        // it.
        fs::create_directory(top / ".Trash-0");
        ::chown((top / ".Trash-0").c_str(), 65534, 65534);
        report += "foreign-own-trash " + where() + "\n";
        reset();

        // A packet handed to the shared trash, as trash-list sees it.
        fs::create_directory(top / ".Trash");
        fs::permissions(top / ".Trash", fs::perms(01777));
        PackedPhoto photo(top / "photos");
        const auto moved =
            access.move(photo.packet, photo.parent, access.destination(photo.source), "photo.nef");
        report += "moved " + moved.lastKnownPath.substr(top.string().size()) + "\n";
        report += std::string("listed ") +
                  (listedWithPath(trashList(), photo.packetPath) ? "yes" : "no") + "\n";
        return report;
    };
    const auto run = test::inChild(prepare, body);
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    // The packet exists only on the child's private mount, so its name is computed again here from
    // the same two ids.
    const std::string packet = VerifiedFileIO::trashPacketName(operation, member);
    EXPECT_EQ(*run.answer, "none /.Trash-0/files\n"
                           "sticky /.Trash/0/files\n"
                           "not-sticky /.Trash-0/files\n"
                           "link /.Trash-0/files\n"
                           "foreign-user-folder /.Trash-0/files\n"
                           "foreign-own-trash storage: System trash is unavailable on the source "
                           "volume\n"
                           "moved /.Trash/0/files/" +
                               packet +
                               "\n"
                               "listed yes\n");
}

} // namespace system_trash_test
} // namespace zorvik
