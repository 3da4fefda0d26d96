#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

// Numbers become text, and text numbers, only through <charconv>: the Qt
// program sets LC_ALL from the environment, so printf-style formatting could
// write "0,5".
namespace zorvik::numberText {

template <std::integral T>
std::string integer(T value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The shortest text that reads back as the same double ("0.1", "1e+16", "100").
std::string shortest(double value);

// The shortest round-trip text with at least one digit after the point when
// written without an exponent: 100.0, 307.2, 53.333333333333336, 1e+16.
// Infinity and NaN are "inf", "-inf" and "nan".
std::string decimal(double value);

// Whole-text parsing: leading or trailing characters, including white space
// and a '+' sign, are refused.
template <std::integral T>
std::optional<T> parseInteger(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDouble(std::string_view text);

} // namespace zorvik::numberText
