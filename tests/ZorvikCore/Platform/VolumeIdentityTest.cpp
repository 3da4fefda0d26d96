/*
 * Checks that a volume has one identity however it is reached, and that the identity follows the
 * volume and not the place where it is mounted. The live tests compare an ordinary temporary
 * directory with one on /dev/shm, and some mount a tmpfs of their own or skip. The helpers that
 * build an identity from text or mount fields, and the mountinfo parser, are tested on fixed
 * input. The last test installs a fake that answers for chosen folders and leaves other folders to
 * the real lookup.
 */
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FakeVolumeIdentity.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Platform/MountTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zorvik {
namespace {

using test::TempDirectory;

// Compares the identity alone, so a match counts wherever the volume is mounted.
bool listed(const std::vector<MountedVolume>& volumes, const UUID& id) {
    return std::any_of(volumes.begin(), volumes.end(),
                       [&](const MountedVolume& v) { return v.volumeID == id; });
}

TEST(VolumeIdentity, EqualFromPathsAndDescriptorsAndStable) {
    const SystemVolumeIdentity volumes;
    TempDirectory disk;
    TempDirectory memory("/dev/shm");
    for (const TempDirectory* dir : {&disk, &memory}) {
        const auto file = dir->write("sub/a.jpg", "jpeg");
        const UUID fromPath = volumes.volumeID(dir->path().string());
        // An ioctl on an O_PATH descriptor fails with EBADF, so such a descriptor cannot simply be
        // asked for its volume the way a readable one can. Folder and file are opened both ways,
        // and all four descriptors must agree with the answer for the path.
        FileDescriptor pathOnly(::open(dir->path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        FileDescriptor readable(::open(dir->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        FileDescriptor filePathOnly(::open(file.c_str(), O_PATH | O_CLOEXEC));
        FileDescriptor fileReadable(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(pathOnly && readable && filePathOnly && fileReadable);
        EXPECT_FALSE(fromPath.isNil());
        for (const int fd :
             {pathOnly.get(), readable.get(), filePathOnly.get(), fileReadable.get()}) {
            EXPECT_EQ(volumes.volumeID(fd), fromPath) << dir->path();
        }
        EXPECT_EQ(volumes.volumeID(file.string()), fromPath);
        EXPECT_EQ(volumes.volumeID((*dir / "sub/../sub/a.jpg").string()), fromPath);
        EXPECT_EQ(volumes.volumeID(dir->path().string()), fromPath) << "not stable";
        EXPECT_TRUE(listed(volumes.mountedVolumes(), fromPath)) << dir->path();
    }
    // Without this check, one constant identity for everything would pass the loop above.
    EXPECT_NE(volumes.volumeID(disk.path().string()), volumes.volumeID(memory.path().string()));
}

TEST(VolumeIdentity, KernelAnswerWinsAndAZeroAnswerIsNone) {
    // tmpfs gives a real UUID; this disk's ext4 answers all zeros, which must
    // not become the identity of every such disk.
    const SystemVolumeIdentity volumes;
    TempDirectory disk;
    TempDirectory memory("/dev/shm");
    FileDescriptor shm(::open(memory.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto kernel = SystemVolumeIdentity::kernelVolumeID(shm.get());
    ASSERT_TRUE(kernel.has_value()) << "kernel without FS_IOC_GETFSUUID";
    // The kernel's own UUID must come through unchanged, not hashed or mixed with other mount
    // fields.
    EXPECT_EQ(volumes.volumeID(shm.get()), *kernel);

    FileDescriptor root(::open(disk.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(volumes.volumeID(root.get()).isNil()) << "an all-zero answer became an identity";
}

// A tmpfs mounted for one test, unmounted (lazily, in case a descriptor is
// still open) when the test ends.
class ScratchMount {
public:
    explicit ScratchMount(const std::filesystem::path& point) : point_(point) {}
    // Also runs when mount() failed or was never called. umount2 then just returns an error, which
    // is ignored because there is nothing to undo.
    ~ScratchMount() { ::umount2(point_.c_str(), MNT_DETACH); }
    // A copy would unmount the same point a second time, perhaps while the other object still
    // counts on it.
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // Empty text on success, else why not.
    std::string mount() const {
        // Keeps no record of the call, so a test may unmount the point itself and call this again
        // for a fresh volume, with the one destructor still covering the last mount.
        if (::mount("zorvik-test", point_.c_str(), "tmpfs", 0, "size=1m") != 0) {
            return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        }
        return {};
    }

private:
    std::filesystem::path point_;
};

// The reference answer for the test below. It opens the path anew and asks through a static
// function, so it does not depend on what the object under test remembers. No answer becomes the
// nil UUID.
UUID kernelAnswer(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto id = SystemVolumeIdentity::kernelVolumeID(fd.get());
    return id ? *id : UUID{};
}

// Identities are remembered per mount; the kernel gives a freed mount id to
// the next mount, so a volume mounted where another was must never be taken
// for it, also when a forked child looked at the mount table in between (it
// shares the parent's open mountinfo file and could take its change flag).
TEST(VolumeIdentity, AnotherVolumeMountedInThePlaceIsSeenAndARemountKeepsTheIdentity) {
    const SystemVolumeIdentity volumes;
    TempDirectory scratch;
    const auto point = scratch.makeDirectory("volume");
    const ScratchMount mount(point);
    if (const auto whyNot = mount.mount(); !whyNot.empty()) {
        GTEST_SKIP() << whyNot;
    }
    const UUID first = volumes.volumeID(point.string());
    ASSERT_EQ(first, kernelAnswer(point));
    // The repeated question may be answered from memory and must still give the same identity.
    ASSERT_EQ(volumes.volumeID(point.string()), first);

    // The new size changes the mount's options but not the file system behind it, so noticing a
    // change in the mount table must not lead to a new identity.
    ASSERT_EQ(::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT, "size=2m"), 0)
        << std::strerror(errno);
    EXPECT_EQ(volumes.volumeID(point.string()), first) << "a remount is the same volume";

    struct Step {
        const char* what;
        bool childLooksFirst;
    };
    const Step steps[] = {{"replaced", false}, {"replaced while a child looked", true}};
    UUID before = first;
    // The same volumes object is used in both rounds and still holds the answer for the volume
    // before, which is exactly what it must not return after the swap.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A plain unmount, not a lazy one: it fails with EBUSY while anything inside is open, so
        // it also requires that the earlier lookups left no descriptor in the volume.
        ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
        ASSERT_TRUE(mount.mount().empty());
        const UUID now = kernelAnswer(point);
        // If both volumes had the same UUID, a stale answer would look right and the round would
        // prove nothing.
        ASSERT_NE(now, before);
        if (step.childLooksFirst) {
            // The fork comes after the swap and before the parent's next question, so the child is
            // the first to look at the changed mount table. The parent must then still notice the
            // change by itself.
            const auto seen = test::runForked([&] {
                return std::string(SystemVolumeIdentity().volumeID(point.string()) == now
                                       ? "the new volume"
                                       : "another volume");
            });
            EXPECT_EQ(seen.answer, "the new volume") << "the child's answer";
        }
        EXPECT_EQ(volumes.volumeID(point.string()), now);
        before = now;
    }
}

TEST(VolumeIdentity, MissingPathsAndBadDescriptorsFail) {
    const SystemVolumeIdentity volumes;
    TempDirectory dir;
    // Caught by hand because the error code and the context are both checked, which EXPECT_THROW
    // alone cannot do.
    try {
        (void)volumes.volumeID((dir / "missing").string());
        FAIL() << "a missing path had a volume";
    } catch (const SystemCallError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.context(), "Read volume identity");
    }
    EXPECT_THROW((void)volumes.volumeID(-1), SystemCallError);
}

TEST(VolumeIdentity, DerivedAndTextIdentities) {
    const UUID a = derivedVolumeID("ext4", "0123456789abcdef", "/dev/sda1", "/");
    EXPECT_EQ(a, derivedVolumeID("ext4", "0123456789abcdef", "/dev/sda1", "/"));
    // The version is the upper half of byte 6 and the variant the top two bits of byte 8. A byte 6
    // of 0x8f shifted by 4 gives 8, and a byte 8 anywhere from 0x80 to 0xbf shifted by 6 gives 2.
    EXPECT_EQ(a.bytes[6] >> 4, 8) << "version 8";
    EXPECT_EQ(a.bytes[8] >> 6, 2) << "RFC variant";
    // Each field counts, and field boundaries are not ambiguous.
    EXPECT_NE(a, derivedVolumeID("ext3", "0123456789abcdef", "/dev/sda1", "/"));
    EXPECT_NE(a, derivedVolumeID("ext4", "0123456789abcdee", "/dev/sda1", "/"));
    EXPECT_NE(a, derivedVolumeID("ext4", "0123456789abcdef", "/dev/sdb1", "/"));
    EXPECT_NE(a, derivedVolumeID("ext4", "0123456789abcdef", "/dev/sda1", "/sub"));
    // Both pairs join to "abc", so hashing the fields simply strung together would give them the
    // same identity.
    EXPECT_NE(derivedVolumeID("ab", "c", "", ""), derivedVolumeID("a", "bc", "", ""));

    struct Case {
        const char* type;
        const char* text;
        std::optional<std::string> id; // lowercase text, or "hashed"
    };
    // Text in UUID form becomes the identity itself, whatever its letter case. Other serials are
    // hashed together with the type, so the same serial on exfat is another volume. All zeros and
    // empty text name no volume and give no identity, since otherwise unrelated disks would share
    // one.
    const Case cases[] = {
        {"ext4", "3E6BE9DE-8139-11D1-9106-A43F08D823A6", "3e6be9de-8139-11d1-9106-a43f08d823a6"},
        {"ext4", "3e6be9de-8139-11d1-9106-a43f08d823a6", "3e6be9de-8139-11d1-9106-a43f08d823a6"},
        {"ext4", "00000000-0000-0000-0000-000000000000", std::nullopt},
        {"vfat", "1A2B-3C4D", "hashed"},
        {"ntfs", "01D9E3F0A1B2C3D4", "hashed"},
        {"vfat", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto id = volumeIDFromText(c.type, c.text);
        if (!c.id) {
            EXPECT_FALSE(id.has_value()) << c.text;
        } else if (*c.id == "hashed") {
            ASSERT_TRUE(id.has_value()) << c.text;
            EXPECT_EQ(id->bytes[6] >> 4, 8) << c.text;
            EXPECT_EQ(volumeIDFromText(c.type, c.text), id) << "stable";
            EXPECT_NE(volumeIDFromText("exfat", c.text), id) << "type counts";
        } else {
            ASSERT_TRUE(id.has_value()) << c.text;
            EXPECT_EQ(id->lowercased(), *c.id);
        }
    }
}

TEST(CaseSensitivity, FileSystemTypesAndUnknownVolumes) {
    struct Case {
        std::int64_t magic;
        bool insensitive;
    };
    // False means only that the type is not known to ignore case. The fuse number is shared by
    // whatever is served through FUSE, so it cannot tell how the file system behind it treats
    // names.
    const Case cases[] = {
        {0x4d44, true},      {0x2011BAB0, true}, {0x5346544e, true}, {0x4244, true},
        {0x482b, true},      {0xFF534D42, true}, {0xFE534D42, true}, {0xEF53, false}, // ext4
        {0x01021994, false},                                                          // tmpfs
        {0x9123683E, false},                                                          // btrfs
        {0x65735546, false},                                                          // fuse
    };
    for (const auto& c : cases) {
        EXPECT_EQ(caseInsensitiveFileSystemType(c.magic), c.insensitive) << std::hex << c.magic;
    }
    const SystemVolumeIdentity volumes;
    TempDirectory disk;
    TempDirectory memory("/dev/shm");
    EXPECT_TRUE(volumes.caseSensitive(disk.path().string()));
    EXPECT_TRUE(volumes.caseSensitive(memory.path().string()));
    // Not there yet: asked of the nearest folder that is.
    EXPECT_TRUE(volumes.caseSensitive((disk / "not/yet/there").string()));
    FileDescriptor fd(::open(disk.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(volumes.caseSensitive(fd.get()));
    // A closed descriptor cannot answer, and unknown counts as sensitive.
    EXPECT_TRUE(volumes.caseSensitive(-1));
}

TEST(MountTable, ParsesMountinfoLines) {
    const char* text =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
        "30 25 0:27 / /dev/shm rw,relatime shared:5 master:1 - tmpfs tmpfs rw,size=24682156k\n"
        "41 27 8:17 /photos /media/My\\040Disk rw - vfat /dev/sdb1 rw\n"
        "garbage line\n"
        "42 27 8:17 / /media/back\\134slash rw - vfat /dev/sdb1 rw\n"
        "\n"
        "43 27 0:50 / /mnt/x rw - fuse.sshfs host:/dir\\040a\n";
    const auto table = MountTable::parse(text);
    // Of the seven lines the garbage and the empty one are skipped, which leaves five, so the line
    // after the garbage has index 3. The number of optional fields before the lone dash varies:
    // two for /dev/shm, none for the first line. Escapes are octal: \040 is 32, a space, and \134
    // is 92, a backslash. A line that ends after the source is kept with empty super options.
    ASSERT_EQ(table.entries().size(), 5u);
    const auto& shm = table.entries()[1];
    EXPECT_EQ(shm.id, 30u);
    EXPECT_EQ(shm.parentID, 25u);
    EXPECT_EQ(shm.minor, 27u);
    EXPECT_EQ(shm.fileSystemType, "tmpfs");
    EXPECT_EQ(shm.source, "tmpfs");
    EXPECT_EQ(shm.superOptions, "rw,size=24682156k");
    const auto& bind = table.entries()[2];
    EXPECT_EQ(bind.root, "/photos");
    EXPECT_EQ(bind.mountPoint, "/media/My Disk");
    EXPECT_EQ(table.entries()[3].mountPoint, "/media/back\\slash");
    EXPECT_EQ(table.entries()[4].source, "host:/dir a");
    EXPECT_EQ(table.entries()[4].superOptions, "");

    // A given mount id decides alone. Id 30 is found although device 0 fits no entry, and id 99
    // finds nothing although device 254:0 is listed, so there is no falling back to the device.
    EXPECT_EQ(table.find(30, 0), &table.entries()[1]);
    EXPECT_EQ(table.find(99, makedev(254, 0)), nullptr);
    // Without a mount id the mount on top (listed last) of the device wins.
    EXPECT_EQ(table.find(std::nullopt, makedev(8, 17)), &table.entries()[3]);

    const auto live = MountTable::current();
    EXPECT_TRUE(std::any_of(live.entries().begin(), live.entries().end(),
                            [](const MountEntry& e) { return e.mountPoint == "/"; }));
}

TEST(FakeVolumeIdentity, PlaysOtherVolumesRemountsAndUnpluggedDisks) {
    TempDirectory dir;
    dir.makeDirectory("card/DCIM");
    dir.makeDirectory("elsewhere");
    auto fake = std::make_shared<FakeVolumeIdentity>();
    const UUID card = *UUID::parse("11111111-2222-4333-8444-555555555555");
    const UUID other = *UUID::parse("66666666-7777-4888-8999-aaaaaaaaaaaa");
    const UUID real = SystemVolumeIdentity().volumeID(dir.path().string());
    fake->assign((dir / "card").string(), card, false);
    ScopedVolumeIdentity scoped(fake);
    // Fetched only once the scoped object has put the fake in place.
    const auto volumes = currentVolumeIdentity();

    // Opened once and asked again after the rename and after the new assignment, so the later
    // answers cannot depend on the path it was opened with or on an answer kept from before.
    FileDescriptor dcim(::open((dir / "card/DCIM").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(volumes->volumeID(dcim.get()), card);
    EXPECT_EQ(volumes->volumeID((dir / "card/DCIM").string()), card);
    EXPECT_FALSE(volumes->caseSensitive(dcim.get()));
    EXPECT_FALSE(volumes->caseSensitive((dir / "card/DCIM/new").string()));
    // Folders outside the assigned one still get the real volume's answers.
    EXPECT_EQ(volumes->volumeID((dir / "elsewhere").string()), real);
    EXPECT_TRUE(volumes->caseSensitive((dir / "elsewhere").string()));
    EXPECT_TRUE(listed(volumes->mountedVolumes(), card));

    // The folder keeps its identity when renamed on the same volume.
    std::filesystem::rename(dir / "card/DCIM", dir / "card/100MSDCF");
    // The descriptor now leads to card/100MSDCF, which is still below the assigned folder.
    EXPECT_EQ(volumes->volumeID(dcim.get()), card);
    // Another disk mounted at the same place.
    fake->assign((dir / "card").string(), other);
    // Assigning the same folder again replaces its volume, also for a descriptor that was already
    // open.
    EXPECT_EQ(volumes->volumeID(dcim.get()), other);
    // Unplugged.
    fake->setMounted(other, false);
    EXPECT_FALSE(listed(volumes->mountedVolumes(), other));
    EXPECT_THROW((void)volumes->volumeID((dir / "card/missing").string()), SystemCallError);
}

} // namespace
} // namespace zorvik
