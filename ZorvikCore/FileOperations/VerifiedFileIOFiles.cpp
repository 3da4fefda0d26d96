// Single files inside pinned directories: versions, proofs, staging files,
// resumable verified copies and renames that never replace anything.

#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/FileOperations/VerifiedFileIOInternal.h"

#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::VerifiedFileIO {

namespace {

void checkCancelled(const Cancelled& cancelled) {
    if (cancelled && cancelled()) {
        throw CancellationError();
    }
}

int openAt(int directory, const std::string& fileName, int flags, mode_t mode = 0) {
    for (;;) {
        const int descriptor = ::openat(directory, fileName.c_str(), flags, mode);
        if (descriptor >= 0 || errno != EINTR) {
            return descriptor;
        }
    }
}

// Reads exactly `count` bytes at `offset`, however many preads that takes;
// false when the file ends first.
bool readFully(int descriptor, std::uint8_t* buffer, std::size_t count, std::int64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = readAt(descriptor, buffer + done, count - done,
                                     offset + static_cast<std::int64_t>(done));
        if (n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

void writeFully(int descriptor, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(descriptor, bytes + done, count - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw failure("Write operation bytes");
        }
        done += static_cast<std::size_t>(n);
    }
}

FileStatus currentStatus(const PinnedOperationFile& file) {
    try {
        return fileStatus(file.descriptor(), "Inspect pinned file");
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
}

// Files at least this large are worth waiting about a clock tick for, so that
// their proof can be kept (a tick is about the time 4 MiB take to hash).
constexpr std::int64_t settleBytes = 4 * static_cast<std::int64_t>(chunkSize);

std::size_t chunkAt(std::int64_t offset, std::int64_t end) {
    return static_cast<std::size_t>(std::min<std::int64_t>(chunkSize, end - offset));
}

// The source's access and modification times onto the staging file, as
// `cp --preserve=mode,timestamps` does, and its permission bits when they
// let the owner read and write (an interrupted copy reopens the staging file
// read-write). Other bits, or a file system that refuses them, are left to
// the caller, which sets them after the commit. Set here, before the sync,
// they are part of the status the copy's proof is kept for.
void keepAttributes(const PinnedOperationFile& source, const PinnedOperationFile& staging) {
    struct stat status {};
    if (::fstat(source.descriptor(), &status) != 0) {
        throw failure("Keep source times");
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(staging.descriptor(), times) != 0) {
        throw failure("Keep source times");
    }
    const mode_t mode = status.st_mode & 0777;
    if ((mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)) {
        while (::fchmod(staging.descriptor(), mode) != 0 && errno == EINTR) {
        }
    }
}

PinnedOperationFile openStaging(const PinnedFileDirectory& directory, const std::string& fileName) {
    name(fileName);
    const int descriptor =
        openAt(directory.descriptor(), fileName, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        throw failure("Open logged staging file");
    }
    return PinnedOperationFile(FileDescriptor(descriptor), true);
}

} // namespace

std::size_t readAt(int descriptor, std::uint8_t* buffer, std::size_t count, std::int64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(descriptor, buffer, count, static_cast<off_t>(offset));
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throw failure("Read operation bytes");
        }
    }
}

std::optional<SourceVersion> inspect(const PinnedFileDirectory& directory,
                                     const std::string& fileName) {
    name(fileName);
    FileStatus status;
    try {
        status = fileStatusAt(directory.descriptor(), fileName, false, "Inspect operation path");
    } catch (const SystemCallError& error) {
        if (error.code() == ENOENT) {
            return std::nullopt;
        }
        throw ProjectError::storage(error);
    }
    return AssetDiscovery::version(status);
}

SourceVersion version(const PinnedOperationFile& file) {
    return AssetDiscovery::version(currentStatus(file));
}

