// Holding directories and private trash packets: a file leaves the user's
// folder only into a private directory next to it, and is removed from there
// only after a fresh proof.

#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/FileOperations/VerifiedFileIOInternal.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/TrashPacketName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::VerifiedFileIO {

namespace {

// Moves a file out of its directory into a private directory beside it, and deletes it there once
// its content and identity have been proven again. A holding or trash packet is created or
// reopened first and pinned by an open descriptor; the file is then renamed into it under one
// fixed name, and removal rechecks hash and version before unlinking. Directory names are built
// from the operation and member IDs, so a later run can compute them again, while a packet that no
// longer has its name can be searched for by inode and creation time. Entry changes made here are
// followed by a sync of the directory that holds the entry.
constexpr std::string_view packetPrefix = "Zorvik Trash ";

// Every name built from this pair depends only on the two IDs, so recovery needs no stored name.
// With IDs that print as A and B, the pair is "A-B", the holding ".zorvik-A-B.hold" and the trash
// packet "Zorvik Trash A-B".
std::string pairText(const OperationID& operation, const MemberID& member) {
    return operation.description() + "-" + member.description();
}

// Owns a directory stream (and so the descriptor it was opened on).
class DirectoryStream {
public:
    // Takes `descriptor`; on failure it is closed and `operation` thrown.
    DirectoryStream(FileDescriptor descriptor, std::string_view operation)
        : stream_(::fdopendir(descriptor.get())) {
        if (stream_ == nullptr) {
            // The descriptor is still owned by the parameter here, so unwinding closes it; errno
            // is read for the message before that happens.
            throw failure(operation);
        }
        // From here closedir closes the descriptor. Without the release it would be closed twice,
        // and the second close could hit an unrelated file that had reused the number.
        descriptor.release();
        ::rewinddir(stream_);
    }
    ~DirectoryStream() { ::closedir(stream_); }
    // A copy would call closedir twice on the same stream.
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    // The next entry other than "." and "..", or null at the end; `ok` tells
    // a clean end from a failed read.
    const dirent* next(bool& ok) {
        for (;;) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end. Clearing it before each call keeps an old error from looking like a failed
            // read.
            errno = 0;
            const dirent* entry = ::readdir(stream_);
            if (entry == nullptr) {
                ok = errno == 0;
                return nullptr;
            }
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..") {
                ok = true;
                return entry;
            }
        }
    }

private:
    DIR* stream_;
};

// mkdirat fails when the name already exists, so an existing directory is never adopted as a new
// one. The parent is synced before the holding is returned, so the directory's entry is on disk
// before a file can be moved into it. If a step after mkdirat throws, the new directory stays
// behind.
PinnedSourceHolding makeHolding(const PinnedFileDirectory& directory,
                                const std::string& holdingName, std::string_view createOperation) {
    if (::mkdirat(directory.descriptor(), holdingName.c_str(), 0700) != 0) {
        throw failure(createOperation);
    }
    sync(directory.descriptor(), "Sync operation directory");
    return holding(directory, holdingName, std::nullopt);
}

} // namespace

std::string stagingName(const OperationID& operation, const MemberID& member) {
    return ".zorvik-" + pairText(operation, member) + ".partial";
}

std::string restoreStagingName(const OperationID& undoOperation, const MemberID& member) {
    return ".zorvik-" + pairText(undoOperation, member) + ".restore.partial";
}

std::string holdingName(const OperationID& operation, const MemberID& member) {
    return ".zorvik-" + pairText(operation, member) + ".hold";
}

std::string trashPacketName(const OperationID& operation, const MemberID& member) {
    return std::string(packetPrefix) + pairText(operation, member);
}

