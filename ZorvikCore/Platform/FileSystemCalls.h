#pragma once

// The Linux forms of the descriptor-relative calls the core's file access is
// built on. Every function blocks on the file system, keeps no state and may be
// called from any thread. Failures of system calls throw SystemCallError whose
// context is the caller's fixed operation text (a default is given), so the
// message reads "<context>: <system text> [<errno>]".

#include "ZorvikCore/Platform/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>

namespace zorvik {

namespace openFlags {
// A directory passed through in the middle of a path: needs only search (x)
// permission, and can be used as the base of *at() calls but not listed,
// read, synced or asked for ioctls.
inline constexpr int searchDirectory = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A directory that is listed, synced or queried: needs read permission.
inline constexpr int readDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
} // namespace openFlags

enum class DirectoryAccess {
    // openFlags::searchDirectory: only for middle components of a walk.
    search,
    // openFlags::readDirectory.
    read,
};

// Opens one directory entry `name` (a single component) below `directory`
// (or AT_FDCWD), never through a symbolic link: a link as `name` fails with
// ENOTDIR (Linux checks O_DIRECTORY before O_NOFOLLOW's ELOOP). EINTR is
// retried.
FileDescriptor openDirectoryAt(int directory, const std::string& name, DirectoryAccess access,
                               std::string_view context = "Open directory");

// The current absolute path of an open descriptor (O_PATH ones included),
// read from /proc/self/fd/<n> into a 4096-byte buffer. Absent when the path
// is unavailable: it is too long (the text filled the buffer and may be
// truncated, or the kernel refused with ENAMETOOLONG), it ends in
// " (deleted)" (a name that really ends so is indistinguishable and counts as
// unavailable too), or the object has no links left. A failed readlink or fstat
// throws. The path is bytes: it may be any byte string the kernel reports,
// including text that is not UTF-8.
std::optional<std::string> descriptorPath(int descriptor,
                                          std::string_view context = "Resolve descriptor path");

// renameat2 with RENAME_NOREPLACE: moves `fromName` below `fromDirectory` to
// `toName` below `toDirectory` only if nothing exists there. An existing
// target of any kind (file, empty folder, link) fails with EEXIST; a file
// system without support fails with EINVAL. There is deliberately no fallback
// to rename(), which would replace the target. Across file systems: EXDEV.
void renameNoReplace(int fromDirectory, const std::string& fromName, int toDirectory,
                     const std::string& toName,
                     std::string_view context = "Rename without replacing");

// Bytes available to an unprivileged user on the volume holding the
// descriptor: f_bavail * f_frsize from fstatvfs. A failed call, or a fragment
// size of 0 (reported with the errno current at that point), throws. Absent
// when the product does not fit in signed 64 bits.
std::optional<std::int64_t> availableBytes(int descriptor,
                                           std::string_view context = "Read volume capacity");

// availableBlocks * fragmentSize, or absent when it does not fit in signed
// 64 bits: the arithmetic of availableBytes.
std::optional<std::int64_t> checkedCapacity(std::uint64_t availableBlocks,
                                            std::uint64_t fragmentSize);

// fsync, retried on EINTR. Directories must be opened O_RDONLY to be synced
// (O_PATH descriptors fail with EBADF).
void syncDescriptor(int descriptor, std::string_view context = "Sync file");

} // namespace zorvik
