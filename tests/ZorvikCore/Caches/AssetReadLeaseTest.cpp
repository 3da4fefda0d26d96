/*
 * Tests that a leased source image is read only while it is still the file that was discovered.
 * requestFor describes a real file as it is at that moment; the tests then change the request, the
 * file, its path or the volume below it and use the lease again. outcome turns success or a
 * ProjectError into a text, so that kind and message are compared together. The expectations
 * separate validate and read, which notice a change at the path, from readPinnedObject, which
 * looks at the open file only.
 */
#include "ZorvikCore/Caches/AssetReadLease.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// Stands for a volume that no test file lies on. It is parsed from lower case, while the keys
// below print it in upper case.
const UUID volume = *UUID::parse("6f0c1e52-7d1b-4e9a-9c51-1d2a3b4c5d6e");

// Gives "ok" or "kind: message", and drops what the call returns. Only ProjectError is caught; any
// other exception leaves the helper and fails the test.
template <class F>
std::string outcome(F&& call) {
    try {
        call();
        return "ok";
    } catch (const ProjectError& error) {
        return std::string(kindName(error.kind())) + ": " + error.message();
    }
}

// The file must exist already, since canonical throws otherwise. Volume and version are taken at
// the call, so a request made after a change describes the changed file. The two IDs are random:
// two requests for one file are not equal.
AssetReadRequest requestFor(const fs::path& file) {
    const std::string path = fs::canonical(file).string();
    return AssetReadRequest{ProjectID::random(), MemberID::random(), path,
                            currentVolumeIdentity()->volumeID(path),
                            AssetDiscovery::fileVersion(path)};
}

// All fields are fixed by hand, so the keys can be compared letter by letter.
TEST(AssetReadRequest, KeysTable) {
    const auto request = [](std::string path, std::optional<std::int64_t> birth) {
        return AssetReadRequest{*ProjectID::parse("11111111-2222-4333-8444-555555555555"),
                                *MemberID::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"),
                                std::move(path), volume,
                                SourceVersion{.byteCount = 20,
                                              .modifiedNanoseconds = 5,
                                              .resourceID = "1:42",
                                              .createdNanoseconds = birth}};
    };
    // After the volume and the resource ID "1:42" come birth time, modification time, byte count
    // and type. A.JPG without a birth time thus ends in "unknown:5:20:jpeg". JPG and jpeg give the
    // same type; a name without an extension, or with only a leading dot, leaves it empty.
    const std::string prefix = "asset-v1:6F0C1E52-7D1B-4E9A-9C51-1D2A3B4C5D6E:1:42:";
    struct Case {
        std::string path;
        std::optional<std::int64_t> birth;
        std::string resourceKey;
    };
    const Case cases[] = {
        {"/Volumes/Card/DCIM/A.JPG", std::nullopt, prefix + "unknown:5:20:jpeg"},
        {"/Volumes/Card/DCIM/IMG_0001.jpeg", 7, prefix + "7:5:20:jpeg"},
        {"/Volumes/Card/DCIM/DSC_0001.NEF", 7, prefix + "7:5:20:nef"},
        {"/Volumes/Card/DCIM/README", 7, prefix + "7:5:20:"},
        {"/Volumes/Card/DCIM/.hidden", 7, prefix + "7:5:20:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(request(c.path, c.birth).resourceKey(), c.resourceKey);
    }
    // The cache key also holds project, member and the whole path, and has no type at its end.
    EXPECT_EQ(request("/Volumes/Card/DCIM/A.JPG", std::nullopt).cacheKey(),
              "11111111-2222-4333-8444-555555555555:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee:"
              "6F0C1E52-7D1B-4E9A-9C51-1D2A3B4C5D6E:1:42:unknown:5:20:/Volumes/Card/DCIM/A.JPG");

    // The path names the request, not the file version.
    const auto a = request("/Volumes/Card/DCIM/A.JPG", 7);
    const auto b = request("/Volumes/Card/Moved/A.JPG", 7);
    EXPECT_NE(a, b);
    EXPECT_NE(a.cacheKey(), b.cacheKey());
    EXPECT_EQ(a.resourceKey(), b.resourceKey());
    // Equal requests built separately must hash alike, or a hashed container would not find them
    // again.
    EXPECT_EQ(std::hash<AssetReadRequest>{}(a),
              std::hash<AssetReadRequest>{}(request("/Volumes/Card/DCIM/A.JPG", 7)));
}

// Each refused case changes one field of a request that opens, so the message belongs to that
// field alone.
TEST(AssetReadLease, OpensOnlyADiscoveredFileIdentity) {
    test::TempDirectory temp;
    const AssetReadRequest good = requestFor(temp.write("DCIM/A.JPG", "jpeg bytes"));
    const std::string identity = "conflict: Image read requires discovered file identity";
    struct Case {
        const char* name;
        AssetReadRequest request;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"discovered", good, "ok"});
    // A birth time is required, so the "discovered" case also needs a test folder whose file
    // system reports one.
    AssetReadRequest noBirth = good;
    noBirth.version.createdNanoseconds.reset();
    cases.push_back({"no birth time", noBirth, identity});
    // The resource ID must be two parts around one colon. These have no colon, an empty first
    // part, an empty second part and one part too many.
    for (const char* resourceID : {"42", ":42", "1:", "1:2:3"}) {
        AssetReadRequest odd = good;
        odd.version.resourceID = resourceID;
        cases.push_back({resourceID, odd, identity});
    }
    // The file stays as it is; the request claims one byte more, as if made for another version.
    AssetReadRequest stale = good;
    stale.version.byteCount += 1;
    cases.push_back(
        {"another version", stale, "conflict: Source file identity or version changed"});
    AssetReadRequest otherVolume = good;
    otherVolume.volumeID = volume;
    cases.push_back({"another volume", otherVolume, "conflict: Image source volume changed"});
    // The folder "gone" is never made, and the error names the missing parent, not the file.
    AssetReadRequest noParent = good;
    noParent.path = (temp / "gone/A.JPG").string();
    cases.push_back({"no parent", noParent, "missing: Image parent directory is unavailable"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { AssetReadLease::open(c.request); }), c.expected);
    }
}

