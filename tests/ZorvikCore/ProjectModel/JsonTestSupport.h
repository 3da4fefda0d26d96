#pragma once

#include "ZorvikCore/Foundation/Json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace zorvik::testing {

// The decoding error `text` raises when read as T, or absent when it reads.
template <class T>
std::optional<JsonDecodingError> decodeFailure(std::string_view text) {
    try {
        (void)json::decodeText<T>(text);
    } catch (const JsonDecodingError& error) {
        return error;
    }
    return std::nullopt;
}

// `base` with `key` removed, or replaced by `value` when one is given.
inline Json edited(Json base, const std::string& key, std::optional<Json> value = std::nullopt) {
    if (value) {
        base[key] = *value;
    } else {
        base.erase(key);
    }
    return base;
}

template <class T>
T roundTrip(const T& value) {
    return json::decodeText<T>(json::encodeText(value));
}

} // namespace zorvik::testing
