#pragma once

#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"
#include "ZorvikCore/FileOperations/PinnedSourceHolding.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <string>

namespace zorvik {

// How the file-operation engine reaches the system Trash. The engine is given
// one when it is made and calls it only from its blocking worker tasks:
// destination() while preparing a trash operation, move() once per member
// when the member's private trash packet is handed over, removeEmptied()
// once an undo brought every member back out of its packet. Tests and other
// platforms stand in their own implementation.
//
// REQUIRES of implementations: callable from any thread; blocking; every
// failure a ProjectError. A packet is never moved back once the Trash took
// it: a failure after that leaves it in the Trash, where the engine's
// recovery finds it by its saved identity (VerifiedFileIO::findHolding).
class SystemTrashAccess {
public:
    virtual ~SystemTrashAccess() = default;

    // The Trash folder (the folder that receives trashed items) to use for
    // files of the given source directory, on that directory's volume.
    virtual SourceReference destination(const SourceReference& source) const = 0;

    // Hands the packet, which lies directly in `parent` and holds only
    // `memberName`, to the Trash folder `trash` (as destination() returned
    // it) and returns the packet's reference at its new place there. Its name
    // there may differ from its name in `parent`.
    virtual SourceReference move(const PinnedSourceHolding& packet,
                                 const PinnedFileDirectory& parent, const SourceReference& trash,
                                 const std::string& memberName) const = 0;

    // Takes out of the Trash folder `trash` the packet an undo emptied,
    // `packet` as move() returned it, first named `packetName`, with
    // everything the Trash keeps about it, so that the Trash no longer lists
    // it. Only that packet, and only while it is empty and the very folder
    // move() handed over; a packet the user put anything into stays listed.
    // Idempotent, also after a run stopped half-way: a repeated call finishes
    // what an interrupted one began and changes nothing else.
    virtual void removeEmptied(const SourceReference& trash, const SourceReference& packet,
                               const std::string& packetName) const = 0;
};

} // namespace zorvik
