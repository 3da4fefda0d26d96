#pragma once

#include "ZorvikCore/FileOperations/SystemTrashAccess.h"

namespace zorvik {

// The system Trash of a Linux desktop: the freedesktop.org trash directories
// (ZorvikCore/FileOperations/FreedesktopTrash.h), so that file managers and
// trash-list / trash-restore show and restore what Zorvik trashes. The Trash
// folder handed around is the trash directory's files/.
//
// Deliberately not the toolkit's trash helpers: they pin nothing and may
// replace an empty folder of the same name.
//
// No state; calls may come from any thread. The home trash is found through
// the environment ($XDG_DATA_HOME, $HOME) as it is at each call.
class FreedesktopSystemTrashAccess final : public SystemTrashAccess {
public:
    FreedesktopSystemTrashAccess() = default;

    // The files/ folder of the trash for the source's mount, created when
    // missing. Failures: those of VerifiedFileIO::pinnedDirectory and
    // FreedesktopTrash::filesDirectory; storage "System trash is not writable
    // on the source volume" when that folder is on another volume than the
    // source or this user may not write it.
    SourceReference destination(const SourceReference& source) const override;

    // Checks that the packet lies directly in `parent` on the Trash folder's
    // volume (conflict "Trash submission directory changed"), is where it was
    // pinned (conflict "Trash packet moved before submission") and holds only
    // the member (VerifiedFileIO::requireOnlyMember); submits it; then checks
    // that the pinned packet is the entry it was submitted as, directly in
    // the Trash folder (conflict "System trash returned an unexpected
    // location") and syncs `parent` and the Trash folder (storage "Sync
    // operation directory"). A packet the Trash took is never moved back.
    SourceReference move(const PinnedSourceHolding& packet, const PinnedFileDirectory& parent,
                         const SourceReference& trash,
                         const std::string& memberName) const override;

    // FreedesktopTrash::removeEmptied on the pinned Trash folder: the packet
    // directory, then its .trashinfo. Failures: those of
    // VerifiedFileIO::pinnedDirectory and FreedesktopTrash::removeEmptied.
    void removeEmptied(const SourceReference& trash, const SourceReference& packet,
                       const std::string& packetName) const override;
};

} // namespace zorvik
