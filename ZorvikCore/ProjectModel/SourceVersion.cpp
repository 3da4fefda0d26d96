/*
 * Decides whether two file records mean the same file, or the same unchanged file, and converts a
 * record to and from JSON. The version test builds on the object test, which in turn builds on the
 * inode text cut out of resourceID.
 */
#include "ZorvikCore/ProjectModel/SourceVersion.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

std::optional<std::string> SourceVersion::inode() const {
    const auto colon = resourceID.find(':');
    // "42:9001" has its colon at 2 and yields "9001"; ":9001", "42:" and "4:2:1" all yield
    // nothing.
    if (colon == std::string::npos || colon == 0 || colon + 1 == resourceID.size() ||
        resourceID.find(':', colon + 1) != std::string::npos) {
        return std::nullopt;
    }
    return resourceID.substr(colon + 1);
}

bool SourceVersion::sameObjectAcrossRemount(const SourceVersion& other) const {
    const auto mine = inode();
    // Tested first because two absent optionals compare equal, which would make two malformed IDs
    // match.
    if (!mine) {
        return false;
    }
    const auto theirs = other.inode();
    if (!theirs || *theirs != *mine) {
        return false;
    }
    // File systems can reuse an inode number after a deletion, so equal inodes without both birth
    // times prove nothing.
    if (!createdNanoseconds || !other.createdNanoseconds) {
        return false;
    }
    return *createdNanoseconds == *other.createdNanoseconds;
}

bool SourceVersion::sameVersionAcrossRemount(const SourceVersion& other) const {
    return sameObjectAcrossRemount(other) && byteCount == other.byteCount &&
           modifiedNanoseconds == other.modifiedNanoseconds;
}

Json SourceVersion::toJson() const {
    return json::ObjectWriter()
        .put("byteCount", byteCount)
        .put("modifiedNanoseconds", modifiedNanoseconds)
        .put("resourceID", resourceID)
        .put("createdNanoseconds", createdNanoseconds)
        .done();
}

SourceVersion SourceVersion::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return SourceVersion{
        .byteCount = r.required<std::int64_t>("byteCount"),
        .modifiedNanoseconds = r.required<std::int64_t>("modifiedNanoseconds"),
        .resourceID = r.required<std::string>("resourceID"),
        .createdNanoseconds = r.optional<std::int64_t>("createdNanoseconds"),
    };
}

} // namespace zorvik
