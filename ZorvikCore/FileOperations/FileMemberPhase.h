#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"

#include <cstdint>
#include <optional>

namespace zorvik {

// Progress of one member of a file operation. Written to JSON as its raw
// number (never as text). Phases only advance: a stored checkpoint never
// returns to a lower phase, so the enumerators compare in order.
enum class FileMemberPhase : std::int64_t {
    pending = 0,       // nothing yet (preparation may have bound source and output)
    staging = 1,       // copy strategy: the exclusive staging file exists
    verified = 2,      // the bytes that become the output are proven by SHA-256
    committed = 3,     // the output exists at the destination
    sourceHeld = 4,    // the source was moved, unchanged, into its holding folder or trash packet
    sourceRemoved = 5, // move by copy: the held source was removed
    trashed = 6,       // trash: the packet reached the system Trash, member proven inside it
    completed = 7,     // nothing left to do for the member
};

std::int64_t rawValue(FileMemberPhase phase);
// Exactly 0 to 7; any other number yields no value.
std::optional<FileMemberPhase> fileMemberPhaseFromRawValue(std::int64_t raw);

template <>
struct JsonCoding<FileMemberPhase> {
    static Json encode(FileMemberPhase phase);
    static FileMemberPhase decode(const Json& json);
};

} // namespace zorvik
