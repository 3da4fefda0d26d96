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
// as a bare string (RawEnumCoding.h, included where values are coded).

#include "ZorvikCore/Foundation/JsonFwd.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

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

// Defined in RawEnumCoding.h; coding a value without it fails to compile.
template <RawTextEnum E>
struct JsonCoding<E>;

} // namespace zorvik
