/*
 * Checks copying a source file into a staging file, taking up a copy that was left half done, and
 * refusing when an input differs from what was recorded. Each test builds a CopyFixture, gets a
 * staging handle by creating a file or recovering one that already holds bytes, and passes it to
 * copy or verifyPrefix with the source's recorded version and digest. Results come back through
 * outcome as one line of text. Tests that need a change in mid-operation make it inside the
 * cancellation callback, which is asked once per 1 MiB chunk, so the call number picks the moment.
 */
#include "VerifiedFileIOTestSupport.h"

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Platform/FileStatus.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace verified_copy_test {

namespace fs = std::filesystem;
using test::outcome;
constexpr std::size_t MiB = 1 << 20;
const std::string stagingName = ".zorvik-op-member.partial";

// A source photo and an output folder, as the engine sees them.
struct CopyFixture {
    // Members are built in the order they are declared below, not as listed here. The photo must
    // exist before its folder is pinned, and the version must be taken before readFile and proof
    // can use it.
    explicit CopyFixture(std::size_t size)
        : contents(test::patternBytes(size, 7)), sourcePath(temp.write("src/photo.nef", contents)),
          sourceDir(test::pin(temp / "src")),
          outputDir(VerifiedFileIO::directory((temp / "out").string(), true, 0755)),
          version(VerifiedFileIO::inspect(sourceDir, "photo.nef").value()),
          source(VerifiedFileIO::readFile(sourceDir, "photo.nef", version)),
          sha256(VerifiedFileIO::proof(source, version).sha256) {}

    // The staging file as an interrupted earlier run left it.
    PinnedOperationFile stagingHolding(std::string_view prefix) {
        // The file is written first because recovery needs the resource ID of the file now on
        // disk. Calling this again in one test gives a handle that matches the rewritten file.
        temp.write("out/" + stagingName, prefix);
        return VerifiedFileIO::recoverStaging(
            outputDir, stagingName, VerifiedFileIO::inspect(outputDir, stagingName)->resourceID);
    }
    fs::path stagingPath() const { return temp / "out" / stagingName; }

    // Declared first so that the folder exists before the members that write into it or pin it,
    // and is destroyed after them.
    test::TempDirectory temp;
    std::string contents;
    fs::path sourcePath;
    PinnedFileDirectory sourceDir;
    PinnedFileDirectory outputDir;
    SourceVersion version;
    PinnedOperationFile source;
    std::string sha256;
};

TEST(VerifiedCopy, FreshCopyIsByteIdenticalAndProven) {
    // The 5 extra bytes force a short last chunk after three full ones.
    CopyFixture f(3 * MiB + 5);
    const auto staging = VerifiedFileIO::createStaging(f.outputDir, stagingName);
    const auto proof = VerifiedFileIO::copy(f.source, staging, f.version, f.sha256);
    EXPECT_EQ(test::readFile(f.stagingPath()), f.contents);
    EXPECT_EQ(proof.sha256, f.sha256);
    EXPECT_EQ(proof.sha256, test::sha256sum(f.stagingPath()));
    EXPECT_EQ(proof.version, VerifiedFileIO::inspect(f.outputDir, stagingName).value());
    // The source is only read.
    EXPECT_EQ(VerifiedFileIO::inspect(f.sourceDir, "photo.nef").value(), f.version);
}

TEST(VerifiedCopy, ResumedCopyComparesThePrefixAndFinishesIdentical) {
    const std::size_t size = 3 * MiB + 100;
    // The lengths cover a single byte, both sides of a chunk boundary and the boundary itself, a
    // stop inside the third chunk, and a copy that lacks only its last byte.
    for (const std::size_t prefix :
         {std::size_t{1}, MiB - 1, MiB, MiB + 1, 2 * MiB + 7, size - 1}) {
        CopyFixture f(size);
        const auto staging = f.stagingHolding(std::string_view(f.contents).substr(0, prefix));
        ASSERT_EQ(
            outcome([&] { VerifiedFileIO::verifyPrefix(staging, f.source, f.version, f.sha256); }),
            "ok")
            << prefix;
        const auto proof = VerifiedFileIO::copy(f.source, staging, f.version, f.sha256);
        EXPECT_EQ(test::readFile(f.stagingPath()), f.contents) << prefix;
        EXPECT_EQ(proof.sha256, test::sha256sum(f.stagingPath())) << prefix;
    }
}

TEST(VerifiedCopy, CompletePrefixIsReadNotWrittenAgain) {
    CopyFixture f(2 * MiB + 9);
    const auto staging = f.stagingHolding(f.contents);
    // A fixed time in the past makes a later write visible. Setting it also moves the change time,
    // so the status to compare with is taken afterwards.
    test::setModified(f.stagingPath(), 1'500'000'000);
    const FileStatus before = fileStatus(f.stagingPath().string(), false);
    const auto proof = VerifiedFileIO::copy(f.source, staging, f.version, f.sha256);
    const FileStatus after = fileStatus(f.stagingPath().string(), false);
    // Any write would have moved the modification and change times.
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after.changed, before.changed);
    EXPECT_EQ(proof.sha256, f.sha256);
}

TEST(VerifiedCopy, ChangedPrefixIsPreservedUntouched) {
    CopyFixture f(2 * MiB);
    std::string prefix = f.contents.substr(0, MiB + 10);
    // One flipped bit at offset MiB + 3 lies in the second chunk, so the first chunk still matches
    // and the comparison has to go on past it.
    prefix[MiB + 3] ^= 0x01;
    const auto staging = f.stagingHolding(prefix);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::copy(f.source, staging, f.version, f.sha256); }),
              "conflict: Owned temporary copy was modified; preserving it");
    // Matching the altered prefix, not the source, shows that the refused copy neither repaired
    // nor extended the file.
    EXPECT_EQ(test::readFile(f.stagingPath()), prefix);
    EXPECT_EQ(
        outcome([&] { VerifiedFileIO::verifyPrefix(staging, f.source, f.version, f.sha256); }),
        "conflict: Interrupted copy prefix changed");
}

