#pragma once

#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <string>

// Recognises a folder among known projects and in the folder history.
namespace zorvik::FolderIdentity {

// "<volumeID>:<directoryID>:<createdNanoseconds>" when the reference has all
// three (a full identity), else "legacy:<lastKnownPath>". Pure.
std::string key(const SourceReference& reference);

// Whether `candidate` is the folder `known` denotes. With a full identity in
// `known`: the candidate has the same volume, directory and birth time and
// the same case rule. Otherwise `known` is checked and, when available,
// captured again at its resolved path and compared the same way; any failure
// answers false. Blocks on the file system only in the second case; never
// throws.
bool matches(const SourceReference& known, const SourceReference& candidate);

} // namespace zorvik::FolderIdentity
