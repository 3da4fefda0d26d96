/*
 * Wraps openat, readlink, renameat2, fstatvfs and fsync so that a failed call becomes an exception
 * and an answer that cannot be used becomes an empty optional. Descriptors passed in stay the
 * caller's; openDirectoryAt alone creates one, and its FileDescriptor result carries the ownership
 * out.
 */
#include "ZorvikCore/Platform/FileSystemCalls.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"

#include <cerrno>
#include <limits>

#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zorvik {

FileDescriptor openDirectoryAt(int directory, const std::string& name, DirectoryAccess access,
                               std::string_view context) {
    const int flags =
        access == DirectoryAccess::search ? openFlags::searchDirectory : openFlags::readDirectory;
    for (;;) {
        const int fd = ::openat(directory, name.c_str(), flags);
        if (fd >= 0) {
            // Wrapped at once, so the new descriptor has an owner before anything else can happen.
            return FileDescriptor(fd);
        }
        if (errno != EINTR) {
            throwSystemCallError(context);
        }
    }
}

std::optional<std::string> descriptorPath(int descriptor, std::string_view context) {
    static constexpr std::size_t bufferSize = 4096;
    const std::string link = "/proc/self/fd/" + numberText::integer(descriptor);
    char buffer[bufferSize];
    const ssize_t n = ::readlink(link.c_str(), buffer, bufferSize);
    if (n < 0) {
        // The kernel refuses to build a path longer than PATH_MAX.
        if (errno == ENAMETOOLONG) {
            return std::nullopt;
        }
        throwSystemCallError(context);
    }
    // readlink does not say whether it truncated: a full buffer may be.
    if (static_cast<std::size_t>(n) >= bufferSize) {
        return std::nullopt;
    }
    // readlink writes no terminating NUL, so the length has to come from its return value.
    std::string path(buffer, static_cast<std::size_t>(n));
    static constexpr std::string_view deleted = " (deleted)";
    // Objects without a place in the directory tree have link texts such as "pipe:[123]", which do
    // not start with a slash and so give no path.
    if (path.empty() || path.front() != '/' ||
        (path.size() >= deleted.size() &&
         path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)) {
        return std::nullopt;
    }
    // The link count is read after the path, so an object whose last link went away between the
    // two calls is still caught here.
    struct stat s {};
    if (::fstat(descriptor, &s) != 0) {
        throwSystemCallError(context);
    }
    if (s.st_nlink == 0) {
        return std::nullopt;
    }
    return path;
}

void renameNoReplace(int fromDirectory, const std::string& fromName, int toDirectory,
                     const std::string& toName, std::string_view context) {
    if (::renameat2(fromDirectory, fromName.c_str(), toDirectory, toName.c_str(),
                    RENAME_NOREPLACE) != 0) {
        throwSystemCallError(context);
    }
}

std::optional<std::int64_t> availableBytes(int descriptor, std::string_view context) {
    struct statvfs s {};
    if (::fstatvfs(descriptor, &s) != 0 || s.f_frsize == 0) {
        throwSystemCallError(context);
    }
    return checkedCapacity(s.f_bavail, s.f_frsize);
}

std::optional<std::int64_t> checkedCapacity(std::uint64_t availableBlocks,
                                            std::uint64_t fragmentSize) {
    std::uint64_t product = 0;
    // The product may fit unsigned 64 bits and still be too large: 2^51 blocks of 4096 bytes make
    // 2^63, one more than the signed maximum, so the result is absent.
    if (__builtin_mul_overflow(availableBlocks, fragmentSize, &product) ||
        product > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(product);
}

void syncDescriptor(int descriptor, std::string_view context) {
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR) {
            throwSystemCallError(context);
        }
    }
}

} // namespace zorvik
