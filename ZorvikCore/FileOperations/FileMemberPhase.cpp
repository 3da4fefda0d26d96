/*
 * Converts member phases to and from their stored numbers, passing each number decoded from JSON
 * through one range check before the cast.
 */
#include "ZorvikCore/FileOperations/FileMemberPhase.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"

namespace zorvik {

std::int64_t rawValue(FileMemberPhase phase) {
    return static_cast<std::int64_t>(phase);
}

std::optional<FileMemberPhase> fileMemberPhaseFromRawValue(std::int64_t raw) {
    // Two bounds suffice because the enumerators run from 0 to 7 without gaps: 7 gives completed,
    // 8 and -1 give nothing. A phase added after completed needs the upper bound moved.
    if (raw < rawValue(FileMemberPhase::pending) || raw > rawValue(FileMemberPhase::completed)) {
        return std::nullopt;
    }
    return static_cast<FileMemberPhase>(raw);
}

Json JsonCoding<FileMemberPhase>::encode(FileMemberPhase phase) {
    return rawValue(phase);
}

FileMemberPhase JsonCoding<FileMemberPhase>::decode(const Json& json) {
    const auto raw = JsonCoding<std::int64_t>::decode(json);
    const auto phase = fileMemberPhaseFromRawValue(raw);
    if (!phase) {
        json::corrupted("unknown member phase " + numberText::integer(raw));
    }
    return *phase;
}

} // namespace zorvik
