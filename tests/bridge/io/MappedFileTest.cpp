/*
 * Exercises mapping a file, writing a whole file and finding the running binary against real
 * files, mostly inside a temporary directory. Failures arrive as text in the result or return
 * value, so the tests compare whole messages, and an empty string from the writer means success.
 * Tests that need files make their own directory, so no state passes between them.
 */
#include "native/core/io/executable_path.h"
#include "native/core/io/mapped_file.h"
#include "native/core/io/write_file.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

using zorvik::FileView;
using zorvik::MappedFile;
using zorvik::test::TempDirectory;

TEST(MappedFile, MapsAFileAndFollowsLinks) {
    TempDirectory dir;
    const auto target = dir.write("owned.bin", "library bytes");
    const auto link = (dir / "link.bin").string();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto mapped = MappedFile::open(link);
    ASSERT_TRUE(mapped.ok()) << mapped.error();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size()),
              "library bytes");

    MappedFile moved = mapped.take();
    EXPECT_EQ(moved.size(), 13u);
    MappedFile other;
    other = std::move(moved);
    // The moved-from object is read on purpose: move assignment must leave it empty, or two owners
    // would hold one mapping.
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(other.view().bytes()[0], 'l');
}

TEST(MappedFile, EmptyFileAndFailures) {
    TempDirectory dir;
    auto empty = MappedFile::open(dir.write("empty.bin", ""));
    ASSERT_TRUE(empty.ok()) << empty.error();
    // mmap refuses a length of zero, so an empty file has to succeed as a null pointer with size
    // 0.
    EXPECT_EQ(empty->data(), nullptr);
    EXPECT_EQ(empty->size(), 0u);

    const auto missing = (dir / "missing.bin").string();
    EXPECT_EQ(MappedFile::open(missing).error(), "open " + missing + ": " + std::strerror(ENOENT));

    // Opening a directory for reading succeeds, so the refusal must come from the file type check.
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(MappedFile::openDescriptor(folder).error(),
              "mapping requires a regular file with a supported size");
    ::close(folder);
    EXPECT_EQ(MappedFile::openDescriptor(-1).error(),
              std::string("stat descriptor: ") + std::strerror(EBADF));
}

TEST(WriteFile, WritesAndReportsFailures) {
    TempDirectory dir;
    const auto path = (dir / "out.bin").string();
    const std::string bytes = "abc";
    EXPECT_EQ(
        zorvik::writeFile(path, FileView{reinterpret_cast<const std::uint8_t*>(bytes.data()), 3}),
        "");
    EXPECT_EQ(zorvik::test::readFile(path), "abc");
    EXPECT_EQ(zorvik::writeFile(path, FileView{nullptr, 0}), "invalid output byte range");
    // 2^63 is one above the largest signed 64-bit value; the length must be refused before the
    // three-byte buffer is read.
    EXPECT_EQ(zorvik::writeFile(path, FileView{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               std::uint64_t{1} << 63}),
              "invalid output byte range");
    EXPECT_EQ(zorvik::writeFile(dir.path().string(),
                                FileView{reinterpret_cast<const std::uint8_t*>(bytes.data()), 3}),
              "could not write " + dir.path().string());
}

TEST(ExecutablePath, NamesTheRunningTestBinary) {
    const std::string path = zorvik::executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

} // namespace
