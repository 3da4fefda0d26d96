#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zorvik {

// The identity and version of one file. The file-operation engine and the
// undo decide by the remount comparisons below whether a file is still the one
// they journaled.
//
// JSON: {"byteCount": integer, "modifiedNanoseconds": integer,
//        "resourceID": string, "createdNanoseconds"?: integer}.
struct SourceVersion {
    std::int64_t byteCount = 0;
    // Last modification, nanoseconds since 1970-01-01 00:00 UTC.
    std::int64_t modifiedNanoseconds = 0;
    // "<device, signed decimal>:<inode, unsigned decimal>".
    std::string resourceID;
    // Birth time, nanoseconds since 1970-01-01 00:00 UTC.
    std::optional<std::int64_t> createdNanoseconds;

    // The inode part of resourceID: present only when resourceID is exactly two
    // non-empty pieces joined by one colon.
    std::optional<std::string> inode() const;

    // Same file object, even if its contents changed: equal inode text and
    // equal birth times, both present. The device part, size and modification
    // time are not compared (a remounted volume may get another device number).
    // A version without inode is never the same object as anything, itself
    // included.
    bool sameObjectAcrossRemount(const SourceVersion& other) const;
    // sameObjectAcrossRemount and equal byte count and modification time.
    bool sameVersionAcrossRemount(const SourceVersion& other) const;

    // Member-wise over all four fields, the device part included.
    friend bool operator==(const SourceVersion&, const SourceVersion&) = default;

    Json toJson() const;
    static SourceVersion fromJson(const Json& json);
};

} // namespace zorvik
