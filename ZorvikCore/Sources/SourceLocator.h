#pragma once

#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/Sources/SourceStatus.h"

#include <string>

// Captures folders as SourceReferences and checks them again before anything
// reads or writes them. Stateless; every function blocks on the file system
// and may be called from any thread, also for one reference at the same time.
// Volume identities and case rules come from currentVolumeIdentity()
// (ZorvikCore/Platform/VolumeIdentity.h).
namespace zorvik::SourceLocator {

// The reference of the folder at `folder` (standardised, links resolved):
// lastKnownPath = that path; volumeID = the volume's UUID as upper-case text;
// directoryID = the inode number in decimal; caseSensitive = the volume's case
// rule (true when unknown); createdNanoseconds = the birth time, absent when
// the file system reports none; bookmark = a FolderBookmark of the folder.
// Nothing is written anywhere.
//
// Throws ProjectError::invalid "Source folder path is not valid UTF-8: <path>"
// (bad bytes as \xhh) when the resolved path cannot be stored exactly;
// ProjectError::missing "Source folder is not readable: <path>" when it
// is not a directory this process may list; ProjectError::conflict "Directory
// changed during capture" when the folder was replaced between the two looks
// at it; ProjectError::invalid "File timestamp overflow"; ProjectError::storage
// with the system call's text when the folder cannot be inspected or opened,
// or its volume cannot be identified.
SourceReference capture(const std::string& folder);

// Finds the folder again and compares the identities the reference records
// (facts absent from it are not compared). Never throws: every problem is a
// state.
//
// The folder is looked for through the bookmark first (its recorded path when
// that still holds the same directory, else a folder of the same identity
// directly in the same parent), else at lastKnownPath; a folder that was
// renamed in place is also found by that parent search when its path holds
// another folder or nothing. Answers:
// - available: resolved path, writable = may create entries, message "";
// - permissionDenied "Source access denied" (or the system call's text when
//   its volume cannot be identified), with the path;
// - identityMismatch "Source volume identity changed", "Source directory
//   identity changed" or "Source creation identity changed", with the path;
// - directoryMissing "Source folder is missing" (the volume is mounted, or the
//   reference names none), no path;
// - volumeOffline "Source volume is offline" (no mounted volume has the
//   reference's identity), no path.
SourceStatus check(const SourceReference& reference);

// The reference of the folder the user picked as the new place of a saved
// source, accepted only when it is the same directory: birth time, volume and
// directory identity are compared in this order (those the saved reference
// records), and a saved reference without directory identity (a legacy
// source) only accepts its own path (NFC, and lower-cased on a volume that
// ignores case). Throws ProjectError::conflict "Selected folder creation
// identity changed", "Selected folder belongs to a different source volume",
// "Selected folder is not the saved source directory" or "The legacy source
// has no directory identity; select its original path", and what capture
// throws.
SourceReference relocate(const SourceReference& saved, const std::string& selected);

} // namespace zorvik::SourceLocator