PinnedOperationFile readFile(const PinnedFileDirectory& directory, const std::string& fileName,
                             const SourceVersion& expected) {
    name(fileName);
    // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
    const int descriptor =
        openAt(directory.descriptor(), fileName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        const int code = errno;
        if (code == ENOENT) {
            // Moved out or deleted since it was found: the stop waits for it.
            throw FileOperationStop(FileOperationStopKind::sourceFileAway,
                                    failure("Open source file", code));
        }
        throw failure("Open source file", code);
    }
    PinnedOperationFile file(FileDescriptor(descriptor), false);
    if (version(file) != expected) {
        throw FileOperationStop(FileOperationStopKind::sourceChanged,
                                ProjectError::conflict("Source file identity or version changed"));
    }
    return file;
}

FileContentProof proof(const PinnedOperationFile& file, const SourceVersion& expected,
                       const Cancelled& cancelled, ProvenContents* proven, bool recall) {
    const std::int64_t tick = ProvenContents::coarseNow();
    const FileStatus before = currentStatus(file);
    if (AssetDiscovery::version(before) != expected) {
        throw ChangedDuringProof("File version changed before verification");
    }
    if (proven != nullptr && recall) {
        if (std::optional<std::string> digest = proven->recall(before)) {
            return FileContentProof{expected, std::move(*digest)};
        }
    }
    SHA256 hash;
    std::vector<std::uint8_t> buffer;
    for (std::int64_t offset = 0; offset < expected.byteCount;) {
        checkCancelled(cancelled);
        if (buffer.empty()) {
            buffer.resize(chunkSize);
        }
        const std::size_t n =
            readAt(file.descriptor(), buffer.data(), chunkAt(offset, expected.byteCount), offset);
        if (n == 0) {
            throw ChangedDuringProof("File ended during verification");
        }
        hash.update(std::span<const std::uint8_t>(buffer.data(), n));
        offset += static_cast<std::int64_t>(n);
    }
    const FileStatus after = currentStatus(file);
    if (AssetDiscovery::version(after) != expected) {
        throw ChangedDuringProof("File changed during verification");
    }
    FileContentProof result{expected, hash.finish().hex()};
    if (proven != nullptr && after == before && ProvenContents::settled(before, tick)) {
        proven->remember(after, result.sha256);
    }
    return result;
}

void verifyPrefix(const PinnedOperationFile& staging, const PinnedOperationFile& source,
                  const SourceVersion& sourceVersion, const std::string& sourceSHA256,
                  const Cancelled& cancelled) {
    const SourceVersion stagingStart = version(staging);
    if (stagingStart.resourceID == sourceVersion.resourceID ||
        stagingStart.byteCount > sourceVersion.byteCount) {
        throw ProjectError::conflict("Partial copy has no verified source");
    }
    if (proof(source, sourceVersion, cancelled).sha256 != sourceSHA256) {
        throw ProjectError::conflict("Partial copy has no verified source");
    }
    std::vector<std::uint8_t> stagingBytes;
    std::vector<std::uint8_t> sourceBytes;
    for (std::int64_t offset = 0; offset < stagingStart.byteCount;) {
        checkCancelled(cancelled);
        if (stagingBytes.empty()) {
            stagingBytes.resize(chunkSize);
            sourceBytes.resize(chunkSize);
        }
        const std::size_t size = chunkAt(offset, stagingStart.byteCount);
        const std::size_t fromStaging =
            readAt(staging.descriptor(), stagingBytes.data(), size, offset);
        const std::size_t fromSource =
            readAt(source.descriptor(), sourceBytes.data(), size, offset);
        if (fromStaging < size || fromSource < size ||
            std::memcmp(stagingBytes.data(), sourceBytes.data(), size) != 0) {
            throw ProjectError::conflict("Interrupted copy prefix changed");
        }
        offset += static_cast<std::int64_t>(size);
    }
    if (version(staging) != stagingStart || version(source) != sourceVersion) {
        throw ProjectError::conflict("Recovery inputs changed during verification");
    }
}

PinnedOperationFile createStaging(const PinnedFileDirectory& directory,
                                  const std::string& fileName) {
    name(fileName);
    // O_EXCL fails on any existing entry of that name, a symbolic link
    // included, so nothing is ever adopted or written through.
    const int descriptor =
        openAt(directory.descriptor(), fileName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw failure("Create exclusive staging file");
    }
    PinnedOperationFile file(FileDescriptor(descriptor), true);
    // The entry must be durable before the journal records it.
    sync(directory.descriptor(), "Sync operation directory");
    return file;
}

