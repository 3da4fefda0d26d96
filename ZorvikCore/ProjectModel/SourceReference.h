#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// The identity of one folder that survives a changed path and a remounted
// volume: a project's source folder, an output folder's anchor, the folders a
// file operation touches. Filled from the file system by the source locator;
// a plain value here.
//
// JSON: {"lastKnownPath": string, "bookmark"?: Base64, "volumeID"?: string,
//        "directoryID"?: string, "caseSensitive": bool,
//        "createdNanoseconds"?: integer}; absent optionals are left out.
struct SourceReference {
    // Absolute path when last captured or relocated (standardised, links resolved).
    std::string lastKnownPath;
    // Opaque bytes the source locator stores to find a moved folder again;
    // only stored and compared here.
    std::optional<std::vector<std::uint8_t>> bookmark;
    // UUID text of the volume holding the folder.
    std::optional<std::string> volumeID;
    // The folder's inode number in decimal.
    std::optional<std::string> directoryID;
    // Whether the volume tells names apart by case (an unknown answer is true).
    bool caseSensitive = true;
    // Birth time in nanoseconds since 1970-01-01 00:00 UTC.
    std::optional<std::int64_t> createdNanoseconds;

    // True exactly when both volume IDs, both directory IDs and both birth
    // times are present and equal, and the case flags are equal. Path and
    // bookmark play no part.
    bool sameDirectoryAcrossRemount(const SourceReference& other) const;

    // Member-wise over all six fields, path and bookmark bytes included.
    friend bool operator==(const SourceReference&, const SourceReference&) = default;

    Json toJson() const;
    static SourceReference fromJson(const Json& json);
};

} // namespace zorvik
