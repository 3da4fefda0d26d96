/*
 * Exercises the private folders that hold a file between its proof and its removal. createHolding
 * makes such a folder inside a pinned one, holdForRemoval moves the proven source into it as
 * "held", and removeHeld deletes that file only while it still matches the proof returned by the
 * hold. Trash packets are made in the same way under a visible name and are found again by saved
 * inode and birth time. The tests change the folder or the file between these steps and check that
 * the next step refuses and leaves the file where it was.
 */
#include "VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Platform/FileStatus.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {
namespace holding_test {

namespace fs = std::filesystem;
using test::outcome;

// Both IDs are fixed so that the expected names below can be written out as literals. The parse
// results are dereferenced unchecked, so the texts must stay well formed.
const OperationID operation = *OperationID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const MemberID member = *MemberID::parse("11111111-2222-4333-8444-555555555555");

// The names are spelled out in full instead of being assembled, so that any change of format shows
// up here. Staging and restore staging differ only in their suffix, which lets both exist in one
// folder for the same operation and member.
TEST(OperationNames, AreFixedForTheWholeSystem) {
    EXPECT_EQ(VerifiedFileIO::stagingName(operation, member),
              ".zorvik-0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d-11111111-2222-4333-8444-555555555555"
              ".partial");
    EXPECT_EQ(VerifiedFileIO::restoreStagingName(operation, member),
              ".zorvik-0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d-11111111-2222-4333-8444-555555555555"
              ".restore.partial");
    EXPECT_EQ(VerifiedFileIO::holdingName(operation, member),
              ".zorvik-0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d-11111111-2222-4333-8444-555555555555"
              ".hold");
    EXPECT_EQ(
        VerifiedFileIO::trashPacketName(operation, member),
        "Zorvik Trash 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d-11111111-2222-4333-8444-555555555555");
}

TEST(OperationNames, TrashPacketNamesAreRecognised) {
    const std::string packet = VerifiedFileIO::trashPacketName(operation, member);
    std::string upper = packet;
    // "Zorvik Trash " is 13 characters long, so only the two IDs are turned to upper case and the
    // prefix stays exact.
    for (std::size_t i = 13; i < upper.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    std::string underscore = packet;
    // An ID takes 36 characters, which makes index 49 the hyphen that joins the two.
    underscore[13 + 36] = '_';
    std::string lowerPrefix = packet;
    lowerPrefix[0] = 'z';
    std::string notHex = packet;
    notHex[13] = 'g';
    // A full name has 13 + 36 + 1 + 36 = 86 characters, so the shortened and lengthened rows try
    // 85 and 87. Hex digits are accepted in either case, while the prefix is case sensitive.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {packet, true},
        {upper, true},
        {packet.substr(0, packet.size() - 1), false},
        {packet + "0", false},
        {underscore, false},
        {lowerPrefix, false},
        {notHex, false},
        {packet + ".2", false},
        {VerifiedFileIO::holdingName(operation, member), false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifiedFileIO::isTrashPacketName(c.name), c.accepted) << c.name;
    }
}

TEST(Holding, IsCreatedExclusivelyAndReopenedOnlyAsItself) {
    test::TempDirectory temp;
    const auto dir = test::pin(temp.path());
    const auto holding = VerifiedFileIO::createHolding(dir, operation, member);
    const std::string name = VerifiedFileIO::holdingName(operation, member);
    EXPECT_EQ(holding.name(), name);
    struct stat s {};
    ASSERT_EQ(::stat((temp / name).c_str(), &s), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
    // the mode must be exactly 0700.
    EXPECT_EQ(s.st_mode & 07777, 0700u);

    EXPECT_EQ(outcome([&] { VerifiedFileIO::createHolding(dir, operation, member); }),
              "storage: Create exclusive source holding directory: File exists [17]");
    EXPECT_EQ(
        VerifiedFileIO::recoverHolding(dir, operation, member, holding.resourceID()).resourceID(),
        holding.resourceID());

    ::chmod((temp / name).c_str(), 0750);
    // Identity and owner still match here; access for the group is enough to have the folder
    // refused.
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::recoverHolding(dir, operation, member, holding.resourceID());
              }),
              "conflict: Source holder ownership changed");
    ::chmod((temp / name).c_str(), 0700);
    ::chown((temp / name).c_str(), 65534, 65534);
    // The mode is 0700 again, so the foreign owner alone causes this refusal. Giving a folder away
    // with chown needs root privileges.
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::recoverHolding(dir, operation, member, holding.resourceID());
              }),
              "conflict: Source holder ownership changed");

    // A new folder under the old name (made first, so no inode is reused).
    temp.makeDirectory("replacement");
    ::chmod((temp / "replacement").c_str(), 0700);
    fs::remove(temp / name);
    fs::rename(temp / "replacement", temp / name);
    // The new folder has the right name and mode, so it can be told apart only by its resource ID.
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::recoverHolding(dir, operation, member, holding.resourceID());
              }),
              "conflict: Source holding directory was replaced");

    fs::remove(temp / name);
    temp.makeDirectory("target");
    ::chmod((temp / "target").c_str(), 0700);
    fs::create_directory_symlink(temp / "target", temp / name);
    // The link leads to a folder with mode 0700, but the link itself is not followed: the open
    // fails with error 20 before there is a folder to compare.
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::recoverHolding(dir, operation, member, holding.resourceID());
              }),
              "storage: Open source holding directory: Not a directory [20]");

    // The link left under the holding name does not get in the way, because a packet uses its own
    // name. Like a holding, it is created exclusively, so a second attempt fails.
    const auto packet = VerifiedFileIO::createTrashHolding(dir, operation, member);
    EXPECT_EQ(packet.name(), VerifiedFileIO::trashPacketName(operation, member));
    EXPECT_EQ(outcome([&] { VerifiedFileIO::createTrashHolding(dir, operation, member); }),
              "storage: Create exclusive trash packet: File exists [17]");
}