// pread leaves the descriptor's position alone, so a body can run again on the same lease. At most
// 64 bytes are read; an error or an empty file gives an empty text.
std::string readAll(int descriptor) {
    std::string text(64, '\0');
    const ssize_t n = ::pread(descriptor, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// The descriptor keeps reading the old bytes after the file was replaced at
// its path; validation notices, a pinned read does not (it only checks the
// open file).
TEST(AssetReadLease, AFileReplacedAfterOpeningFailsValidation) {
    test::TempDirectory temp;
    const fs::path file = temp.write("DCIM/A.JPG", "original");
    const auto lease = AssetReadLease::open(requestFor(file));
    // Both contents are 8 bytes long, so the size does not give the replacement away. The rename
    // puts another file at the path, while the lease's descriptor keeps the first one alive.
    temp.write("DCIM/replacement", "replaced");
    fs::rename(temp / "DCIM/replacement", file);

    const std::string changed = "conflict: Image source identity or version changed";
    EXPECT_EQ(outcome([&] { lease->validate(); }), changed);
    // Shows that read validates before it calls the body: the descriptor is never handed out.
    bool ran = false;
    EXPECT_EQ(outcome([&] { lease->read([&ran](int) { ran = true; }); }), changed);
    EXPECT_FALSE(ran);
    EXPECT_EQ(lease->readPinnedObject(readAll), "original");
}

TEST(AssetReadLease, AFileAppendedToWhileLeasedFailsEveryCheck) {
    test::TempDirectory temp;
    const fs::path file = temp.write("DCIM/A.JPG", "original");
    const auto lease = AssetReadLease::open(requestFor(file));
    EXPECT_EQ(lease->read(readAll), "original");

    // Appended while a body runs: the body's value is dropped.
    const auto appendWhileReading = [&file](int descriptor) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the body reads it.
        std::ofstream(file, std::ios::app) << " and more";
        return readAll(descriptor);
    };
    // The file is unchanged when read starts and grows from 8 to 17 bytes inside the body, so only
    // a check after the body can notice.
    EXPECT_EQ(outcome([&] { lease->read(appendWhileReading); }),
              "conflict: Image source identity or version changed");
    // The open file itself has changed, so the pinned read is refused too, here with the message
    // for a change from before the decode.
    EXPECT_EQ(outcome([&] { lease->readPinnedObject(readAll); }),
              "conflict: Pinned image version changed");

    // A new request takes the grown file as its version, so this lease starts out valid and the
    // change falls inside the decode, which has a message of its own.
    const auto second = AssetReadLease::open(requestFor(file));
    const auto appendWhileDecoding = [&file](int descriptor) {
        std::ofstream(file, std::ios::app) << "!";
        return readAll(descriptor);
    };
    EXPECT_EQ(outcome([&] { second->readPinnedObject(appendWhileDecoding); }),
              "conflict: Pinned image changed during decode");
}

// The volume of the source is remembered between validations; a remount
// keeps it, another volume mounted in its place (even under the same
// folders) is told apart.
TEST(AssetReadLease, AVolumeMountedOverTheSourceIsNoticedAndARemountIsNot) {
    test::TempDirectory scratch;
    const fs::path point = scratch.makeDirectory("card");
    // Declared after the scratch folder and so destroyed before it: the card is unmounted before
    // the folder is removed. On the skip path nothing is mounted, and the failed call is ignored.
    struct Unmount {
        fs::path point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{point};
    // Mounting needs privileges, so the first failure skips the test instead of failing it.
    const auto mountCard = [&point] {
        return ::mount("zorvik-test", point.c_str(), "tmpfs", 0, "size=1m") == 0;
    };
    if (!mountCard()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // Written only after the mount, so that the file lies on the tmpfs and not in the folder below
    // it.
    const fs::path file = point / "DCIM/A.JPG";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "bytes";
    const AssetReadRequest request = requestFor(file);
    const auto lease = AssetReadLease::open(request);
    EXPECT_EQ(outcome([&] { lease->validate(); }), "ok");

    // A remount changes the options of the same mounted file system, here its size from 1 to 2 MB.
    ASSERT_EQ(::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT, "size=2m"), 0)
        << std::strerror(errno);
    EXPECT_EQ(outcome([&] { lease->validate(); }), "ok") << "after a remount";

    // The lease keeps the old volume open; the path now leads to another.
    ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    ASSERT_TRUE(mountCard());
    // Only the folders are made again, not A.JPG. The error still names the volume, so the volume
    // is compared before a missing file is reported.
    fs::create_directories(file.parent_path());
    const std::string changed = "conflict: Image source volume changed";
    EXPECT_EQ(outcome([&] { lease->validate(); }), changed);
    EXPECT_EQ(outcome([&] { (void)AssetReadLease::open(request); }), changed);
}

// The file has 10 bytes. Reading at 6 into 100 bytes gives the last 4, and offset 10, just at the
// end, gives none without an error; 11 and -1 are refused.
TEST(AssetReadLease, ReadBytesTable) {
    test::TempDirectory temp;
    const auto lease = AssetReadLease::open(requestFor(temp.write("A.NEF", "0123456789")));
    struct Case {
        std::int64_t offset;
        std::size_t buffer;
        std::string expected;
    };
    const Case cases[] = {
        {0, 4, "0123"},
        {6, 100, "6789"},
        {10, 4, ""},
        {3, 0, ""},
        {11, 4, "invalid: Invalid image read offset"},
        {-1, 4, "invalid: Invalid image read offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<std::uint8_t> buffer(c.buffer);
        std::string read;
        const std::string result = outcome([&] {
            const std::size_t n = lease->readBytes(c.offset, buffer);
            read.assign(buffer.begin(), buffer.begin() + static_cast<long>(n));
        });
        // One column serves both results: the bytes read on success, else the error's text.
        EXPECT_EQ(result == "ok" ? read : result, c.expected);
    }
}

TEST(AssetReadLease, ChangeStampAndDigestMemoization) {
    test::TempDirectory disk;
    const fs::path file = disk.write("A.JPG", "bytes");
    const auto lease = AssetReadLease::open(requestFor(file));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The stamp is the file's status change time, in seconds and nanoseconds. Nothing may touch
    // the file between opening the lease and the stat above.
    EXPECT_EQ(lease->contentChangeStamp(),
              (FileContentChangeStamp{status.st_ctim.tv_sec, status.st_ctim.tv_nsec}));
    // This machine's test folders are on ext4; /dev/shm is tmpfs.
    EXPECT_TRUE(lease->permitsContentDigestMemoization());
    // Needs a /dev/shm that can be written to.
    test::TempDirectory memory("/dev/shm");
    EXPECT_FALSE(AssetReadLease::open(requestFor(memory.write("B.JPG", "bytes")))
                     ->permitsContentDigestMemoization());

    struct Case {
        std::int64_t magic;
        bool permits;
    };
    // The answer depends on the number alone, so none of these file systems has to be mounted. A
    // failure prints it in decimal: 0xEF53 appears as 61267.
    const Case cases[] = {{0xEF53, true},      {0x58465342, true},  {0x9123683E, true},
                          {0xF2F52010, true},  {0x01021994, false}, {0x6969, false},
                          {0xFF534D42, false}, {0x4d44, false},     {0x65735546, false},
                          {0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(permitsDigestMemoization(c.magic), c.permits) << c.magic;
    }
}

} // namespace
} // namespace zorvik