TEST(VerifiedCopy, StagingThatCannotBeOursIsRefused) {
    CopyFixture f(1000);
    // The first 1000 bytes equal the source, so only the length of 1001 can give this file away.
    const auto longer = f.stagingHolding(f.contents + "x");
    EXPECT_EQ(outcome([&] { VerifiedFileIO::copy(f.source, longer, f.version, f.sha256); }),
              "conflict: Invalid owned staging file");
    EXPECT_EQ(outcome([&] { VerifiedFileIO::verifyPrefix(longer, f.source, f.version, f.sha256); }),
              "conflict: Partial copy has no verified source");

    // The source itself, reopened for writing, is never a staging file.
    const auto itself = VerifiedFileIO::recoverStaging(f.sourceDir, "photo.nef", f.version);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::copy(f.source, itself, f.version, f.sha256); }),
              "conflict: Invalid owned staging file");
    // The handle was open for writing on the source itself, so this makes sure that the refusal
    // came before a byte was lost.
    EXPECT_EQ(test::readFile(f.sourcePath), f.contents);

    // Written only through a staging file opened for writing.
    const auto readOnly = VerifiedFileIO::readFile(f.sourceDir, "photo.nef", f.version);
    EXPECT_EQ(outcome([&] { VerifiedFileIO::copy(f.source, readOnly, f.version, f.sha256); }),
              "conflict: Source is no longer the authorized file");
    // The recorded size becomes 1001 for a file of 1000 bytes, so the version no longer describes
    // the open source.
    auto stale = f.version;
    stale.byteCount += 1;
    // The longer file already occupies stagingName in this folder, so the new staging file needs a
    // name of its own.
    const auto empty = VerifiedFileIO::createStaging(f.outputDir, "fresh.partial");
    EXPECT_EQ(outcome([&] { VerifiedFileIO::copy(f.source, empty, stale, f.sha256); }),
              "conflict: Source is no longer the authorized file");
}

