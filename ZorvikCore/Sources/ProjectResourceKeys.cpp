/*
 * Builds one text key per source folder, from volume and inode identity when both are recorded, so
 * a rename does not change the key.
 */
#include "ZorvikCore/Sources/ProjectResourceKeys.h"

#include "ZorvikCore/Platform/Paths.h"

namespace zorvik::ProjectResourceKeys {

std::string sourceDirectory(const SourceReference& reference) {
    if (reference.volumeID && reference.directoryID) {
        return "source-directory:" + *reference.volumeID + ":" + *reference.directoryID;
    }
    return "source-path:" + paths::comparisonForm(reference.lastKnownPath, reference.caseSensitive);
}

} // namespace zorvik::ProjectResourceKeys
