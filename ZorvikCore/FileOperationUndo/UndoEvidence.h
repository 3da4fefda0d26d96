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

} // namespace zorvik::UndoEvidence