TEST(VerifiedCopy, SourceChangedDuringTheCopyIsDetected) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"appended",
         [](const fs::path& p) {
             // Growing the file from 3 to 4 MiB leaves the original bytes alone and adds zeros
             // after them.
             fs::resize_file(p, 4 * MiB);
         }},
        // Same size and modification time: only the digest can tell.
        {"rewritten in place",
         [](const fs::path& p) {
             // The offset lies in the third chunk, which is still unread when the second question
             // is asked. A change to bytes already read would not reach the digest.
             test::overwriteKeepingTimes(p, 2 * MiB + 1, "changed");
         }},
    };
    for (const auto& c : cases) {
        CopyFixture f(3 * MiB);
        const auto staging = VerifiedFileIO::createStaging(f.outputDir, stagingName);
        int asked = 0;
        // The callback answers false so that the copy goes on. It serves only as a hook between
        // chunks, and the exact match on 2 applies the change once.
        const auto changeAtSecondChunk = [&] {
            if (++asked == 2) {
                c.change(f.sourcePath);
            }
            return false;
        };
        EXPECT_EQ(outcome([&] {
                      VerifiedFileIO::copy(f.source, staging, f.version, f.sha256,
                                           changeAtSecondChunk);
                  }),
                  "conflict: Source content changed during copy")
            << c.what;
        // What was written stays for the caller to preserve.
        EXPECT_TRUE(fs::exists(f.stagingPath())) << c.what;
    }
}

TEST(VerifiedCopy, StagingChangedBeforeTheFirstWriteIsRefused) {
    CopyFixture f(3 * MiB);
    const auto staging = f.stagingHolding(std::string_view(f.contents).substr(0, MiB));
    int asked = 0;
    // The first chunk lies inside the prefix; the second is the first write.
    const auto touchStaging = [&] {
        if (++asked == 2) {
            // Only the times change and the prefix bytes still match, so the refusal has to come
            // from comparing the file's status, not its content.
            test::setModified(f.stagingPath(), 1'000'000);
        }
        return false;
    };
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::copy(f.source, staging, f.version, f.sha256, touchStaging);
              }),
              "conflict: Staging file changed during prefix verification");
    // The size is still that of the prefix, so nothing was appended before the refusal.
    EXPECT_EQ(fs::file_size(f.stagingPath()), MiB);
}

TEST(VerifiedCopy, PrefixVerificationCatchesEveryChangedInput) {
    CopyFixture f(2 * MiB);
    // One and a half MiB makes two chunks to compare, a full one and a half one.
    const std::string prefix = f.contents.substr(0, MiB + MiB / 2);
    auto staging = f.stagingHolding(prefix);
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::verifyPrefix(staging, f.source, f.version, std::string(64, '0'));
              }),
              "conflict: Partial copy has no verified source");

    // Calls 1-2 hash the source; 3-4 compare the two chunks of the prefix.
    int asked = 0;
    const auto touchStagingLate = [&] {
        // By the fourth question the source is hashed and the first chunk compared. The bytes stay
        // equal, so only a check after the last comparison can notice the new times.
        if (++asked == 4) {
            test::setModified(f.stagingPath(), 1'000'000);
        }
        return false;
    };
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::verifyPrefix(staging, f.source, f.version, f.sha256,
                                               touchStagingLate);
              }),
              "conflict: Recovery inputs changed during verification");

    // The previous hook altered the file's times, so the prefix is written again and a fresh
    // handle recovered. The counter restarts too, since both hooks share it.
    staging = f.stagingHolding(prefix);
    asked = 0;
    const auto truncateStaging = [&] {
        if (++asked == 4) {
            // This leaves 10 bytes of the second chunk where 524288 are expected, so the
            // comparison itself fails before the final check of the inputs.
            fs::resize_file(f.stagingPath(), MiB + 10);
        }
        return false;
    };
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::verifyPrefix(staging, f.source, f.version, f.sha256,
                                               truncateStaging);
              }),
              "conflict: Interrupted copy prefix changed");
}

TEST(VerifiedCopy, CancellationStopsBeforeAnyContentIsRead) {
    CopyFixture f(2 * MiB);
    const auto staging = VerifiedFileIO::createStaging(f.outputDir, stagingName);
    const auto always = [] {
        return true;
    };
    EXPECT_EQ(
        outcome([&] { VerifiedFileIO::copy(f.source, staging, f.version, f.sha256, always); }),
        "cancelled");
    // The staging file was created empty, so a size of zero shows that the cancelled copy wrote
    // nothing.
    EXPECT_EQ(fs::file_size(f.stagingPath()), 0u);
    EXPECT_EQ(outcome([&] {
                  VerifiedFileIO::verifyPrefix(staging, f.source, f.version, f.sha256, always);
              }),
              "cancelled");
}

} // namespace verified_copy_test
} // namespace zorvik
