#include "ZorvikCore/FileOperations/HeldRemoval.h"

#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdio.h>
#include <unistd.h>

namespace zorvik::HeldRemoval {

namespace {

std::mutex seamMutex;
std::function<void()> seamHook;

void runSeam() {
    std::function<void()> hook;
    {
        std::lock_guard lock(seamMutex);
        hook = seamHook;
    }
    if (hook) {
        hook();
    }
}

void syncFolder(int descriptor) {
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR) {
            throw ProjectError::systemCall("Sync operation directory", errno);
        }
    }
}

// "<stem> (<n>)<ext>": a visible name beside `name` for its n-th taker.
std::string numberedName(const std::string& name, int number) {
    const std::string suffix = " (" + std::to_string(number) + ")";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return name + suffix;
    }
    return name.substr(0, dot) + suffix + name.substr(dot);
}

constexpr int visibleAttempts = 50;

ProjectError noFreeName() {
    return ProjectError::conflict("No free name to put a photo's file back under; preserving it");
}

// Moves `fromName` into `to` as `wanted`, or as the first numbered name
// beside it that is free, proving it as renameExclusive does; the name used.
std::string renameVisible(const PinnedFileDirectory& from, const std::string& fromName,
                          const PinnedFileDirectory& to, const std::string& wanted,
                          const FileContentProof& proof, int first = 1) {
    for (int number = first; number <= visibleAttempts; ++number) {
        const std::string target = number == 1 ? wanted : numberedName(wanted, number);
        try {
            (void)VerifiedFileIO::renameExclusive(from, fromName, to, target, proof);
            return target;
        } catch (const FileOperationStop& stop) {
            if (stop.stopKind() != FileOperationStopKind::outputOccupied) {
                throw;
            }
        }
    }
    throw noFreeName();
}

// The same for a link of the program's own within one folder, which needs
// no proof: it is the very file it was made from.
std::string renameLinkVisible(const PinnedFileDirectory& folder, const std::string& fromName,
                              const std::string& wanted) {
    for (int number = 1; number <= visibleAttempts; ++number) {
        const std::string target = number == 1 ? wanted : numberedName(wanted, number);
        if (::renameat2(folder.descriptor(), fromName.c_str(), folder.descriptor(), target.c_str(),
                        RENAME_NOREPLACE) == 0) {
            syncFolder(folder.descriptor());
            return target;
        }
        if (errno != EEXIST) {
            throw ProjectError::systemCall("Commit without overwriting", errno);
        }
    }
    throw noFreeName();
}

std::optional<FileStatus> statusAt(const PinnedFileDirectory& folder, const std::string& name) {
    try {
        return fileStatusAt(folder.descriptor(), name, false, "Inspect operation path");
    } catch (const SystemCallError&) {
        return std::nullopt;
    }
}

// Writes the bytes of the open `file` (which must still be `bytes`) into a
// new file made exclusively under `wanted` in `folder`, or under the first
// free numbered name beside it; the name used. Made in place rather than
// renamed into place: some file systems (exFAT through FUSE) refuse every
// rename that may not replace.
std::string copyBack(const PinnedOperationFile& file, const FileContentProof& bytes,
                     const PinnedFileDirectory& folder, const std::string& wanted) {
    for (int number = 1; number <= visibleAttempts; ++number) {
        const std::string target = number == 1 ? wanted : numberedName(wanted, number);
        if (statusAt(folder, target)) {
            continue;
        }
        const PinnedOperationFile made = VerifiedFileIO::createStaging(folder, target);
        (void)VerifiedFileIO::copy(file, made, bytes.version, bytes.sha256, {}, true);
        return target;
    }
    throw noFreeName();
}

