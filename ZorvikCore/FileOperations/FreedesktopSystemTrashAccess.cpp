/*
 * Moves a packet folder into the Trash on its source's volume and reports where it landed.
 * destination() yields the trash reference that move() and removeEmptied() take, and both pin it
 * again before use. move() compares the packet's path, volume and identity with the pinned folders
 * before submitting it, then checks the landing place through the same pinned packet directory.
 */
#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"

#include "ZorvikCore/FileOperations/FreedesktopTrash.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/FileOperations/VerifiedFileIOInternal.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/FolderAccess.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik {

namespace {

// Two missing identifiers count as the same volume, but one missing against one present does not.
bool sameVolumeText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return FolderAccess::sameVolume(*a, *b);
}

ProjectError unexpectedLocation() {
    return ProjectError::conflict("System trash returned an unexpected location");
}

} // namespace

SourceReference FreedesktopSystemTrashAccess::destination(const SourceReference& source) const {
    const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(source);
    const SourceReference trash =
        VerifiedFileIO::reference(FreedesktopTrash::filesDirectory(folder));
    if (!sameVolumeText(trash.volumeID, source.volumeID) || !SourceLocator::check(trash).writable) {
        throw ProjectError::storage("System trash is not writable on the source volume");
    }
    (void)VerifiedFileIO::pinnedDirectory(trash);
    return trash;
}

// The packet must sit directly in `parent` and hold only `memberName`. Conflicts are thrown both
// before and after the submission, so the error kind alone does not tell a caller whether the
// packet has moved.
SourceReference FreedesktopSystemTrashAccess::move(const PinnedSourceHolding& packet,
                                                   const PinnedFileDirectory& parent,
                                                   const SourceReference& trash,
                                                   const std::string& memberName) const {
    const PinnedFileDirectory files = VerifiedFileIO::pinnedDirectory(trash);
    const std::string packetPath = VerifiedFileIO::path(packet.directory());
    const std::string parentPath = VerifiedFileIO::path(parent);
    // The submission is a rename, which cannot cross volumes, so the packet and the trash folder
    // must share one.
    if (SourcePaths::parent(packetPath) != parentPath ||
        VerifiedFileIO::volumeID(packet.directory()) != VerifiedFileIO::volumeID(files)) {
        throw ProjectError::conflict("Trash submission directory changed");
    }
    const SourceReference before = VerifiedFileIO::reference(packet.directory());
    if (before.lastKnownPath != packetPath) {
        throw ProjectError::conflict("Trash packet moved before submission");
    }
    (void)VerifiedFileIO::pinnedDirectory(before);
    VerifiedFileIO::requireOnlyMember(packet.directory(), memberName);

    // The entry handed over is named relative to the pinned parent; it must
    // be the pinned packet itself.
    const std::string packetName(SourcePaths::lastComponent(packetPath));
    // A failed lookup, such as a name that no longer exists, becomes the same conflict as finding
    // a different folder under that name.
    try {
        if (fileStatusAt(parent.descriptor(), packetName, false).resourceID() !=
            packet.resourceID()) {
            throw ProjectError::conflict("Trash packet moved before submission");
        }
    } catch (const SystemCallError&) {
        throw ProjectError::conflict("Trash packet moved before submission");
    }
    const std::string trashedName = FreedesktopTrash::submit(parent, packetName, packetPath, files);

    // From here on the packet stays in the Trash whatever fails.
    const SourceReference after = VerifiedFileIO::reference(packet.directory());
    const std::string filesPath = VerifiedFileIO::path(files);
    // With the trash at /t/files and a returned name of p2, the packet must now report
    // /t/files/p2. The second test also rejects an entry that resolves through a link to a folder
    // elsewhere.
    if (paths::resolvingSymlinks(SourcePaths::join(filesPath, trashedName)) !=
            after.lastKnownPath ||
        SourcePaths::parent(after.lastKnownPath) != filesPath) {
        throw unexpectedLocation();
    }
    // submit() synced info/ and files/ right after the rename; the folder
    // the packet left is what remains to make the move durable.
    VerifiedFileIO::sync(parent.descriptor(), "Sync operation directory");
    return after;
}

void FreedesktopSystemTrashAccess::removeEmptied(const SourceReference& trash,
                                                 const SourceReference& packet,
                                                 const std::string& packetName) const {
    FreedesktopTrash::removeEmptied(VerifiedFileIO::pinnedDirectory(trash), packet, packetName);
}

} // namespace zorvik
