#pragma once

// The JSON coding of every enumeration stored as its raw text (RawEnum.h):
// a bare string. Reading matches the raw text exactly (letter case
// included); any other string is corrupted data.

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <string>

namespace zorvik {

template <RawTextEnum E>
struct JsonCoding<E> {
    static Json encode(E value) { return std::string(rawValue(value)); }
    static E decode(const Json& json) {
        if (!json.is_string()) {
            json::typeMismatch("a string", json);
        }
        const auto& text = json.get_ref<const std::string&>();
        const auto value = fromRawValue<E>(text);
        if (!value) {
            json::corrupted("unknown case \"" + text + "\"");
        }
        return *value;
    }
};

} // namespace zorvik