PinnedSourceHolding holding(const PinnedFileDirectory& directory, const std::string& holdingName,
                            const std::optional<std::string>& resourceID) {
    name(holdingName);
    int descriptor = -1;
    do {
        // A symbolic link or anything else that is not a directory makes the open fail, so the
        // name cannot lead to another place. The checks below then look at the opened descriptor,
        // not at the name again.
        descriptor = ::openat(directory.descriptor(), holdingName.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        throw failure("Open source holding directory");
    }
    FileDescriptor owned(descriptor);
    FileStatus status;
    try {
        status = fileStatus(owned.get(), "Inspect source holding directory");
    } catch (const SystemCallError&) {
        throw ProjectError::conflict("Source holder ownership changed");
    }
    // Private to this user: nobody else may have put, read or replaced
    // anything inside.
    if (status.userID != ::geteuid() || (status.mode & 077) != 0) {
        throw ProjectError::conflict("Source holder ownership changed");
    }
    PinnedFileDirectory pinned(std::move(owned), status);
    // Catches a different directory now standing under the expected name. Callers with no recorded
    // identity pass nullopt and skip this check.
    if (resourceID && *resourceID != pinned.resourceID()) {
        throw ProjectError::conflict("Source holding directory was replaced");
    }
    return PinnedSourceHolding(std::move(pinned), holdingName);
}

// Only a missing entry gives nullopt. Whatever else is found under the name must pass the checks
// in holding, which throws, so a foreign directory is not mistaken for an absent one.
std::optional<PinnedSourceHolding> holdingIfPresent(const PinnedFileDirectory& directory,
                                                    const std::string& holdingName) {
    name(holdingName);
    struct stat status {};
    if (::fstatat(directory.descriptor(), holdingName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw failure("Open source holding directory");
    }
    return holding(directory, holdingName, std::nullopt);
}

PinnedSourceHolding createHolding(const PinnedFileDirectory& directory,
                                  const OperationID& operation, const MemberID& member) {
    return makeHolding(directory, holdingName(operation, member),
                       "Create exclusive source holding directory");
}

PinnedSourceHolding recoverHolding(const PinnedFileDirectory& directory,
                                   const OperationID& operation, const MemberID& member,
                                   const std::string& resourceID) {
    return holding(directory, holdingName(operation, member), resourceID);
}

PinnedSourceHolding createTrashHolding(const PinnedFileDirectory& directory,
                                       const OperationID& operation, const MemberID& member) {
    return makeHolding(directory, trashPacketName(operation, member),
                       "Create exclusive trash packet");
}

// Inside the holding the file gets the fixed name heldName, whatever it was called before, which
// lets removeHeld find it without knowing the original name.
FileContentProof holdForRemoval(const PinnedFileDirectory& directory, const std::string& fileName,
                                const PinnedSourceHolding& holding,
                                const FileContentProof& expected) {
    return renameExclusive(directory, fileName, holding.directory(), std::string(heldName),
                           expected);
}

// The order matters: hash the pinned file, check that the name still leads to the same version,
// then unlink by name. Any exception before the unlink leaves the held file in place.
void removeHeld(const PinnedSourceHolding& holding, const FileContentProof& expected) {
    const std::string held(heldName);
    const int folder = holding.directory().descriptor();
    const PinnedOperationFile file = readFile(holding.directory(), held, expected.version);
    // The hash is computed anew from the held file, so a change to its content is caught here.
    if (proof(file, expected.version).sha256 != expected.sha256) {
        throw ProjectError::conflict("Held source was modified; preserving it");
    }
    // The name must still denote the file just proven through its descriptor.
    FileStatus named;
    try {
        named = fileStatusAt(folder, held, false, "Inspect held source");
    } catch (const SystemCallError&) {
        throw ProjectError::conflict("Held source identity changed before removal");
    }
    if (AssetDiscovery::version(named) != expected.version) {
        throw ProjectError::conflict("Held source identity changed before removal");
    }
    if (::unlinkat(folder, held.c_str(), 0) != 0) {
        throw failure("Remove verified held source");
    }
    // If this throws, the file has already been unlinked; the error concerns only whether the
    // removal has reached the disk.
    sync(folder, "Sync operation directory");
}

namespace {

// Removes the private directory `entry` of `directory` when it is ours, mode
// 0700 and empty; `operation` names a refusal.
bool removeEmptyPrivateDirectory(const PinnedFileDirectory& directory, const std::string& entry,
                                 std::string_view operation) {
    // False means nothing was removed: the entry is missing, not a private directory of this user,
    // or not empty. Other system errors throw.
    struct stat status {};
    if (::fstatat(directory.descriptor(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throw failure(operation);
    }
    // Stricter than the check in holding: all permission bits must equal 0700, so 0500 or 02700
    // passes there but is left alone here.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 07777) != 0700) {
        return false;
    }
    // The system refuses to remove a folder that holds anything.
    if (::unlinkat(directory.descriptor(), entry.c_str(), AT_REMOVEDIR) != 0) {
        // The kernel tests for emptiness as part of the removal, so no listing is needed that
        // could be outdated by then. Systems may report a non-empty directory with either of the
        // first two codes; ENOENT means it vanished after the check above.
        if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) {
            return false;
        }
        throw failure(operation);
    }
    sync(directory.descriptor(), "Sync operation directory");
    return true;
}

} // namespace

bool removeEmptyTrashPacket(const PinnedFileDirectory& directory, const OperationID& operation,
                            const MemberID& member) {
    return removeEmptyPrivateDirectory(directory, trashPacketName(operation, member),
                                       "Remove empty trash packet");
}

bool removeEmptyHolding(const PinnedFileDirectory& directory, const OperationID& operation,
                        const MemberID& member) {
    return removeEmptyPrivateDirectory(directory, holdingName(operation, member),
                                       "Remove empty source holding directory");
}

// Searches by identity instead of name, so a packet renamed within this directory is still found.
// Returns nullopt only after the whole listing has been read.
std::optional<PinnedSourceHolding> findHolding(const PinnedFileDirectory& directory,
                                               const std::string& resourceID,
                                               std::int64_t createdNanoseconds,
                                               const Cancelled& cancelled) {
    const auto inode = inodeText(resourceID);
    // An ID without an inode part and one whose inode does not parse both end up as an empty value
    // and are refused together.
    const auto wanted = inode ? numberText::parseInteger<std::uint64_t>(*inode) : std::nullopt;
    if (!wanted) {
        throw ProjectError::invalid("Invalid saved packet identity");
    }
    DirectoryStream listing(openListing(directory, "Duplicate trash directory"),
                            "Enumerate saved trash directory");
    for (;;) {
        if (cancelled && cancelled()) {
            throw CancellationError();
        }
        bool ok = true;
        const dirent* entry = listing.next(ok);
        if (entry == nullptr) {
            // A failed read must not pass for "not found", since the packet could be among the
            // unread entries. errno still holds the value readdir set, which failure reads by
            // default.
            if (!ok) {
                throw failure("Read trash directory entry");
            }
            return std::nullopt;
        }
        // The inode from the listing filters cheaply, so only matching entries are opened.
        if (entry->d_ino != *wanted) {
            continue;
        }
        PinnedSourceHolding found = holding(directory, entry->d_name, std::nullopt);
        // Inode numbers are reused after a deletion, so the creation time must match as well;
        // otherwise the search goes on.
        if (found.createdNanoseconds() == createdNanoseconds) {
            return found;
        }
    }
}

// Returns normally only when the packet holds exactly one entry, named memberName. With "a"
// expected, a listing of "a" passes, an empty one throws at its end, and "a" followed by "b"
// throws at "b" because seen is already 1.
void requireOnlyMember(const PinnedFileDirectory& packet, const std::string& memberName) {
    DirectoryStream listing(openListing(packet, "Duplicate private packet"),
                            "Inspect private packet contents");
    int seen = 0;
    for (;;) {
        bool ok = true;
        const dirent* entry = listing.next(ok);
        if (entry == nullptr) {
            if (!ok || seen == 0) {
                throw ProjectError::conflict("Private trash packet is empty or inaccessible");
            }
            return;
        }
        // Names are bytes on Linux: only the very name the member was moved in
        // under is the member.
        if (seen > 0 || memberName != entry->d_name) {
            throw ProjectError::conflict("Private trash packet contains an unowned member");
        }
        ++seen;
    }
}

bool isTrashPacketName(std::string_view candidate) {
    // The qualification is needed: the bare name would find this function first and call itself
    // without end.
    return zorvik::isTrashPacketName(candidate);
}

} // namespace zorvik::VerifiedFileIO
