#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"

// Re-binds an interrupted copy or move to what is on disk now. Its evidence
// names folders by reference and files by version, both carrying the device
// number of their volume; after a relaunch, or after the volume was unmounted
// and mounted again, the same folders and files come back under new device
// numbers and perhaps new paths. Each saved folder must open as the saved one
// and each logged file found under its name must be the logged one: equal,
// or the same inode, birth time, size and modification time with the logged
// SHA-256 read in full. Anything else stops the operation and is preserved.
//
// Stateless; blocks on the file system (only files whose version changed are
// read), so callers run it on a blocking worker lane; any thread. Nothing on
// disk is changed.
namespace zorvik::OperationRemountRecovery {

// A copy of `record` in which the re-found identities replace the saved ones:
// preparedOutput; per member sourceDirectory, destinationDirectory,
// sourceHoldingDirectoryID, executionSourceVersion, sourceHoldingVersion,
// destinationVersion and stagingVersion. Equal to `record` when nothing
// changed. Errors: CancellationError (asked before each member and between
// 1 MiB blocks); conflict "Recovery directory identity changed", "Recovery
// file was replaced or modified", "Recovery file content changed", "Source
// holding directory was replaced", "Partial copy identity changed"; missing
// "Partial copy source is unavailable"; and the failures of the verified file
// access it uses (pinning, references, inspection, reading, holders,
// verifyPrefix).
FileOperationRecord rebase(const FileOperationRecord& record,
                           const VerifiedFileIO::Cancelled& cancelled);

} // namespace zorvik::OperationRemountRecovery