PinnedOperationFile recoverStaging(const PinnedFileDirectory& directory,
                                   const std::string& fileName, const std::string& resourceID) {
    PinnedOperationFile file = openStaging(directory, fileName);
    if (version(file).resourceID != resourceID) {
        throw ProjectError::conflict("Staging file was replaced");
    }
    return file;
}

PinnedOperationFile recoverStaging(const PinnedFileDirectory& directory,
                                   const std::string& fileName, const SourceVersion& expected) {
    PinnedOperationFile file = openStaging(directory, fileName);
    const SourceVersion current = version(file);
    if (current.resourceID != expected.resourceID) {
        throw ProjectError::conflict("Staging file was replaced");
    }
    if (expected.createdNanoseconds && current.createdNanoseconds != expected.createdNanoseconds) {
        throw ProjectError::conflict("Staging creation identity changed");
    }
    return file;
}

FileContentProof copy(const PinnedOperationFile& source, const PinnedOperationFile& staging,
                      const SourceVersion& expectedSource, const std::string& expectedSHA256,
                      const Cancelled& cancelled, bool keepSourceAttributes,
                      ProvenContents* proven) {
    if (!staging.writable() || version(source) != expectedSource) {
        throw ProjectError::conflict("Source is no longer the authorized file");
    }
    const SourceVersion stagingStart = version(staging);
    if (stagingStart.resourceID == expectedSource.resourceID ||
        stagingStart.byteCount > expectedSource.byteCount) {
        throw ProjectError::conflict("Invalid owned staging file");
    }
    // What an earlier, interrupted run wrote: compared, never written again.
    const std::int64_t prefix = stagingStart.byteCount;
    // A source this run has proven in its present status is copied without
    // hashing it again: any change to it while it is read moves that status.
    const FileStatus sourceStart = currentStatus(source);
    const std::optional<std::string> known =
        proven != nullptr ? proven->recall(sourceStart) : std::nullopt;
    if (known && *known != expectedSHA256) {
        throw ProjectError::conflict("Source is no longer the authorized file");
    }

    SHA256 hash;
    std::vector<std::uint8_t> sourceBytes;
    std::vector<std::uint8_t> stagingBytes;
    bool stagingRechecked = false;
    for (std::int64_t offset = 0; offset < expectedSource.byteCount;) {
        checkCancelled(cancelled);
        if (sourceBytes.empty()) {
            sourceBytes.resize(chunkSize);
            stagingBytes.resize(chunkSize);
        }
        const std::size_t n = readAt(source.descriptor(), sourceBytes.data(),
                                     chunkAt(offset, expectedSource.byteCount), offset);
        if (n == 0) {
            throw ProjectError::conflict("Source ended during copy");
        }
        if (!known) {
            hash.update(std::span<const std::uint8_t>(sourceBytes.data(), n));
        }

        const std::size_t overlap =
            offset >= prefix ? 0
                             : std::min<std::size_t>(n, static_cast<std::size_t>(prefix - offset));
        if (overlap > 0 &&
            (!readFully(staging.descriptor(), stagingBytes.data(), overlap, offset) ||
             std::memcmp(stagingBytes.data(), sourceBytes.data(), overlap) != 0)) {
            throw ProjectError::conflict("Owned temporary copy was modified; preserving it");
        }
        if (overlap < n) {
            // Another party may have written the staging file while its prefix
            // was compared; nothing is appended to a file that changed.
            if (!stagingRechecked) {
                if (version(staging) != stagingStart) {
                    throw ProjectError::conflict("Staging file changed during prefix verification");
                }
                stagingRechecked = true;
            }
            writeFully(staging.descriptor(), sourceBytes.data() + overlap, n - overlap,
                       offset + static_cast<std::int64_t>(overlap));
            // The disk starts on these bytes while the next chunk is read
            // and hashed, instead of all of them waiting for the sync at the
            // end, which still makes them durable. Only a hint: its failure
            // changes nothing.
            (void)::sync_file_range(staging.descriptor(),
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(overlap)),
                                    static_cast<off_t>(n - overlap), SYNC_FILE_RANGE_WRITE);
        }
        offset += static_cast<std::int64_t>(n);
    }
    if (known ? currentStatus(source) != sourceStart
              : (version(source) != expectedSource || hash.finish().hex() != expectedSHA256)) {
        throw FileOperationStop(FileOperationStopKind::sourceChanged,
                                ProjectError::conflict("Source content changed during copy"));
    }
    if (keepSourceAttributes) {
        keepAttributes(source, staging);
    }
    sync(staging.descriptor(), "Sync staging contents");
    if (proven == nullptr) {
        const SourceVersion copied = version(staging);
        if (copied.byteCount != expectedSource.byteCount) {
            throw ProjectError::conflict("Copied byte count changed");
        }
        FileContentProof result = proof(staging, copied, cancelled);
        if (result.sha256 != expectedSHA256) {
            throw ProjectError::conflict("Copied content verification failed");
        }
        return result;
    }
    // Every byte of the staging file was either written from the source
    // bytes proven to have the expected digest (hashed here, or known) or
    // compared with them: its digest is the source's.
    FileStatus copied = currentStatus(staging);
    if (expectedSource.byteCount >= settleBytes) {
        ProvenContents::settle(copied);
    }
    const std::int64_t tick = ProvenContents::coarseNow();
    copied = currentStatus(staging);
    const SourceVersion copiedVersion = AssetDiscovery::version(copied);
    if (copiedVersion.byteCount != expectedSource.byteCount) {
        throw ProjectError::conflict("Copied byte count changed");
    }
    if (ProvenContents::settled(copied, tick)) {
        proven->remember(copied, expectedSHA256);
    }
    return FileContentProof{copiedVersion, expectedSHA256};
}

