#pragma once

// The private holding folders ".zorvik-<operation>-<member>.hold" an
// operation leaves beside the photos once their files are gone from them:
// a move's (or a take-over's) in the photo folder, a copy undo's beside the
// output, a move undo's in both. Each holds the one file the operation
// proves and removes; once that file is gone (removed, or put back to its
// name when it was the photo's last copy), the folder is empty and only
// clutters the user's folders. Called once an operation has done its file
// work and its completion is stored: nothing opens the holders of a
// finished operation again (a move's undo finds the photo where the move put
// it when the move's holder is gone). A crash between the two leaves an
// empty folder.

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <optional>

namespace zorvik::EmptyHolders {

// Removes every empty holding folder of `record`'s own and, for an undo, of
// the operation it reverses (`forward`, null for a forward operation), in
// every folder the two records name for a member. Only an empty folder of
// this user with mode 0700 under the exact holding name goes
// (VerifiedFileIO::removeEmptyHolding); a folder still holding a file stays,
// and a folder that cannot be reached or removed now is left for the user
// rather than stopping an operation whose photos are all where they belong.
// Blocks.
void remove(const FileOperationRecord& record, const FileOperationRecord* forward);

// remove() on `blocking`, in a task of its own that the caller awaits: a
// stop that reaches the operation after its completion was stored does not
// keep its folders from being swept.
Task<void> sweep(Executor& blocking, FileOperationRecord record,
                 std::optional<FileOperationRecord> forward);

} // namespace zorvik::EmptyHolders
