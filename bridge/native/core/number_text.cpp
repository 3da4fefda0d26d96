/*
 * Writes doubles as short decimal text through std::to_chars, with null for NaN and the
 * infinities.
 */
#include "native/core/number_text.h"

#include <cmath>

namespace zorvik::cli {

void appendGeneral(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The longest results, such as -1.23457e+308, take 13 characters, so the buffer cannot run
    // out.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, result.ptr);
}

std::string formatGeneral(double value) {
    std::string out;
    appendGeneral(out, value);
    return out;
}

} // namespace zorvik::cli
