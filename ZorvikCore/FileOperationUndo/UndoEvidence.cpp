/*
 * Turns saved references and checkpoints into yes-or-no evidence or a pinned folder, keeping no
 * state between calls. Contradicting or unreadable evidence leaves as an exception, except in
 * restoreRenamed, which builds on entryExists and answers false instead.
 */
#include "ZorvikCore/FileOperationUndo/UndoEvidence.h"

#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <cerrno>

namespace zorvik::UndoEvidence {

void checkCancelled(const VerifiedFileIO::Cancelled& cancelled) {
    if (cancelled && cancelled()) {
        throw CancellationError();
    }
}

bool unstarted(const FileMemberCheckpoint& checkpoint) {
    // Compares with a fresh checkpoint of the same member, so an advanced phase or a single filled
    // field, even just an error message, makes it started.
    return checkpoint == FileMemberCheckpoint(checkpoint.memberID);
}

SavedDirectory pin(const SourceReference& saved, const char* lacksBirth, const char* replaced) {
    if (!saved.createdNanoseconds) {
        throw ProjectError::conflict(lacksBirth);
    }
    PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(saved);
    SourceReference current = VerifiedFileIO::reference(pinned);
    if (!current.sameDirectoryAcrossRemount(saved)) {
        throw ProjectError::conflict(replaced);
    }
    return {std::move(pinned), std::move(current)};
}

bool entryExists(const PinnedFileDirectory& directory, const std::string& name) {
    try {
        (void)fileStatusAt(directory.descriptor(), name, false, "Inspect operation path");
        return true;
    } catch (const SystemCallError& error) {
        // Only ENOENT proves absence. A refusal such as EACCES must throw, or restoreRenamed would
        // take an unreadable folder for a finished rename.
        if (error.code() == ENOENT) {
            return false;
        }
        throw ProjectError::storage(error);
    }
}

bool restoreRenamed(const FileMemberCheckpoint& checkpoint, const SourceReference& folder,
                    const std::string& from) {
    if (checkpoint.phase != FileMemberPhase::verified) {
        return false;
    }
    try {
        // Catching ProjectError covers both steps, since entryExists rethrows failed lookups as
        // that type.
        return !entryExists(VerifiedFileIO::pinnedDirectory(folder), from);
    } catch (const ProjectError&) {
        return false;
    }
}

} // namespace zorvik::UndoEvidence
