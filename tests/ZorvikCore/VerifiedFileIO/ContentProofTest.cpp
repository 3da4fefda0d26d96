/*
 * Checks that files are read, hashed and staged only while they are still the version recorded
 * earlier. The tests pin a temporary directory, take a version from inspect or from a new staging
 * file, and hand it back to readFile, proof or recoverStaging. In between they change, replace or
 * truncate the file and compare the resulting error text. This order matters, because a version
 * taken after the change would simply match.
 */
#include "VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Platform/FileStatus.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zorvik {
namespace content_proof_test {

namespace fs = std::filesystem;
using test::outcome;
constexpr std::size_t MiB = 1 << 20;

TEST(ContentProof, EveryDigestEqualsSha256sum) {
    test::TempDirectory temp;
    // The sizes cover an empty file, a full 64-byte SHA-256 block and both sides of one MiB. 55
    // bytes is the most that fits a single block, since padding takes one byte and the length
    // eight.
    const std::size_t sizes[] = {0, 1, 55, 64, MiB - 1, MiB, MiB + 1, 3 * MiB + 17};
    const auto dir = test::pin(temp.path());
    for (const std::size_t size : sizes) {
        const std::string name = "file-" + std::to_string(size);
        temp.write(name, test::patternBytes(size, static_cast<std::uint32_t>(size)));
        const auto version = VerifiedFileIO::inspect(dir, name).value();
        EXPECT_EQ(version.byteCount, static_cast<std::int64_t>(size));
        // The expected resource ID is read through the path, separately from the pinned directory
        // that inspect uses.
        EXPECT_EQ(version.resourceID, fileStatus((temp / name).string(), false).resourceID());
        const auto file = VerifiedFileIO::readFile(dir, name, version);
        const auto proof = VerifiedFileIO::proof(file, version);
        EXPECT_EQ(proof.sha256, test::sha256sum(temp / name)) << size;
        EXPECT_EQ(proof.version, version);
        // Reading the whole file must leave the version of the open file unchanged.
        EXPECT_EQ(VerifiedFileIO::version(file), version);
    }
}

TEST(ContentProof, InspectDescribesOnlyRegularFilesAndNeverFollowsLinks) {
    test::TempDirectory temp;
    temp.write("photo.jpg", "jpeg");
    temp.makeDirectory("folder");
    fs::create_symlink(temp / "photo.jpg", temp / "link");
    ::mkfifo((temp / "fifo").c_str(), 0600);
    const auto dir = test::pin(temp.path());
    // An absent name is an ordinary empty result, whereas an entry of the wrong type below is an
    // error.
    EXPECT_FALSE(VerifiedFileIO::inspect(dir, "absent").has_value());
    EXPECT_TRUE(VerifiedFileIO::inspect(dir, "photo.jpg").has_value());
    // The link leads to a regular file, so its refusal shows that the link itself is inspected and
    // not its target.
    for (const char* name : {"folder", "link", "fifo"}) {
        EXPECT_EQ(outcome([&] { VerifiedFileIO::inspect(dir, name); }),
                  "storage: File operation requires a regular file")
            << name;
    }
    // A component must be one plain name inside the pinned directory. Even "photo.jpg/" is
    // refused, although that file exists.
    for (const char* name : {"", ".", "..", "a/b", "photo.jpg/"}) {
        EXPECT_EQ(outcome([&] { VerifiedFileIO::inspect(dir, name); }),
                  "invalid: Invalid file operation component")
            << name;
    }
}

TEST(ContentProof, ReadFileOpensOnlyTheJournaledVersion) {
    test::TempDirectory temp;
    temp.write("photo.nef", "raw bytes");
    fs::create_symlink(temp / "photo.nef", temp / "link");
    ::mkfifo((temp / "fifo").c_str(), 0600);
    const auto dir = test::pin(temp.path());
    const auto journaled = VerifiedFileIO::inspect(dir, "photo.nef").value();
    const std::string changed = "conflict: Source file identity or version changed";

    EXPECT_EQ(outcome([&] { VerifiedFileIO::readFile(dir, "photo.nef", journaled); }), "ok");
    // The link points to the journaled file itself, yet opening fails at the link, before any
    // version is compared.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::readFile(dir, "link", journaled); }),
              "storage: Open source file: Too many levels of symbolic links [40]");
    // A FIFO opens without blocking and is then refused by its type.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::readFile(dir, "fifo", journaled); }),
              "storage: File operation requires a regular file");
    EXPECT_EQ(outcome([&] { VerifiedFileIO::readFile(dir, "absent", journaled); }),
              "storage: Open source file: No such file or directory [2]");

    // Only the modification time changes here; the same file with the same bytes is still refused.
    test::setModified(temp / "photo.nef", 1'000'000);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::readFile(dir, "photo.nef", journaled); }), changed);

    // A copy with equal size and times is another file.
    auto sameLooking = VerifiedFileIO::inspect(dir, "photo.nef").value();
    // The copy is written while the original still exists, so the two cannot share an inode number
    // when the rename puts one in the other's place.
    temp.write("copy", "raw bytes");
    test::setModified(temp / "copy", 1'000'000);
    fs::rename(temp / "copy", temp / "photo.nef");
    const auto replaced = VerifiedFileIO::inspect(dir, "photo.nef").value();
    // These two checks show that size and time cannot tell the files apart, so the conflict below
    // must come from the file's identity.
    EXPECT_EQ(replaced.byteCount, sameLooking.byteCount);
    EXPECT_EQ(replaced.modifiedNanoseconds, sameLooking.modifiedNanoseconds);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::readFile(dir, "photo.nef", sameLooking); }), changed);
}

