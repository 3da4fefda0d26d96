#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

// A file time as the kernel reports it.
struct FileTimestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    // seconds * 1,000,000,000 + nanoseconds, or absent when that does not fit
    // in signed 64 bits.
    std::optional<std::int64_t> totalNanoseconds() const;

    friend bool operator==(const FileTimestamp&, const FileTimestamp&) = default;
};

// The identity and version of one file-system object, read with statx.
struct FileStatus {
    // makedev(major, minor): the 64-bit device number `stat -c %d` prints.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    // st_mode: type and permission bits.
    std::uint32_t mode = 0;
    std::uint32_t linkCount = 0;
    std::uint32_t userID = 0;
    std::uint32_t groupID = 0;
    FileTimestamp modified;
    FileTimestamp changed;
    // Present only when the file system reported a birth time (stx_mask has
    // STATX_BTIME) and it is not 0 (files some tools create report 0).
    std::optional<FileTimestamp> born;
    // The mount the object was reached through, when the kernel reports it.
    std::optional<std::uint64_t> mountID;

    bool isDirectory() const;
    bool isRegularFile() const;
    bool isSymbolicLink() const;

    // "<device>:<inode>", both unsigned decimal: the resource identifier that
    // file versions and pinned directories carry.
    std::string resourceID() const;

    friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// The inode part of a resource identifier: the text after its last colon,
// ignoring empty fields ("2049:77" gives "77"); absent when there is none.
std::optional<std::string> inodeText(std::string_view resourceID);

// All of these block on the file system and throw SystemCallError (with the
// given context) when statx fails. They keep no state; any thread may call
// them.

// The object an open descriptor refers to (O_PATH descriptors included).
FileStatus fileStatus(int descriptor, std::string_view context = "Inspect file");

// The object `name` names relative to directory descriptor `directory` (or
// AT_FDCWD); with followLinks false a symbolic link reports itself.
FileStatus fileStatusAt(int directory, const std::string& name, bool followLinks,
                        std::string_view context = "Inspect file");

// The same for an absolute or relative path.
FileStatus fileStatus(const std::string& path, bool followLinks,
                      std::string_view context = "Inspect file");

} // namespace zorvik