// A source folder with a photo proven and held, as a move leaves it.
struct HeldFixture {
    HeldFixture()
        : sourcePath(temp.write("photo.nef", test::patternBytes(300'000, 3))),
          dir(test::pin(temp.path())), proof(test::proofOf(temp.path(), "photo.nef")),
          holding(VerifiedFileIO::createHolding(dir, operation, member)),
          heldPath(temp / holding.name() / "held") {}

    // Members are initialised in this order, whatever the order in the constructor's list, and
    // each builds on earlier ones: the photo is written before it is proven, and the holding
    // exists before heldPath asks for its name. Being first, temp is also destroyed last, after
    // the pins into it.
    test::TempDirectory temp;
    fs::path sourcePath;
    PinnedFileDirectory dir;
    FileContentProof proof;
    PinnedSourceHolding holding;
    fs::path heldPath;
};

TEST(Holding, RemovesOnlyAFreshlyProvenHeldFile) {
    HeldFixture f;
    // Holding is a move that keeps the proof: the source name disappears, the same bytes appear as
    // "held", and the returned proof is the one removeHeld needs.
    const auto held = VerifiedFileIO::holdForRemoval(f.dir, "photo.nef", f.holding, f.proof);
    EXPECT_EQ(held, f.proof);
    EXPECT_FALSE(fs::exists(f.sourcePath));
    EXPECT_EQ(test::sha256sum(f.heldPath), f.proof.sha256);

    VerifiedFileIO::removeHeld(f.holding, held);
    EXPECT_FALSE(fs::exists(f.heldPath));
    EXPECT_TRUE(fs::is_directory(f.heldPath.parent_path()));
    // Only the held file goes; its folder stays behind, empty.
    EXPECT_TRUE(fs::is_empty(f.heldPath.parent_path()));
}

TEST(Holding, HoldingNeverReplacesAnEarlierHeldFile) {
    HeldFixture f;
    // Occupies the name that the hold wants to use. The refusal is the same as for an exclusive
    // rename, and both the source and the earlier file remain.
    f.temp.write(f.holding.name() + "/held", "already held");
    EXPECT_EQ(
        outcome([&] { VerifiedFileIO::holdForRemoval(f.dir, "photo.nef", f.holding, f.proof); }),
        "storage: Commit without overwriting: File exists [17]");
    EXPECT_TRUE(fs::exists(f.sourcePath));
    EXPECT_EQ(test::readFile(f.heldPath), "already held");
}

TEST(Holding, RemovalPreservesAFileChangedAfterItsProof) {
    struct Case {
        const char* what;
        std::function<void(const HeldFixture&)> change;
        const char* expected;
    };
    // Each row changes the held file after its proof: first the bytes with the times kept, then
    // the modification time too, and last the file itself, swapped for a copy with equal bytes and
    // times.
    const Case cases[] = {
        {"contents changed, times kept",
         [](const HeldFixture& f) { test::overwriteKeepingTimes(f.heldPath, 1000, "edited"); },
         "conflict: Held source was modified; preserving it"},
        {"modified",
         [](const HeldFixture& f) {
             test::overwriteKeepingTimes(f.heldPath, 0, "x");
             test::setModified(f.heldPath, 1'000'000);
         },
         "conflict: Source file identity or version changed"},
        {"replaced by an equal-looking file",
         [](const HeldFixture& f) {
             // The copy is made while the held file still exists, so the two cannot share an inode
             // number; that difference remains after the rename puts the copy in place.
             const auto other = f.temp / f.holding.name() / "other";
             fs::copy_file(f.heldPath, other);
             struct stat s {};
             ::stat(f.heldPath.c_str(), &s);
             const struct timespec times[2] = {s.st_atim, s.st_mtim};
             ::utimensat(AT_FDCWD, other.c_str(), times, 0);
             fs::rename(other, f.heldPath);
         },
         "conflict: Source file identity or version changed"},
    };
    for (const auto& c : cases) {
        HeldFixture f;
        const auto held = VerifiedFileIO::holdForRemoval(f.dir, "photo.nef", f.holding, f.proof);
        c.change(f);
        EXPECT_EQ(outcome([&] { VerifiedFileIO::removeHeld(f.holding, held); }), c.expected)
            << c.what;
        EXPECT_TRUE(fs::exists(f.heldPath)) << c.what;
    }
}

TEST(Holding, PacketIsFoundByItsIdentityUnderAnyName) {
    test::TempDirectory temp;
    temp.makeDirectory("trash");
    const auto source = test::pin(temp.path());
    const auto trash = test::pin(temp / "trash");
    const auto packet = VerifiedFileIO::createTrashHolding(source, operation, member);
    const std::string id = packet.resourceID();
    // The birth time is needed later to tell the packet from another folder with the same inode
    // number. value() throws where the file system gives no birth time.
    const std::int64_t born = packet.createdNanoseconds().value();
    temp.makeDirectory("trash/unrelated");
    temp.write("trash/file", "x");
    // The packet is moved and gets the suffix ".2", a name that isTrashPacketName refuses, so the
    // search below cannot depend on the name.
    fs::rename(temp / packet.name(), temp / "trash" / (packet.name() + ".2"));

    const auto found = VerifiedFileIO::findHolding(trash, id, born);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name(), packet.name() + ".2");
    EXPECT_EQ(found->resourceID(), id);
    // Only the inode after the last colon is compared, not the device.
    EXPECT_TRUE(VerifiedFileIO::findHolding(trash, "1:" + *inodeText(id), born).has_value());
    // A trailing colon does not hide the inode: "123:" still stands for 123, while a lone ":"
    // holds no number and is refused below.
    EXPECT_TRUE(VerifiedFileIO::findHolding(trash, *inodeText(id) + ":", born).has_value());

    // A birth time off by one nanosecond is a miss and not an error, as is a search in the folder
    // that the packet has left.
    EXPECT_FALSE(VerifiedFileIO::findHolding(trash, id, born + 1).has_value());
    EXPECT_FALSE(VerifiedFileIO::findHolding(source, id, born).has_value());
    // Covers a missing number, letters, a negative value, and twenty nines, which exceed the
    // largest unsigned 64-bit value of about 1.8 times 10 to the 19th.
    for (const char* bad : {"", ":", "2049:abc", "2049:-5", "2049:99999999999999999999"}) {
        EXPECT_EQ(outcome([&] { VerifiedFileIO::findHolding(trash, bad, born); }),
                  "invalid: Invalid saved packet identity")
            << bad;
    }
    // The optional callback is asked whether to stop; answering true ends the search with
    // "cancelled", even though the packet is there to be found.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::findHolding(trash, id, born, [] { return true; }); }),
              "cancelled");

    // An entry of that inode that is not a private folder ends the search.
    ::chmod((temp / "trash" / (packet.name() + ".2")).c_str(), 0755);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::findHolding(trash, id, born); }),
              "conflict: Source holder ownership changed");
}

