/*
 * Compares two folder identities by the facts that outlast a remount and converts an identity to
 * and from a JSON object. The writer and the reader must agree on the six keys and on which may be
 * absent, or stored references stop reading back.
 */
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

bool SourceReference::sameDirectoryAcrossRemount(const SourceReference& other) const {
    // Each optional is tested before it is dereferenced, so a value missing on either side gives
    // false. Two references that both lack a birth time do not match here, though == counts two
    // absences as equal.
    return volumeID && other.volumeID && *volumeID == *other.volumeID && directoryID &&
           other.directoryID && *directoryID == *other.directoryID && createdNanoseconds &&
           other.createdNanoseconds && *createdNanoseconds == *other.createdNanoseconds &&
           caseSensitive == other.caseSensitive;
}

Json SourceReference::toJson() const {
    return json::ObjectWriter()
        .put("lastKnownPath", lastKnownPath)
        .put("bookmark", bookmark)
        .put("volumeID", volumeID)
        .put("directoryID", directoryID)
        .put("caseSensitive", caseSensitive)
        .put("createdNanoseconds", createdNanoseconds)
        .done();
}

SourceReference SourceReference::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return SourceReference{
        .lastKnownPath = r.required<std::string>("lastKnownPath"),
        .bookmark = r.optional<std::vector<std::uint8_t>>("bookmark"),
        .volumeID = r.optional<std::string>("volumeID"),
        .directoryID = r.optional<std::string>("directoryID"),
        .caseSensitive = r.required<bool>("caseSensitive"),
        .createdNanoseconds = r.optional<std::int64_t>("createdNanoseconds"),
    };
}

} // namespace zorvik
