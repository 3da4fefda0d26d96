#include "ZorvikCore/Sources/FolderIdentity.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <exception>

namespace zorvik::FolderIdentity {

namespace {

bool hasFullIdentity(const SourceReference& reference) {
    return reference.volumeID && reference.directoryID && reference.createdNanoseconds;
}

} // namespace

std::string key(const SourceReference& reference) {
    if (hasFullIdentity(reference)) {
        return *reference.volumeID + ":" + *reference.directoryID + ":" +
               numberText::integer(*reference.createdNanoseconds);
    }
    return "legacy:" + reference.lastKnownPath;
}

bool matches(const SourceReference& known, const SourceReference& candidate) {
    if (hasFullIdentity(known)) {
        return known.sameDirectoryAcrossRemount(candidate);
    }
    const auto status = SourceLocator::check(known);
    if (!status.available() || !status.resolvedPath) {
        return false;
    }
    try {
        return candidate.sameDirectoryAcrossRemount(SourceLocator::capture(*status.resolvedPath));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace zorvik::FolderIdentity
