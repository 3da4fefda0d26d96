#include "ZorvikCore/Sources/FolderIdentity.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <exception>
#include <optional>

namespace zorvik::FolderIdentity {

namespace {

bool hasFullIdentity(const SourceReference& reference) {
    return reference.volumeID && reference.directoryID && reference.createdNanoseconds;
}

// The folder `reference` denotes, captured afresh where it is now; absent
// when it is not available or cannot be captured.
std::optional<SourceReference> capturedNow(const SourceReference& reference) {
    const auto status = SourceLocator::check(reference);
    if (!status.available() || !status.resolvedPath) {
        return std::nullopt;
    }
    try {
        return SourceLocator::capture(*status.resolvedPath);
    } catch (const std::exception&) {
        return std::nullopt;
    }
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
        if (hasFullIdentity(candidate)) {
            return known.sameDirectoryAcrossRemount(candidate);
        }
        // A reference stored without identity (a folder the legacy import
        // found missing) stands for the folder at its path.
        const auto present = capturedNow(candidate);
        return present && known.sameDirectoryAcrossRemount(*present);
    }
    const auto present = capturedNow(known);
    if (!present) {
        return false;
    }
    if (hasFullIdentity(candidate) && hasFullIdentity(*present)) {
        return candidate.sameDirectoryAcrossRemount(*present);
    }
    // Two references without a full identity (or a volume that records no
    // birth time) can only be told apart by where they point: the same
    // path in the volume's comparison form is the same folder. Comparing
    // identities here answered false for every such pair, so a project
    // imported while its folder was missing could never be opened again.
    try {
        return paths::comparisonForm(candidate.lastKnownPath, present->caseSensitive) ==
               unicode::comparisonKey(present->lastKnownPath, present->caseSensitive);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace zorvik::FolderIdentity
