// What a run keeps of its proofs (ProvenContents): a second proof of the same
// bytes is answered without reading them, never for a file written since
// (even one whose size and modification time were put back), and never
// across a rename.

#include "VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/ProvenContents.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Platform/FileStatus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {
namespace proven_contents_test {

namespace fs = std::filesystem;
constexpr std::int64_t MiB = 1 << 20;
// Large enough that renameExclusive and copy wait for their status to settle.
constexpr std::int64_t largeFile = 5 * MiB;

// Bytes this thread has read through read calls so far.
std::int64_t bytesRead() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    ADD_FAILURE() << "no rchar in /proc/thread-self/io";
    return 0;
}

// Sets the file's modification time back to `nanoseconds` (its change time
// moves on, as always).
void putBackModified(const fs::path& file, std::int64_t nanoseconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// `bytes` written as `name`, with a change time settled as an older photo's
// is.
void writeSettled(test::TempDirectory& temp, const std::string& name, const std::string& bytes) {
    temp.write(name, bytes);
    ProvenContents::settle(fileStatus((temp / name).string(), false));
}

TEST(ProvenContents, AnUnchangedFileIsReadOnceAndAWrittenOneAgain) {
    test::TempDirectory temp;
    writeSettled(temp, "DSC0001.ARW", test::patternBytes(3 * MiB, 1));
    const auto dir = test::pin(temp.path());
    const SourceVersion version = test::versionOf(temp.path(), "DSC0001.ARW");
    const auto file = VerifiedFileIO::readFile(dir, "DSC0001.ARW", version);
    ProvenContents proven;

    std::int64_t before = bytesRead();
    const FileContentProof first = VerifiedFileIO::proof(file, version, {}, &proven);
    EXPECT_GE(bytesRead() - before, 3 * MiB);
    EXPECT_EQ(first.sha256, test::sha256sum(temp / "DSC0001.ARW"));

    before = bytesRead();
    EXPECT_EQ(VerifiedFileIO::proof(file, version, {}, &proven), first);
    EXPECT_LT(bytesRead() - before, MiB);

    // Asked not to recall, it reads.
    before = bytesRead();
    EXPECT_EQ(VerifiedFileIO::proof(file, version, {}, &proven, false), first);
    EXPECT_GE(bytesRead() - before, 3 * MiB);

    // Other bytes in place, size and modification time put back: the version
    // is the journaled one, only the change time tells.
    {
        const int writer = ::open((temp / "DSC0001.ARW").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::string other = test::patternBytes(4096, 2);
        ASSERT_EQ(::pwrite(writer, other.data(), other.size(), MiB), 4096);
        ::close(writer);
    }
    putBackModified(temp / "DSC0001.ARW", version.modifiedNanoseconds);
    ASSERT_EQ(test::versionOf(temp.path(), "DSC0001.ARW"), version);
    before = bytesRead();
    const FileContentProof again = VerifiedFileIO::proof(file, version, {}, &proven);
    EXPECT_GE(bytesRead() - before, 3 * MiB);
    EXPECT_NE(again.sha256, first.sha256);
    EXPECT_EQ(again.sha256, test::sha256sum(temp / "DSC0001.ARW"));
}

TEST(ProvenContents, ARenameIsFollowedByAFullReadWhoseProofIsKept) {
    test::TempDirectory temp;
    writeSettled(temp, "DSC0002.ARW", test::patternBytes(largeFile, 3));
    temp.makeDirectory("Out");
    const auto dir = test::pin(temp.path());
    const auto out = test::pin(temp / "Out");
    const SourceVersion version = test::versionOf(temp.path(), "DSC0002.ARW");
    ProvenContents proven;
    const FileContentProof expected = VerifiedFileIO::proof(
        VerifiedFileIO::readFile(dir, "DSC0002.ARW", version), version, {}, &proven);

    // The proof before the rename is the one just made; the one after reads.
    std::int64_t before = bytesRead();
    const FileContentProof moved =
        VerifiedFileIO::renameExclusive(dir, "DSC0002.ARW", out, "DSC0002.ARW", expected, &proven);
    const std::int64_t read = bytesRead() - before;
    EXPECT_GE(read, largeFile);
    EXPECT_LT(read, 2 * largeFile);
    EXPECT_EQ(moved.sha256, expected.sha256);

    before = bytesRead();
    EXPECT_EQ(VerifiedFileIO::proof(VerifiedFileIO::readFile(out, "DSC0002.ARW", version), version,
                                    {}, &proven),
              moved);
    EXPECT_LT(bytesRead() - before, MiB);
}

TEST(ProvenContents, ACopyProvesItsStagingFileFromItsOwnPass) {
    test::TempDirectory temp;
    writeSettled(temp, "DSC0003.ARW", test::patternBytes(largeFile, 4));
    ::chmod((temp / "DSC0003.ARW").c_str(), 0640);
    const auto dir = test::pin(temp.path());
    const SourceVersion version = test::versionOf(temp.path(), "DSC0003.ARW");
    const auto source = VerifiedFileIO::readFile(dir, "DSC0003.ARW", version);
    ProvenContents proven;
    const FileContentProof sourceProof = VerifiedFileIO::proof(source, version, {}, &proven);
    const auto staging = VerifiedFileIO::createStaging(dir, ".zorvik-copy.partial");

    // The source read once as it is copied; the staging file not read back.
    std::int64_t before = bytesRead();
    const FileContentProof copied =
        VerifiedFileIO::copy(source, staging, version, sourceProof.sha256, {}, true, &proven);
    const std::int64_t read = bytesRead() - before;
    EXPECT_GE(read, largeFile);
    EXPECT_LT(read, 2 * largeFile);
    EXPECT_EQ(copied.sha256, test::sha256sum(temp / ".zorvik-copy.partial"));
    EXPECT_EQ(copied.version, test::versionOf(temp.path(), ".zorvik-copy.partial"));
    // The source's permission bits came with its times, before the sync.
    EXPECT_EQ(fileStatus((temp / ".zorvik-copy.partial").string(), false).mode & 0777, 0640u);

    // Its commit proves it without reading it before the rename.
    before = bytesRead();
    (void)VerifiedFileIO::renameExclusive(dir, ".zorvik-copy.partial", dir, "DSC0003 copy.ARW",
                                          copied, &proven);
    EXPECT_LT(bytesRead() - before, 2 * largeFile);

    // A source rewritten after its proof, size and modification time put
    // back, is hashed again as it is copied, and refused.
    const std::string original = test::patternBytes(largeFile, 4);
    std::string rewritten = original;
    rewritten[MiB] ^= 1;
    temp.write("DSC0003.ARW", rewritten);
    putBackModified(temp / "DSC0003.ARW", version.modifiedNanoseconds);
    ASSERT_EQ(test::versionOf(temp.path(), "DSC0003.ARW"), version);
    EXPECT_EQ(test::outcome([&] {
                  (void)VerifiedFileIO::copy(
                      source, VerifiedFileIO::createStaging(dir, ".zorvik-r.partial"), version,
                      sourceProof.sha256, {}, true, &proven);
              }),
              "conflict: Source content changed during copy");
    temp.write("DSC0003.ARW", original);
    putBackModified(temp / "DSC0003.ARW", version.modifiedNanoseconds);

    // A staging file written by another hand after the copy is read again.
    const auto second = VerifiedFileIO::createStaging(dir, ".zorvik-second.partial");
    const FileContentProof secondCopy =
        VerifiedFileIO::copy(source, second, version, sourceProof.sha256, {}, true, &proven);
    temp.write(".zorvik-second.partial", test::patternBytes(largeFile, 5));
    putBackModified(temp / ".zorvik-second.partial", secondCopy.version.modifiedNanoseconds);
    EXPECT_EQ(test::outcome([&] {
                  (void)VerifiedFileIO::renameExclusive(dir, ".zorvik-second.partial", dir,
                                                        "DSC0003 second.ARW", secondCopy, &proven);
              }),
              "conflict: Rename source was modified");
}

} // namespace proven_contents_test
} // namespace zorvik
