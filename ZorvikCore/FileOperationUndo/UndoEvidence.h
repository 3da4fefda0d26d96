#pragma once

#include "ZorvikCore/FileOperations/FileMemberCheckpoint.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"

#include <string>

// Small evidence steps every undo inventory takes the same way. Internal to
// the undo recoveries; blocking, any thread.
namespace zorvik::UndoEvidence {

// Throws CancellationError when `cancelled` answers true.
void checkCancelled(const VerifiedFileIO::Cancelled& cancelled);

// True for a checkpoint nothing was recorded in yet (only its member).
bool unstarted(const FileMemberCheckpoint& checkpoint);

// A saved folder pinned, with its current reference.
struct SavedDirectory {
    PinnedFileDirectory pinned;
    SourceReference current;
};

// Pins the saved folder, accepting only a folder that is provably the saved
// one (volume, inode and birth time, across a remount): conflict
// `lacksBirth` when the saved reference has no birth time, conflict
// `replaced` when the folder now there is another; the pinning's own errors
// are passed on.
SavedDirectory pin(const SourceReference& saved, const char* lacksBirth, const char* replaced);

// Whether anything (of any kind, a link included) is named `name`.
bool entryExists(const PinnedFileDirectory& directory, const std::string& name);

// Whether a restore journaled as about to rename its file into the
// original's slot (`checkpoint` at phase verified) renamed it before it was
// cut off: the name it renames from, `from` in the saved folder `folder`,
// holds nothing now. False at any other phase, and when that folder cannot
// be pinned now (nothing then proves the rename).
bool restoreRenamed(const FileMemberCheckpoint& checkpoint, const SourceReference& folder,
                    const std::string& from);

} // namespace zorvik::UndoEvidence
