/*
 * Recognises a packet folder purely from its name, by fixed prefix and layout.
 */
#include "ZorvikCore/Sources/TrashPacketName.h"

#include "ZorvikCore/Foundation/UUID.h"

namespace zorvik {

bool isTrashPacketName(std::string_view name) {
    constexpr std::string_view prefix = "Zorvik Trash ";
    if (!name.starts_with(prefix)) {
        return false;
    }
    const auto rest = name.substr(prefix.size());
    // 73 is 36 + 1 + 36. Testing the size first keeps the index and both substr calls in range.
    return rest.size() == 73 && rest[36] == '-' && UUID::parse(rest.substr(0, 36)).has_value() &&
           UUID::parse(rest.substr(37)).has_value();
}

} // namespace zorvik