FileContentProof renameExclusive(const PinnedFileDirectory& from, const std::string& fileName,
                                 const PinnedFileDirectory& to, const std::string& targetName,
                                 const FileContentProof& expected, ProvenContents* proven) {
    {
        const PinnedOperationFile file = readFile(from, fileName, expected.version);
        if (proof(file, expected.version, {}, proven).sha256 != expected.sha256) {
            throw ProjectError::conflict("Rename source was modified");
        }
    }
    name(targetName);
    try {
        renameNoReplace(from.descriptor(), fileName, to.descriptor(), targetName,
                        "Commit without overwriting");
    } catch (const SystemCallError& error) {
        if (error.code() == EEXIST) {
            // Someone put a file at the name meanwhile; it is never replaced.
            throw FileOperationStop(FileOperationStopKind::outputOccupied,
                                    ProjectError::storage(error));
        }
        throw ProjectError::storage(error);
    }
    try {
        const PinnedOperationFile moved = readFile(to, targetName, expected.version);
        // Read again whatever `proven` holds: the rename lies between. Waiting
        // for the rename's tick to pass first lets the run keep this proof.
        if (proven != nullptr && expected.version.byteCount >= settleBytes) {
            ProvenContents::settle(currentStatus(moved));
        }
        FileContentProof result = proof(moved, expected.version, {}, proven, false);
        if (result.sha256 != expected.sha256) {
            throw ProjectError::conflict("Moved contents changed");
        }
        sync(to.descriptor(), "Sync operation directory");
        // A staging file committed beside itself changed one folder, which
        // that sync made durable; syncing it again would only flush the
        // disk's cache once more.
        if (from.descriptor() != to.descriptor()) {
            sync(from.descriptor(), "Sync operation directory");
        }
        return result;
    } catch (const ProjectError&) {
        // Put the file back where the journal expects it; never over anything.
        // A failed move-back leaves it at the target, which the caller's
        // recovery finds by its identity.
        (void)::renameat2(to.descriptor(), targetName.c_str(), from.descriptor(), fileName.c_str(),
                          RENAME_NOREPLACE);
        throw;
    }
}

} // namespace zorvik::VerifiedFileIO
