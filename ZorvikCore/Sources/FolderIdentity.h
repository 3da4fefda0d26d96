#pragma once

#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <string>

// Recognises a folder among known projects and in the folder history.
namespace zorvik::FolderIdentity {

// "<volumeID>:<directoryID>:<createdNanoseconds>" when the reference has all
// three (a full identity), else "legacy:<lastKnownPath>". Pure.
std::string key(const SourceReference& reference);

// Whether `candidate` is the folder `known` denotes. Two references with a
// full identity match when volume, directory and birth time and the case
// rule are the same (pure). A reference without one stands for the folder
// at its path: it is checked and, when available, captured again there.
// Then the identities are compared when both sides have them; otherwise the
// two paths are compared in the volume's comparison form (standardised,
// links resolved, NFC, case-folded on a volume that ignores case), so a
// path-only reference matches another of the same folder. Any failure
// answers false. Blocks on the file system unless both identities are full;
// never throws.
bool matches(const SourceReference& known, const SourceReference& candidate);

} // namespace zorvik::FolderIdentity
