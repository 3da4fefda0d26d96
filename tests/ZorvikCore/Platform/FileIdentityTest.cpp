/*
 * Checks file status reads, descriptor-to-path lookup, renaming without replacing, free space and
 * directory opening against the real Linux kernel instead of fakes. Tests that touch the disk work
 * in a TempDirectory, open descriptors with raw system calls, and compare the library's answer
 * with a second source: the stat tool, statvfs, or another route to the same file. Failures
 * surface as SystemCallError, which the tests inspect by errno and in places by full text.
 */
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "tests/ZorvikCore/Platform/PlatformTestSupport.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zorvik {
namespace {

using test::TempDirectory;

// The fraction is padded to nine digits because integer text drops leading zeros: 1 second and 5
// nanoseconds give "1.000000005", not "1.5". Nanoseconds must stay within 0 to 999999999, since a
// longer text would make the unsigned 9 - size() wrap round.
std::string timeText(const FileTimestamp& t) {
    std::string nanos = numberText::integer(t.nanoseconds);
    return numberText::integer(t.seconds) + "." + std::string(9 - nanos.size(), '0') + nanos;
}

// The line `stat -c '%d:%i %s %.9Y %.9W'` prints, built from our own reading.
std::string statLine(const FileStatus& s) {
    // The result must match the tool's line byte for byte, so resourceID() has to be decimal
    // device, colon, inode. A missing birth time is written as zero because that is what %W prints
    // when it is unknown.
    return s.resourceID() + " " + numberText::integer(s.size) + " " + timeText(s.modified) + " " +
           (s.born ? timeText(*s.born) : "0.000000000");
}

TEST(FileIdentity, StatxAgreesWithTheStatTool) {
    TempDirectory dir;
    const auto file = dir.write("photo.jpg", std::string(12345, 'x'));
    const auto empty = dir.write("empty", "");
    const auto folder = dir.makeDirectory("folder");
    ::symlink("photo.jpg", (dir / "link").c_str());
    struct Case {
        std::string path;
        bool followLinks;
    };
    // The link appears twice because the flag changes which file is described: unfollowed it is
    // the link itself, whose size is the 9 bytes of "photo.jpg"; followed it is the 12345-byte
    // file.
    const Case cases[] = {
        {file.string(), true},
        {empty.string(), true},
        {folder.string(), true},
        {(dir / "link").string(), false},
        {(dir / "link").string(), true},
        // Built into the image: its birth time reads 0 and counts as unknown.
        {"/usr/bin/env", true},
    };
    for (const auto& c : cases) {
        const FileStatus status = fileStatus(c.path, c.followLinks);
        // The tool does not follow links unless given -L, so the option has to mirror followLinks.
        // The line goes through a shell, hence the quoting of the path.
        const std::string expected =
            test::commandOutput(std::string("stat ") + (c.followLinks ? "-L " : "") +
                                "-c '%d:%i %s %.9Y %.9W' " + test::shellQuoted(c.path));
        EXPECT_EQ(statLine(status), expected) << c.path << " follow=" << c.followLinks;
    }
    // What this test stands on: fresh files have birth times, image files not.
    EXPECT_TRUE(fileStatus(file.string(), true).born.has_value());
    EXPECT_FALSE(fileStatus("/usr/bin/env", true).born.has_value());
    EXPECT_TRUE(fileStatus((dir / "link").string(), false).isSymbolicLink());
    EXPECT_TRUE(fileStatus((dir / "link").string(), true).isRegularFile());
    EXPECT_TRUE(fileStatus(folder.string(), true).isDirectory());
}

TEST(FileIdentity, DescriptorAndRelativeReadsAgree) {
    TempDirectory dir;
    dir.write("a", "abc");
    // O_PATH gives a handle on the folder without opening it for reading, which is enough for
    // status calls and as the base of a relative lookup.
    FileDescriptor folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    FileDescriptor file(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder && file);
    // One inode is read by descriptor, by folder plus name, and by full path. All three readings
    // must be equal, or a caller could mistake one file for two when it mixes the calls.
    const auto byDescriptor = fileStatus(file.get());
    EXPECT_EQ(fileStatusAt(folder.get(), "a", false), byDescriptor);
    EXPECT_EQ(fileStatus((dir / "a").string(), false), byDescriptor);
    EXPECT_EQ(fileStatus(folder.get()).resourceID(),
              fileStatus(dir.path().string(), true).resourceID());
    EXPECT_TRUE(byDescriptor.mountID.has_value());
}

TEST(FileIdentity, FailuresCarryContextTextAndNumber) {
    TempDirectory dir;
    try {
        (void)fileStatus((dir / "missing").string(), false, "Inspect source file");
        FAIL() << "a missing file was inspected";
    } catch (const SystemCallError& error) {
        // The message is the caller's context, a colon, the system's text for the error, and the
        // errno in brackets; ENOENT is 2 on Linux.
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_STREQ(error.what(), "Inspect source file: No such file or directory [2]");
    }
}

TEST(FileIdentity, TimestampsAndResourceText) {
    struct Case {
        FileTimestamp time;
        std::optional<std::int64_t> nanoseconds;
    };
    // Nanoseconds count forward even before 1970, so {-1, 999999999} is -1000000000 + 999999999 =
    // -1. The fourth row lands exactly on the largest 64-bit value, 9223372036854775807; one
    // nanosecond more must give no value instead of wrapping. The last row falls below the
    // smallest value.
    const Case cases[] = {
        {{0, 0}, 0},
        {{1, 5}, 1'000'000'005},
        {{-1, 999'999'999}, -1},
        {{9'223'372'036, 854'775'807}, std::numeric_limits<std::int64_t>::max()},
        {{9'223'372'036, 854'775'808}, std::nullopt},
        {{std::numeric_limits<std::int64_t>::max(), 0}, std::nullopt},
        {{-9'223'372'037, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.time.totalNanoseconds(), c.nanoseconds) << c.time.seconds;
    }
    FileStatus s;
    // Both numbers lie above the signed 64-bit range, so printing through a signed type would show
    // up as a minus sign. They differ by one to reveal swapped fields.
    s.device = 18446744073709551615ULL;
    s.inode = 18446744073709551614ULL;
    EXPECT_EQ(s.resourceID(), "18446744073709551615:18446744073709551614");
    // These results fit taking the last non-empty part between colons: a trailing colon changes
    // nothing, text without a colon is returned whole, and text with no such part gives no value.
    EXPECT_EQ(inodeText("2049:77"), "77");
    EXPECT_EQ(inodeText("2049:77:"), "77");
    EXPECT_EQ(inodeText("77"), "77");
    EXPECT_EQ(inodeText("::"), std::nullopt);
    EXPECT_EQ(inodeText(""), std::nullopt);
}

TEST(DescriptorPath, FollowsRenamesAndReportsDeletion) {
    TempDirectory dir;
    dir.write("shoot/a.arw", "raw");
    FileDescriptor folder(::open((dir / "shoot").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    FileDescriptor file(::open((dir / "shoot/a.arw").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder && file);
    EXPECT_EQ(descriptorPath(folder.get()), (dir / "shoot").string());

    // A descriptor stays bound to the inode, not the name it was opened by. The file's path must
    // change too, although only its parent folder is renamed.
    ASSERT_EQ(::rename((dir / "shoot").c_str(), (dir / "renamed").c_str()), 0);
    EXPECT_EQ(descriptorPath(folder.get()), (dir / "renamed").string());
    EXPECT_EQ(descriptorPath(file.get()), (dir / "renamed/a.arw").string());

    // The file has to go first because rmdir refuses a folder that still has entries. Both
    // descriptors remain open, so a deleted target is reported as no path, not as an error.
    ASSERT_EQ(::unlink((dir / "renamed/a.arw").c_str()), 0);
    EXPECT_EQ(descriptorPath(file.get()), std::nullopt);
    ASSERT_EQ(::rmdir((dir / "renamed").c_str()), 0);
    EXPECT_EQ(descriptorPath(folder.get()), std::nullopt);

    // A descriptor that is not open throws, unlike a deleted target. The expected code is ENOENT,
    // not the EBADF that calls on a closed descriptor itself return.
    try {
        (void)descriptorPath(9999, "Resolve pinned directory path");
        FAIL() << "a closed descriptor had a path";
    } catch (const SystemCallError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST(DescriptorPath, NamesAreBytes) {
    TempDirectory dir;
    const std::string name = "caf\xe9\xff.jpg"; // Latin-1, not UTF-8
    const auto path = dir.write(name, "x");
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    // Linux file names may hold any byte except a slash and zero, so the path must come back
    // unconverted; replacing invalid UTF-8 would name a different file.
    EXPECT_EQ(descriptorPath(file.get()), path.string());
}

TEST(DescriptorPath, ATruncatedPathIsUnavailable) {
    // A folder nested deeper than 4096 bytes, reached with openat one level at
    // a time (its full path is longer than any path a call would take).
    TempDirectory dir;
    // Each level adds 201 bytes, a slash and 200 letters, so 22 levels add 4422 and pass 4096.
    const std::string component(200, 'd');
    // chain[n] is the folder n levels down, with chain[0] the temporary directory; the open
    // descriptors are also what makes the cleanup below possible.
    std::vector<FileDescriptor> chain;
    chain.emplace_back(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < 22; ++level) {
        ASSERT_EQ(::mkdirat(chain.back().get(), component.c_str(), 0700), 0);
        chain.emplace_back(
            ::openat(chain.back().get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(chain.back());
    }
    // Nineteen levels add 3819 bytes, which still fits as long as the temporary directory's own
    // path is short. This shows that the missing path below comes from length, not from depth or
    // the way the folders were opened.
    EXPECT_EQ(descriptorPath(chain[19].get())->size(), dir.path().string().size() + 19 * 201);
    EXPECT_EQ(descriptorPath(chain.back().get()), std::nullopt);
    // Removal runs from the deepest folder up, each through its parent's descriptor, because only
    // empty folders can be removed and the full paths are too long to pass. chain[0] is left to
    // TempDirectory.
    for (std::size_t level = chain.size() - 1; level > 0; --level) {
        ASSERT_EQ(::unlinkat(chain[level - 1].get(), component.c_str(), AT_REMOVEDIR), 0);
    }
}

TEST(ExclusiveRename, NeverReplacesAnything) {
    TempDirectory dir;
    FileDescriptor folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    struct Case {
        const char* what;
        void (*make)(const TempDirectory&);
    };
    const Case cases[] = {
        {"a file",
         [](const TempDirectory& d) {
             d.write("target", "keep me");
         }},
        {"an empty folder",
         [](const TempDirectory& d) {
             d.makeDirectory("target");
         }},
        {"a dangling link",
         [](const TempDirectory& d) {
             ::symlink("nowhere", (d / "target").c_str());
         }},
    };
    for (const auto& c : cases) {
        dir.write("source", "new contents");
        c.make(dir);
        // Links are not followed here, since following the dangling one would throw before the
        // rename was tried.
        const auto before = fileStatus((dir / "target").string(), false);
        try {
            renameNoReplace(folder.get(), "source", folder.get(), "target", "Commit staged copy");
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
            ADD_FAILURE() << "replaced " << c.what;
        } catch (const SystemCallError& error) {
            EXPECT_EQ(error.code(), EEXIST) << c.what;
            EXPECT_STREQ(error.what(), "Commit staged copy: File exists [17]");
        }
        // A refused rename must leave both ends alone: the target keeps its whole status and the
        // source its contents.
        EXPECT_EQ(fileStatus((dir / "target").string(), false), before) << c.what;
        EXPECT_EQ(test::readFile(dir / "source"), "new contents") << c.what;
        // Frees the name for the next case. For the link this removes the link itself.
        std::filesystem::remove_all(dir / "target");
    }
    // The last refused round left the source in place and the target name free, so the same call
    // now has to succeed.
    renameNoReplace(folder.get(), "source", folder.get(), "target");
    EXPECT_EQ(test::readFile(dir / "target"), "new contents");
    EXPECT_FALSE(std::filesystem::exists(dir / "source"));
}

TEST(ExclusiveRename, RefusesToCrossFileSystems) {
    TempDirectory disk;
    // /dev/shm is a memory file system, so the test needs the default temporary directory to be on
    // a different one.
    TempDirectory memory("/dev/shm");
    disk.write("a", "x");
    FileDescriptor from(::open(disk.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    FileDescriptor to(::open(memory.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    try {
        // No context is passed, so the message checked below begins with the function's default
        // one.
        renameNoReplace(from.get(), "a", to.get(), "a");
        FAIL() << "renamed across file systems";
    } catch (const SystemCallError& error) {
        EXPECT_EQ(error.code(), EXDEV);
        EXPECT_STREQ(error.what(), "Rename without replacing: Invalid cross-device link [18]");
    }
    EXPECT_TRUE(std::filesystem::exists(disk / "a"));
}

TEST(FreeSpace, MatchesStatvfsAndRefusesOverflow) {
    TempDirectory dir;
    FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto bytes = availableBytes(folder.get());
    struct statvfs s {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &s), 0);
    ASSERT_TRUE(bytes.has_value());
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so root's
    // reserve is left out.
    const auto expected = static_cast<std::int64_t>(s.f_bavail * s.f_frsize);
    // Other tests write meanwhile; allow 256 MiB of drift.
    EXPECT_LT(std::llabs(*bytes - expected), std::int64_t{256} << 20);

    struct Case {
        std::uint64_t blocks;
        std::uint64_t size;
        std::optional<std::int64_t> bytes;
    };
    // 2^51 blocks of 4096 bytes make 2^63, one more than a signed 64-bit value holds; one block
    // fewer gives the maximum minus 4095. In the last row the product would even wrap in unsigned
    // arithmetic, so checking the finished product is not enough.
    const Case cases[] = {
        {0, 4096, 0},
        {1000, 4096, 4096000},
        {std::uint64_t{1} << 51, 4096, std::nullopt},
        {(std::uint64_t{1} << 51) - 1, 4096, std::numeric_limits<std::int64_t>::max() - 4095},
        {std::numeric_limits<std::uint64_t>::max(), 2, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkedCapacity(c.blocks, c.size), c.bytes) << c.blocks << " x " << c.size;
    }
    EXPECT_THROW((void)availableBytes(-1), SystemCallError);
}

TEST(DirectoryOpens, SearchOnlyInTheMiddleReadableAtTheEnd) {
    TempDirectory dir;
    dir.makeDirectory("a/b");
    ::symlink("a", (dir / "link").c_str());
    FileDescriptor root(::open(dir.path().c_str(), openFlags::readDirectory));
    // Each folder is opened relative to the one before, so the walk needs search access in the
    // middle and read access only at the end.
    auto middle = openDirectoryAt(root.get(), "a", DirectoryAccess::search);
    auto last = openDirectoryAt(middle.get(), "b", DirectoryAccess::read);
    // A search-only descriptor cannot be synced; a readable one can.
    EXPECT_THROW(syncDescriptor(middle.get()), SystemCallError);
    EXPECT_NO_THROW(syncDescriptor(last.get()));
    try {
        (void)openDirectoryAt(root.get(), "link", DirectoryAccess::search,
                              "Open directory component link");
        FAIL() << "opened through a symbolic link";
    } catch (const SystemCallError& error) {
        // The link does lead to a folder, but it must be judged as itself, and a link is not a
        // directory.
        EXPECT_EQ(error.code(), ENOTDIR);
    }
}

} // namespace
} // namespace zorvik
