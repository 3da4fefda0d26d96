#pragma once

// Enumerations stored as their raw text. An enumeration takes part by
// specialising RawEnumTexts with its cases in declaration order:
//
//     template <> struct RawEnumTexts<SelectedAction> {
//         static constexpr std::array cases{
//             RawCase<SelectedAction>{SelectedAction::copy, "copy"}, ...};
//     };
//
// It then has rawValue(), fromRawValue<E>(), allCases<E>() and a JSON coding
// as a bare string. Reading matches the raw text exactly (letter case
// included); any other string is corrupted data.

#include "ZorvikCore/Foundation/Json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

template <class E>
struct RawCase {
    E value;
    std::string_view text;
};

template <class E>
struct RawEnumTexts;

template <class E>
concept RawTextEnum = std::is_enum_v<E> && requires {
    RawEnumTexts<E>::cases;
};

template <RawTextEnum E>
constexpr std::string_view rawValue(E value) {
    for (const auto& c : RawEnumTexts<E>::cases) {
        if (c.value == value) {
            return c.text;
        }
    }
    return {};
}

template <RawTextEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& c : RawEnumTexts<E>::cases) {
        if (c.text == text) {
            return c.value;
        }
    }
    return std::nullopt;
}

// Every case in declaration order.
template <RawTextEnum E>
constexpr auto allCases() {
    constexpr auto& cases = RawEnumTexts<E>::cases;
    std::array<E, cases.size()> values{};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        values[i] = cases[i].value;
    }
    return values;
}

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
