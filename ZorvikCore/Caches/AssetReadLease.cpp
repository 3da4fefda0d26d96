/*
 * Ties one open descriptor to one discovered version of a photo file. open() and validate() each
 * pin the parent folder afresh through pinParent(), so they notice a moved or replaced path.
 * checkPinned(), the two stat queries and readBytes() use only the descriptor and cannot notice
 * that. readBytes() checks nothing but its offset, so a caller that needs proof of the version has
 * to validate around it.
 */
#include "ZorvikCore/Caches/AssetReadLease.h"

#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace zorvik {

namespace {

const char* const versionChanged = "Image source identity or version changed";

std::string fileName(const AssetReadRequest& request) {
    return std::string(SourcePaths::lastComponent(request.path));
}

PinnedFileDirectory pinParent(const AssetReadRequest& request) {
    const std::string parent = SourcePaths::parent(request.path);
    // A discovered photo's folder is usually named without links: pinned in
    // one call, it names itself. Otherwise its links are resolved first.
    std::optional<PinnedFileDirectory> pinned = VerifiedFileIO::directoryWithoutLinks(parent);
    if (!pinned) {
        // realpath() allocates its result with malloc, hence the release through free.
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            ::realpath(parent.c_str(), nullptr), &std::free);
        if (!resolved) {
            throw ProjectError::missing("Image parent directory is unavailable");
        }
        pinned = VerifiedFileIO::directory(resolved.get(), false, 0755);
    }
    PinnedFileDirectory directory = std::move(*pinned);
    // Inode numbers are unique only within a volume, so another disk mounted at the same path must
    // be ruled out before versions are compared.
    if (VerifiedFileIO::volumeID(directory) != request.volumeID) {
        throw ProjectError::conflict("Image source volume changed");
    }
    return directory;
}

} // namespace

bool permitsDigestMemoization(std::int64_t fileSystemMagic) {
    constexpr std::int64_t ext = 0xEF53; // ext2, ext3 and ext4
    constexpr std::int64_t xfs = 0x58465342;
    constexpr std::int64_t btrfs = 0x9123683E;
    constexpr std::int64_t f2fs = 0xF2F52010;
    // Compared in 64 bits, since 0x9123683E and 0xF2F52010 do not fit a signed 32-bit integer.
    return fileSystemMagic == ext || fileSystemMagic == xfs || fileSystemMagic == btrfs ||
           fileSystemMagic == f2fs;
}

std::unique_ptr<AssetReadLease> AssetReadLease::open(AssetReadRequest request) {
    // Inode numbers are reused after a deletion; the birth time tells a new file on an old inode
    // from the discovered one.
    if (!request.version.createdNanoseconds || !request.version.inode()) {
        throw ProjectError::conflict("Image read requires discovered file identity");
    }
    // The lambda ends the parent's pin as soon as the file is open, and it reads the request
    // before the next statement moves it away.
    PinnedOperationFile file = [&request] {
        const PinnedFileDirectory parent = pinParent(request);
        return VerifiedFileIO::readFile(parent, fileName(request), request.version);
    }();
    std::unique_ptr<AssetReadLease> lease(new AssetReadLease(std::move(request), std::move(file)));
    lease->validate();
    return lease;
}

void AssetReadLease::validate() const {
    // The descriptor shows edits made in place; the entry looked up below shows a file renamed
    // over or removed from the path.
    if (VerifiedFileIO::version(file_) != request_.version) {
        throw ProjectError::conflict(versionChanged);
    }
    const PinnedFileDirectory parent = pinParent(request_);
    const auto entry = VerifiedFileIO::inspect(parent, fileName(request_));
    // A name that no longer exists counts as a change too.
    if (!entry || *entry != request_.version) {
        throw ProjectError::conflict(versionChanged);
    }
}

void AssetReadLease::checkPinned(const char* message) const {
    if (VerifiedFileIO::version(file_) != request_.version) {
        throw ProjectError::conflict(message);
    }
}

FileContentChangeStamp AssetReadLease::contentChangeStamp() const {
    // The change time advances even when a program writes to the file and then sets its
    // modification time back.
    struct stat status {};
    if (::fstat(descriptor(), &status) != 0) {
        throw ProjectError::storage("Stat pinned image change time: " + systemErrorText(errno));
    }
    return FileContentChangeStamp{static_cast<std::int64_t>(status.st_ctim.tv_sec),
                                  static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

bool AssetReadLease::permitsContentDigestMemoization() const {
    struct statfs status {};
    if (::fstatfs(descriptor(), &status) != 0) {
        throw ProjectError::storage("Stat pinned image filesystem: " + systemErrorText(errno));
    }
    return permitsDigestMemoization(static_cast<std::int64_t>(status.f_type));
}

std::size_t AssetReadLease::readBytes(std::int64_t offset, std::span<std::uint8_t> buffer) const {
    const std::int64_t byteCount = request_.version.byteCount;
    // An offset equal to the byte count is valid and reads 0 bytes, so a caller can read up to the
    // end without an error.
    if (offset < 0 || offset > byteCount) {
        throw ProjectError::invalid("Invalid image read offset");
    }
    if (buffer.empty()) {
        return 0;
    }
    // With a byte count of 1000, offset 900 and a 256-byte buffer this gives 100. Bytes appended
    // after discovery are never read.
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(byteCount - offset, static_cast<std::int64_t>(buffer.size())));
    if (count == 0) {
        return 0;
    }
    for (;;) {
        const ssize_t read = ::pread(descriptor(), buffer.data(), count, offset);
        // May be less than count, even 0 when the file was cut short meanwhile; the caller has to
        // check.
        if (read >= 0) {
            return static_cast<std::size_t>(read);
        }
        if (errno != EINTR) {
            throw ProjectError::storage("Read pinned image: " + systemErrorText(errno));
        }
    }
}

} // namespace zorvik