bool sameFile(const FileStatus& a, const FileStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

// The other copy opened and proven now, or nothing when it does not prove.
struct ProvenOther {
    PinnedOperationFile file;
    FileContentProof proof;
};

std::optional<ProvenOther> proveOther(const OtherCopy& other,
                                      const VerifiedFileIO::Cancelled& cancelled) {
    try {
        const auto current = VerifiedFileIO::inspect(other.folder, other.name);
        if (!current) {
            return std::nullopt;
        }
        PinnedOperationFile file = VerifiedFileIO::readFile(other.folder, other.name, *current);
        FileContentProof proof = VerifiedFileIO::proof(file, *current, cancelled);
        if (proof.sha256 != other.sha256) {
            return std::nullopt;
        }
        return ProvenOther{std::move(file), std::move(proof)};
    } catch (const ProjectError&) {
        // A folder or file that cannot be read proves nothing.
        return std::nullopt;
    }
}

// A link of the program's own to the open file, under `name` in `folder`;
// false where the file system has no hard links (or refuses one here).
bool linkBeside(const PinnedOperationFile& file, const PinnedFileDirectory& folder,
                const std::string& name) {
    const std::string path = "/proc/self/fd/" + std::to_string(file.descriptor());
    if (::linkat(AT_FDCWD, path.c_str(), folder.descriptor(), name.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
        return true;
    }
    switch (errno) {
    case EXDEV:
    case EPERM:
    case EOPNOTSUPP:
    case EMLINK:
    case ENOSYS:
    case EACCES:
    // The file lost its last name since it was opened: the check after the
    // removal sees that.
    case ENOENT:
        return false;
    default:
        throw ProjectError::systemCall("Link kept copy", errno);
    }
}

void unlinkIfPresent(const PinnedFileDirectory& folder, const std::string& name) {
    if (::unlinkat(folder.descriptor(), name.c_str(), 0) != 0 && errno != ENOENT) {
        throw ProjectError::systemCall("Remove kept copy link", errno);
    }
}

} // namespace

std::string keepName(const OperationID& operation, const MemberID& member) {
    return ".zorvik-" + operation.description() + "-" + member.description() + ".keep";
}

void setSeam(std::function<void()> seam) {
    std::lock_guard lock(seamMutex);
    seamHook = std::move(seam);
}

std::string putBack(const PinnedSourceHolding& holding, const FileContentProof& held,
                    const Home& home) {
    return renameVisible(holding.directory(), std::string(VerifiedFileIO::heldName), home.folder,
                         home.name, held);
}

std::string reveal(const PinnedFileDirectory& folder, const std::string& name,
                   const std::string& wanted, const FileContentProof& proof) {
    return renameVisible(folder, name, folder, wanted, proof);
}

std::string setAside(const PinnedFileDirectory& folder, const std::string& name,
                     const FileContentProof& proof) {
    return renameVisible(folder, name, folder, name, proof, 2);
}

void settleKeep(const PinnedFileDirectory& folder, const std::string& otherName,
                const OperationID& operation, const MemberID& member) {
    const std::string keep = keepName(operation, member);
    const auto kept = statusAt(folder, keep);
    if (!kept || !kept->isRegularFile()) {
        return;
    }
    const auto named = statusAt(folder, otherName);
    if (named && sameFile(*named, *kept)) {
        // Unsynced like its making: a link a crash brings back is settled
        // again.
        unlinkIfPresent(folder, keep);
        return;
    }
    // The other copy went while the program was stopped: its bytes are no
    // longer anywhere else.
    (void)renameLinkVisible(folder, keep, otherName);
}

void settleKeepAt(const SourceReference& folder, const std::string& otherName,
                  const OperationID& operation, const MemberID& member) {
    std::optional<PinnedFileDirectory> pinned;
    try {
        pinned = VerifiedFileIO::pinnedDirectory(folder);
    } catch (const ProjectError&) {
        return;
    }
    settleKeep(*pinned, otherName, operation, member);
}

Result remove(const PinnedSourceHolding& holding, const FileContentProof& held, const Home& home,
              const OtherCopy& other, const OperationID& operation, const MemberID& member,
              const VerifiedFileIO::Cancelled& cancelled) {
    const std::string heldName(VerifiedFileIO::heldName);
    const int holder = holding.directory().descriptor();
    const PinnedOperationFile heldFile =
        VerifiedFileIO::readFile(holding.directory(), heldName, held.version);
    if (VerifiedFileIO::proof(heldFile, held.version, cancelled).sha256 != held.sha256) {
        throw ProjectError::conflict("Held source was modified; preserving it");
    }
    settleKeep(other.folder, other.name, operation, member);

    // The one proof of the other copy; from here on it is held.
    const std::optional<ProvenOther> proven = proveOther(other, cancelled);
    if (!proven) {
        return {Outcome::notProven, putBack(holding, held, home)};
    }
    const std::string keep = keepName(operation, member);
    const bool linked = linkBeside(proven->file, other.folder, keep);
    const FileStatus heldThen = fileStatus(proven->file.descriptor(), "Inspect pinned file");

    runSeam();

    // The name must still denote the file just proven through its descriptor.
    const auto named = statusAt(holding.directory(), heldName);
    if (!named || AssetDiscovery::version(*named) != held.version) {
        if (linked) {
            unlinkIfPresent(other.folder, keep);
        }
        throw ProjectError::conflict("Held source identity changed before removal");
    }
    if (::unlinkat(holder, heldName.c_str(), 0) != 0) {
        const int code = errno;
        if (linked) {
            unlinkIfPresent(other.folder, keep);
        }
        throw ProjectError::systemCall("Remove verified held source", code);
    }
    syncFolder(holder);

    // The check after the removal: is the other copy still the photo's?
    // Nothing from here on asks `cancelled`: the removed bytes may be only
    // in this program's descriptors until they are put back.
    const FileStatus now = fileStatus(proven->file.descriptor(), "Inspect pinned file");
    bool bytesKept = AssetDiscovery::version(now) == proven->proof.version;
    if (bytesKept && now.changed != heldThen.changed) {
        // Changed since it was held (its names, its mode, or bytes written
        // in place under the same size and time): its bytes are proven again.
        try {
            bytesKept =
                VerifiedFileIO::proof(proven->file, proven->proof.version).sha256 == other.sha256;
        } catch (const ProjectError&) {
            bytesKept = false;
        }
    }
    const auto atName = statusAt(other.folder, other.name);
    if (bytesKept && atName && sameFile(*atName, now)) {
        if (linked) {
            // Not synced, like its making: a link a crash brings back is
            // settled by the next removal.
            unlinkIfPresent(other.folder, keep);
            // Its name may have gone just before the link did.
            if (fileStatus(proven->file.descriptor(), "Inspect pinned file").linkCount == 0) {
                return {Outcome::otherPutBack,
                        copyBack(proven->file, proven->proof, other.folder, other.name)};
            }
        }
        return {Outcome::removed, {}};
    }
    if (bytesKept && !atName) {
        // Deleted or moved out meanwhile: its bytes go back under its name.
        if (linked) {
            if (::renameat2(other.folder.descriptor(), keep.c_str(), other.folder.descriptor(),
                            other.name.c_str(), RENAME_NOREPLACE) == 0) {
                syncFolder(other.folder.descriptor());
                return {Outcome::otherPutBack, other.name};
            }
        } else if (!statusAt(other.folder, other.name)) {
            return {Outcome::otherPutBack,
                    copyBack(proven->file, proven->proof, other.folder, other.name)};
        }
    }
    // Another file has its name now, or its bytes changed in place: the
    // removed bytes go back where they were held from.
    std::string name = copyBack(heldFile, held, home.folder, home.name);
    if (linked) {
        unlinkIfPresent(other.folder, keep);
    }
    return {Outcome::heldPutBack, std::move(name)};
}

} // namespace zorvik::HeldRemoval
