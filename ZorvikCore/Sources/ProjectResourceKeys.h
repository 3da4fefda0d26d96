#pragma once

#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <string>

// Keys under which the task scheduler serialises work on shared resources.
namespace zorvik::ProjectResourceKeys {

// The exclusive key of a source folder: "source-directory:<volumeID>:
// <directoryID>" when the reference has both (the birth time is not part of
// it), else "source-path:" followed by lastKnownPath standardised, links
// resolved, NFC and, unless the reference is case-sensitive, lower-cased.
// Blocks on the file system only in the second case; never throws.
std::string sourceDirectory(const SourceReference& reference);

} // namespace zorvik::ProjectResourceKeys