TEST(ContentProof, ChangesAroundAndDuringHashingAreCaught) {
    test::TempDirectory temp;
    const auto path = temp.write("photo.arw", test::patternBytes(2 * MiB + 3));
    const auto dir = test::pin(temp.path());
    const auto version = VerifiedFileIO::inspect(dir, "photo.arw").value();
    const auto file = VerifiedFileIO::readFile(dir, "photo.arw", version);

    auto stale = version;
    // A single nanosecond of difference is enough, and it is noticed before any hashing starts.
    stale.modifiedNanoseconds -= 1;
    EXPECT_EQ(outcome([&] { VerifiedFileIO::proof(file, stale); }),
              "conflict: File version changed before verification");

    // The predicate runs before every chunk: a convenient moment to change
    // the file while it is being read.
    int asked = 0;
    const auto appendOnce = [&] {
        // The second question comes after the first chunk was read, so the file grows from 2 MiB +
        // 3 to 3 MiB in the middle of the run. Returning false keeps this from being a
        // cancellation.
        if (++asked == 2) {
            fs::resize_file(path, 3 * MiB);
        }
        return false;
    };
    EXPECT_EQ(outcome([&] { VerifiedFileIO::proof(file, version, appendOnce); }),
              "conflict: File changed during verification");

    // The append changed the file, so a new version is needed to get past the check at the start.
    // The open file is still the same one and can be used again.
    const auto grown = VerifiedFileIO::inspect(dir, "photo.arw").value();
    asked = 0;
    const auto truncate = [&] {
        if (++asked == 2) {
            // After the first chunk the file shrinks from 3 MiB to half a MiB, so reading ends
            // before the size that the version promises.
            fs::resize_file(path, MiB / 2);
        }
        return false;
    };
    EXPECT_EQ(outcome([&] { VerifiedFileIO::proof(file, grown, truncate); }),
              "conflict: File ended during verification");
}