TEST(Holding, ListingLeavesThePinnedDescriptorAlone) {
    test::TempDirectory temp;
    // With fifty entries, a listing through the pinned descriptor itself would visibly move its
    // read position.
    for (int i = 0; i < 50; ++i) {
        temp.write("entry-" + numberText::integer(i), "x");
    }
    const auto dir = test::pin(temp.path());
    // Another listing of the same pinned folder is part-way through.
    const off_t before = ::lseek(dir.descriptor(), 0, SEEK_CUR);
    EXPECT_FALSE(VerifiedFileIO::findHolding(dir, "1:12345678", 1).has_value());
    EXPECT_EQ(outcome([&] { VerifiedFileIO::requireOnlyMember(dir, "entry-0"); }),
              "conflict: Private trash packet contains an unowned member");
    // Duplicated descriptors share one read position, so a listing on a plain duplicate would also
    // show here and would disturb anyone reading the same pinned folder.
    EXPECT_EQ(::lseek(dir.descriptor(), 0, SEEK_CUR), before);
}

TEST(Holding, PacketMustHoldExactlyItsMember) {
    struct Case {
        std::vector<std::string> entries;
        const char* expected;
    };
    // One extra entry is enough to refuse the packet, even beside the right member. A packet with
    // no entries has its own message.
    const Case cases[] = {
        {{"photo.nef"}, "ok"},
        {{"photo.nef", ".directory"}, "conflict: Private trash packet contains an unowned member"},
        {{"other.nef"}, "conflict: Private trash packet contains an unowned member"},
        {{}, "conflict: Private trash packet is empty or inaccessible"},
    };
    for (const auto& c : cases) {
        test::TempDirectory temp;
        temp.makeDirectory("packet");
        for (const auto& entry : c.entries) {
            temp.write("packet/" + entry, "x");
        }
        EXPECT_EQ(outcome([&] {
                      VerifiedFileIO::requireOnlyMember(test::pin(temp / "packet"), "photo.nef");
                  }),
                  c.expected)
            << c.entries.size();
    }
}

} // namespace holding_test
} // namespace zorvik
