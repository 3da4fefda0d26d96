/*
 * Converts doubles to text and back independently of the locale, with the shortest digits that
 * read back as the same value.
 */
#include "ZorvikCore/Foundation/NumberText.h"

#include <cmath>

namespace zorvik::numberText {

std::string shortest(double value) {
    // Large enough for any double: the shortest form takes at most 24 characters.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string decimal(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    // Handled before formatting, since "inf" contains neither a point nor an 'e' and would gain
    // ".0" below.
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    const double magnitude = std::fabs(value);
    char buffer[400];
    std::to_chars_result result;
    // Plain notation between 1e-4 and 2^53, exponent notation outside, so that
    // integers the double holds exactly print in full.
    if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0)) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    } else {
        result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    }
    std::string text(buffer, result.ptr);
    // 100.0 is formatted as "100" and becomes "100.0"; "1e+16" already has an 'e' and stays.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::optional<double> parseDouble(std::string_view text) {
    double value{};
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // Parsing stops at the first unusable character, so "1.5x" is caught by the pointer check.
    if (text.empty() || result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace zorvik::numberText