TEST(ContentProof, CancellationIsSeenBeforeTheFirstChunk) {
    test::TempDirectory temp;
    temp.write("photo.cr3", test::patternBytes(3 * MiB));
    temp.write("empty", "");
    const auto dir = test::pin(temp.path());
    const auto version = VerifiedFileIO::inspect(dir, "photo.cr3").value();
    const auto file = VerifiedFileIO::readFile(dir, "photo.cr3", version);
    int asked = 0;
    // The predicate says yes the first time it is asked, so a count of one shows that hashing
    // stopped at once.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::proof(file, version, [&] { return ++asked > 0; }); }),
              "cancelled");
    EXPECT_EQ(asked, 1);

    // An empty file is hashed without reading and without asking.
    const auto emptyVersion = VerifiedFileIO::inspect(dir, "empty").value();
    asked = 0;
    const auto proof = VerifiedFileIO::proof(VerifiedFileIO::readFile(dir, "empty", emptyVersion),
                                             emptyVersion, [&] { return ++asked > 0; });
    EXPECT_EQ(asked, 0);
    // This is the SHA-256 of empty input. The predicate would have cancelled on its first call, so
    // getting a digest also shows that it was not asked.
    EXPECT_EQ(proof.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(StagingFile, CreationIsExclusiveAndPrivate) {
    test::TempDirectory temp;
    temp.write("file", "keep");
    temp.makeDirectory("folder");
    fs::create_symlink(temp / "elsewhere", temp / "dangling");
    const auto dir = test::pin(temp.path());
    // The dangling link has no target, but its name is taken. Creation must fail there instead of
    // creating "elsewhere" through the link, which is checked below.
    for (const char* name : {"file", "folder", "dangling"}) {
        EXPECT_EQ(outcome([&] { VerifiedFileIO::createStaging(dir, name); }),
                  "storage: Create exclusive staging file: File exists [17]")
            << name;
    }
    EXPECT_EQ(test::readFile(temp / "file"), "keep");
    EXPECT_FALSE(fs::exists(temp / "elsewhere"));

    const auto staging = VerifiedFileIO::createStaging(dir, ".zorvik-a-b.partial");
    EXPECT_TRUE(staging.writable());
    struct stat s {};
    ASSERT_EQ(::stat((temp / ".zorvik-a-b.partial").c_str(), &s), 0);
    // The mask drops the file type and keeps all permission bits, so a stray set-user-ID or sticky
    // bit would fail the test too.
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    EXPECT_EQ(s.st_size, 0);
}

TEST(StagingFile, RecoveryReopensOnlyTheJournaledFile) {
    test::TempDirectory temp;
    const auto dir = test::pin(temp.path());
    const std::string name = ".zorvik-op-member.partial";
    // The version is recorded while the file is still empty; the write that follows stands for a
    // copy that was interrupted halfway.
    const auto created = VerifiedFileIO::version(VerifiedFileIO::createStaging(dir, name));
    temp.write(name, "half a copy");

    // Recovery takes either a resource ID alone or a whole version. The second form also compares
    // the birth time when one was recorded.
    EXPECT_TRUE(VerifiedFileIO::recoverStaging(dir, name, created.resourceID).writable());
    // Size and modification time may have grown since.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::recoverStaging(dir, name, created); }), "ok");
    auto otherBirth = created;
    *otherBirth.createdNanoseconds += 1;
    EXPECT_EQ(outcome([&] { VerifiedFileIO::recoverStaging(dir, name, otherBirth); }),
              "conflict: Staging creation identity changed");
    auto noBirth = created;
    // Without a recorded birth time the resource ID decides alone, so older or poorer records can
    // still be recovered.
    noBirth.createdNanoseconds.reset();
    EXPECT_EQ(outcome([&] { VerifiedFileIO::recoverStaging(dir, name, noBirth); }), "ok");

    // Made before the old one goes, so it cannot reuse its inode number.
    temp.write("replacement", "someone else's");
    fs::rename(temp / "replacement", temp / name);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::recoverStaging(dir, name, created.resourceID); }),
              "conflict: Staging file was replaced");
    // The new file was also created at another time, yet the message speaks of a replacement, so
    // the resource ID is compared before the birth time.
    EXPECT_EQ(outcome([&] { VerifiedFileIO::recoverStaging(dir, name, created); }),
              "conflict: Staging file was replaced");
    fs::remove(temp / name);
    // A link under the staging name is refused when it is opened, so recovery does not write
    // through it to "target".
    fs::create_symlink(temp / "target", temp / name);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::recoverStaging(dir, name, created.resourceID); }),
              "storage: Open logged staging file: Too many levels of symbolic links [40]");
}

} // namespace content_proof_test
} // namespace zorvik
