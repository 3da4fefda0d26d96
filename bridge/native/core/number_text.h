#pragma once

#include <charconv>
#include <concepts>
#include <string>

// Numbers in the library's JSON replies are written with std::to_chars, which
// ignores the process locale: the program that loads this library sets
// LC_ALL from the environment, where printf("%g") could write "0,5".
namespace zorvik::cli {

template <std::integral T>
void appendInteger(std::string& out, T value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

template <std::integral T>
std::string formatInteger(T value) {
    std::string out;
    appendInteger(out, value);
    return out;
}

// General notation with six significant digits, as C's "%g" in the "C"
// locale: plain decimals when the rounded decimal exponent lies in -4..5,
// otherwise d.ddddde+XX; trailing fraction zeros and a trailing point
// dropped (0.5, 0.333333, 3, 1e-05, 1.5e+06). A value that is not finite has
// no JSON form and is written as null.
void appendGeneral(std::string& out, double value);
std::string formatGeneral(double value);

} // namespace zorvik::cli
