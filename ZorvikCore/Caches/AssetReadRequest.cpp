/*
 * Builds the two text keys of a photo read around one shared version text, so a changed file gets
 * new keys in both.
 */
#include "ZorvikCore/Caches/AssetReadRequest.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik {

namespace {

// "<resourceID>:<birth or unknown>:<modified>:<byte count>".
std::string versionText(const SourceVersion& version) {
    // A missing birth time is spelled out, which keeps it apart from a birth time of 0.
    return version.resourceID + ":" +
           (version.createdNanoseconds ? numberText::integer(*version.createdNanoseconds)
                                       : std::string("unknown")) +
           ":" + numberText::integer(version.modifiedNanoseconds) + ":" +
           numberText::integer(version.byteCount);
}

} // namespace

std::string AssetReadRequest::cacheKey() const {
    // The path goes last because it may itself contain ":".
    return projectID.description() + ":" + memberID.description() + ":" + volumeID.uppercased() +
           ":" + versionText(version) + ":" + path;
}

std::string AssetReadRequest::resourceKey() const {
    std::string extension;
    if (const auto found = SourcePaths::extension(SourcePaths::lastComponent(path))) {
        extension = SourcePaths::asciiLowercased(*found);
        // "IMG_1.JPG" and "IMG_1.jpeg" both end the key in "jpeg".
        if (extension == "jpg") {
            extension = "jpeg";
        }
    }
    return "asset-v1:" + volumeID.uppercased() + ":" + versionText(version) + ":" + extension;
}

} // namespace zorvik
