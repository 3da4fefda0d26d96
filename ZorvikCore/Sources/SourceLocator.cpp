/*
 * Recognises a source folder by inode, birth time and volume instead of by path alone, so it can
 * be found again after being renamed within its parent. capture() records that identity and a
 * bookmark repeating it; check() starts from the bookmark, falls back to the last known path,
 * compares whatever identity was recorded and searches the neighbouring folders when it does not
 * fit. relocate() captures a newly chosen folder and accepts it when it agrees with the saved
 * identity. Identity is read through open descriptors, so a path replaced midway cannot mix the
 * data of two folders.
 */
#include "ZorvikCore/Sources/SourceLocator.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/FolderAccess.h"
#include "ZorvikCore/Sources/FolderBookmark.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zorvik::SourceLocator {

namespace {

// The renamed-folder search reads at most this many entries of the parent
// ("." and ".." included), so a huge parent folder cannot stall a check.
constexpr int siblingSearchLimit = 256;

// A folder opened for identity questions only: search permission on its
// parents is enough, and a symbolic link in its place is refused (ELOOP).
FileDescriptor openIdentity(int directory, const std::string& name) {
    // O_PATH does not ask for read permission on the folder itself, so a successful open says
    // nothing about readability; callers ask FolderAccess for that. An absolute name makes the
    // directory argument irrelevant.
    return FileDescriptor(
        ::openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<std::int64_t> birthNanoseconds(const FileStatus& status) {
    // A birth time that is not recorded and one too large to express both come out absent, and
    // neither equals a recorded value.
    return status.born ? status.born->totalNanoseconds() : std::nullopt;
}

// What identifies the folder being looked for.
struct Identity {
    std::string directoryID;
    // Absent means the birth time is not compared, since some file systems do not record one.
    std::optional<std::int64_t> createdNanoseconds;
    std::string volumeID;
};

// Whether the open folder is the one `identity` describes.
bool holds(int folder, const Identity& identity) {
    try {
        const auto status = fileStatus(folder);
        if (!status.isDirectory() || numberText::integer(status.inode) != identity.directoryID) {
            return false;
        }
        // Inode numbers are reused after a deletion; the birth time tells a new folder with the
        // old number from the one recorded.
        if (identity.createdNanoseconds &&
            birthNanoseconds(status) != identity.createdNanoseconds) {
            return false;
        }
        // An inode number is unique within one volume only, so a folder on another disk can carry
        // the same one.
        const auto volume = currentVolumeIdentity()->volumeID(folder);
        return FolderAccess::sameVolume(FolderAccess::volumeText(volume), identity.volumeID);
    } catch (const SystemCallError&) {
        // A folder that cannot be inspected counts as a different one, which lets the sibling
        // search go on to the next entry.
        return false;
    }
}

// Closes the listing on every way out of the search, exceptions included. The descriptor from
// dirfd() belongs to the stream and must not be closed separately.
struct DirectoryStream {
    DIR* stream = nullptr;
    ~DirectoryStream() {
        if (stream != nullptr) {
            ::closedir(stream);
        }
    }
};

// The same directory under another name directly in the parent of
// `formerPath`.
std::optional<std::string> renamedSibling(const std::string& formerPath, const Identity& identity) {
    const std::string parent = SourcePaths::parent(formerPath);
    // Folders directly below "/" are not searched for, and "." would depend on the working folder.
    if (parent == "/" || parent == ".") {
        return std::nullopt;
    }
    DirectoryStream listing;
    listing.stream = ::opendir(parent.c_str());
    if (listing.stream == nullptr) {
        return std::nullopt;
    }
    for (int read = 0; read < siblingSearchLimit; ++read) {
        const dirent* entry = ::readdir(listing.stream);
        // The end of the listing and a read error both arrive as null, and both end the search
        // without a result.
        if (entry == nullptr) {
            return std::nullopt;
        }
        // Copied because the next readdir() on this stream may overwrite the entry.
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Opened relative to the listing, so the search stays in the same parent even if that is
        // renamed meanwhile. Files and links fail to open here and are passed over.
        const auto folder = openIdentity(::dirfd(listing.stream), name);
        if (folder && holds(folder.get(), identity)) {
            return SourcePaths::join(parent, name);
        }
    }
    return std::nullopt;
}

// Where a bookmark's folder is now: its recorded path while that holds the
// same directory, else a folder of that identity beside it.
std::optional<std::string> resolveBookmark(const std::vector<std::uint8_t>& bytes) {
    const auto bookmark = FolderBookmark::decode(bytes);
    // Without a volume the inode proves nothing, so the bookmark is given up and check() falls
    // back to lastKnownPath.
    if (!bookmark || !bookmark->volumeID) {
        return std::nullopt;
    }
    const Identity identity{numberText::integer(bookmark->inode), bookmark->createdNanoseconds,
                            *bookmark->volumeID};
    const auto folder = openIdentity(AT_FDCWD, bookmark->path);
    if (folder && holds(folder.get(), identity)) {
        return bookmark->path;
    }
    return renamedSibling(bookmark->path, identity);
}

// The search of check(): only for references that record where the folder
// was and what it is.
std::optional<SourceReference> siblingReference(const SourceReference& reference) {
    // The bookmark's content is not read here; its presence is required, and the search runs
    // beside lastKnownPath, which may differ from the path inside the bookmark.
    if (!reference.bookmark || !reference.volumeID || !reference.directoryID) {
        return std::nullopt;
    }
    const auto path = renamedSibling(
        reference.lastKnownPath,
        Identity{*reference.directoryID, reference.createdNanoseconds, *reference.volumeID});
    if (!path) {
        return std::nullopt;
    }
    auto sibling = reference;
    sibling.lastKnownPath = *path;
    // Dropping the bookmark ends the recursion: check() on this copy starts at the new path, and
    // should that fail too, siblingReference() returns nothing for it.
    sibling.bookmark.reset();
    return sibling;
}

SourceStatus unavailable(SourceState state, std::optional<std::string> path, std::string message) {
    return SourceStatus{state, std::move(path), false, std::move(message)};
}

SourceStatus mismatch(const SourceReference& reference, const std::string& path,
                      const char* message) {
    // Another folder at the path does not mean the original is gone. If "DCIM" was renamed
    // "DCIM-old" and a new "DCIM" made, the source is found as "DCIM-old" and its status is
    // returned instead of the mismatch.
    if (const auto sibling = siblingReference(reference)) {
        return check(*sibling);
    }
    return unavailable(SourceState::identityMismatch, path, message);
}

bool volumeMounted(const std::string& volumeID) {
    try {
        for (const auto& volume : currentVolumeIdentity()->mountedVolumes()) {
            if (FolderAccess::sameVolume(FolderAccess::volumeText(volume.volumeID), volumeID)) {
                return true;
            }
        }
    } catch (const SystemCallError&) {
        // Without the mount table the volume cannot be shown to be away; the
        // folder is reported missing.
        return true;
    }
    return false;
}

} // namespace

SourceReference capture(const std::string& folder) {
    // The stored path has to be free of links, because openIdentity() refuses a link as the last
    // component.
    const std::string resolved = paths::resolvingSymlinks(folder);
    // The path is stored and every photo's path begins with it; text that is
    // not UTF-8 cannot be stored exactly.
    if (!unicode::isValidUTF8(resolved)) {
        throw ProjectError::invalid("Source folder path is not valid UTF-8: " +
                                    unicode::escapingInvalidBytes(resolved));
    }
    FileStatus status;
    try {
        status = fileStatus(resolved, true);
    } catch (const SystemCallError& error) {
        throw ProjectError::systemCall("Inspect source folder " + resolved, error.code());
    }
    // Readability is settled here because the identity open below would succeed without it. A file
    // in the folder's place gets the same error.
    if (!status.isDirectory() || !FolderAccess::isReadable(resolved)) {
        throw ProjectError::missing("Source folder is not readable: " + resolved);
    }
    const auto folderDescriptor = openIdentity(AT_FDCWD, resolved);
    // The path led to a readable folder a moment ago, so a failed open is taken as a change in
    // between.
    if (!folderDescriptor) {
        throw ProjectError::conflict("Directory changed during capture");
    }
    SourceReference reference;
    reference.lastKnownPath = resolved;
    FileStatus opened;
    try {
        // Inode, volume and case rule all come from the one open descriptor and therefore describe
        // the same folder.
        opened = fileStatus(folderDescriptor.get());
        const auto provider = currentVolumeIdentity();
        reference.volumeID = FolderAccess::volumeText(provider->volumeID(folderDescriptor.get()));
        reference.caseSensitive = provider->caseSensitive(folderDescriptor.get());
    } catch (const SystemCallError& error) {
        throw ProjectError::systemCall("Identify source folder " + resolved, error.code());
    }
    reference.directoryID = numberText::integer(opened.inode);

    // A second look by path: the folder opened above must still be the one
    // the path names, or the identities would describe a replaced folder.
    FileStatus named;
    try {
        // Links are not followed, so a folder swapped for a link is noticed even when the link
        // leads back to it.
        named = fileStatus(resolved, false);
    } catch (const SystemCallError&) {
        throw ProjectError::conflict("Directory changed during capture");
    }
    if (!named.isDirectory() || named.inode != opened.inode || named.device != opened.device) {
        throw ProjectError::conflict("Directory changed during capture");
    }
    if (named.born) {
        const auto created = named.born->totalNanoseconds();
        // Signed 64-bit nanoseconds reach about 292 years either side of the epoch. Beyond that
        // the capture fails, since a reference stored without its birth time would skip that
        // comparison later.
        if (!created) {
            throw ProjectError::invalid("File timestamp overflow");
        }
        reference.createdNanoseconds = created;
    }
    // resolveBookmark() matches inode, birth time and volume; the device and mount numbers are
    // stored but not compared there.
    reference.bookmark =
        FolderBookmark{resolved,           named.device, named.inode, reference.createdNanoseconds,
                       reference.volumeID, named.mountID}
            .encode();
    return reference;
}

SourceStatus check(const SourceReference& reference) {
    std::string start = reference.lastKnownPath;
    if (reference.bookmark) {
        // A folder found through the bookmark takes precedence over lastKnownPath. The reference
        // stays unchanged, and the path found is handed back in the status.
        if (auto found = resolveBookmark(*reference.bookmark)) {
            start = std::move(*found);
        }
    }
    if (!start.starts_with('/')) {
        // Stored references hold absolute paths; anything else would be looked
        // up against the working folder.
        return unavailable(SourceState::directoryMissing, std::nullopt, "Source folder is missing");
    }
    const std::string path = paths::resolvingSymlinks(start);
    const auto folder = openIdentity(AT_FDCWD, path);
    // Read at once, before another system call can overwrite errno.
    const int openError = folder ? 0 : errno;
    if (folder) {
        FileStatus status;
        UUID volume;
        try {
            status = fileStatus(folder.get(), "Inspect source folder");
            // Access is judged before identity, so an unreadable folder is reported as denied even
            // if it is not the recorded one.
            if (!FolderAccess::isReadable(path)) {
                return unavailable(SourceState::permissionDenied, path, "Source access denied");
            }
            volume = currentVolumeIdentity()->volumeID(folder.get());
        } catch (const SystemCallError& error) {
            return unavailable(SourceState::permissionDenied, path, error.what());
        }
        // Parts that were never recorded are skipped, so a reference without any identity accepts
        // whatever readable folder stands at its path. The first part that differs decides the
        // message.
        if (reference.volumeID &&
            !FolderAccess::sameVolume(FolderAccess::volumeText(volume), *reference.volumeID)) {
            return mismatch(reference, path, "Source volume identity changed");
        }
        if (reference.directoryID && numberText::integer(status.inode) != *reference.directoryID) {
            return mismatch(reference, path, "Source directory identity changed");
        }
        // A recorded birth time that the file system no longer reports also counts as a mismatch.
        if (reference.createdNanoseconds &&
            birthNanoseconds(status) != reference.createdNanoseconds) {
            return mismatch(reference, path, "Source creation identity changed");
        }
        return SourceStatus{SourceState::available, path, FolderAccess::isWritable(path), ""};
    }
    // Denied access does not show that the folder has gone, so no search for a renamed one
    // follows.
    if (openError == EACCES || openError == EPERM) {
        return unavailable(SourceState::permissionDenied, path, "Source access denied");
    }
    if (const auto sibling = siblingReference(reference)) {
        return check(*sibling);
    }
    // Tells an unplugged disk from a deleted or moved folder. Without a recorded volume the answer
    // can only be missing.
    if (reference.volumeID && !volumeMounted(*reference.volumeID)) {
        return unavailable(SourceState::volumeOffline, std::nullopt, "Source volume is offline");
    }
    return unavailable(SourceState::directoryMissing, std::nullopt, "Source folder is missing");
}

SourceReference relocate(const SourceReference& saved, const std::string& selected) {
    // The fresh capture is what gets returned, so path and bookmark describe the chosen folder;
    // the saved reference serves for comparison alone.
    auto captured = capture(selected);
    if (saved.createdNanoseconds && captured.createdNanoseconds != saved.createdNanoseconds) {
        throw ProjectError::conflict("Selected folder creation identity changed");
    }
    // A chosen folder whose volume cannot be identified is refused when the saved one is known.
    if (saved.volumeID &&
        !(captured.volumeID && FolderAccess::sameVolume(*captured.volumeID, *saved.volumeID))) {
        throw ProjectError::conflict("Selected folder belongs to a different source volume");
    }
    if (saved.directoryID && captured.directoryID != saved.directoryID) {
        throw ProjectError::conflict("Selected folder is not the saved source directory");
    }
    // With no inode saved, the path is the remaining evidence. The captured path is already
    // resolved and needs just the text form, so a saved "/Card/DCIM" matches "/Card/dcim" where
    // the volume ignores case.
    if (!saved.directoryID &&
        paths::comparisonForm(saved.lastKnownPath, captured.caseSensitive) !=
            unicode::comparisonKey(captured.lastKnownPath, captured.caseSensitive)) {
        throw ProjectError::conflict(
            "The legacy source has no directory identity; select its original path");
    }
    return captured;
}

} // namespace zorvik::SourceLocator
