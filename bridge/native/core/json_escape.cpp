/*
 * Turns arbitrary bytes into text that is valid UTF-8, or tells whether they already are.
 * Multi-byte sequences are judged in one place, wellFormedLength; the loops of appendJsonString,
 * isValidUtf8 and escapedBytes step over ASCII themselves and ask it about the rest. They differ
 * in what an ill-formed part leads to: one U+FFFD, the answer false, or its bytes in hex. Each
 * step of these loops moves on by at least one byte, so they end on any input.
 */
#include "native/core/json_escape.h"

#include <cstdint>

namespace zorvik::cli {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Length of the well-formed UTF-8 sequence starting at `index`, or 0 when
// the bytes there are ill-formed; `invalidLength` then receives the length of
// the maximal ill-formed subpart (at least 1) that one U+FFFD replaces.
std::size_t wellFormedLength(std::string_view text, std::size_t index, std::size_t& invalidLength) {
    // Read as unsigned: where char is signed, a byte such as 0xC3 would be negative and miss the
    // ranges below.
    const auto byte = [&](std::size_t at) {
        return static_cast<std::uint8_t>(text[at]);
    };
    const std::uint8_t lead = byte(index);
    std::size_t length = 0;
    // Only the second byte can have a range narrower than 80..BF, and only after the leads E0, ED,
    // F0 and F4.
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            secondLow = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            secondHigh = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            secondLow = 0x90; // no overlong forms
        } else if (lead == 0xF4) {
            secondHigh = 0x8F; // nothing above U+10FFFF
        }
    } else {
        invalidLength = 1; // continuation byte, C0, C1 or F5..FF
        return 0;
    }
    // The lead is already accepted, so counting starts at 1. For E2 82 41 the loop stops at 41
    // with 2 matched, and the caller reads 41 again as the letter A. For E0 80 the second byte is
    // below A0, so 1 is matched and the 80 is judged afresh as a stray byte.
    std::size_t matched = 1;
    for (; matched < length; ++matched) {
        // A sequence cut off by the end of the text stops here, before a byte past the view is
        // read.
        if (index + matched >= text.size()) {
            break;
        }
        const std::uint8_t next = byte(index + matched);
        const std::uint8_t low = matched == 1 ? secondLow : 0x80;
        const std::uint8_t high = matched == 1 ? secondHigh : 0xBF;
        if (next < low || next > high) {
            break;
        }
    }
    if (matched == length) {
        return length;
    }
    invalidLength = matched;
    return 0;
}

// Printable ASCII that JSON takes as it is.
bool isPlain(std::uint8_t byte) {
    // The quote and the backslash are left out because they need an escape; DEL counts as plain.
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

} // namespace

void appendJsonString(std::string& out, std::string_view text) {
    // Enough for the two quotes and a text without escapes. Escapes make the string grow further:
    // a control byte can take six characters.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t index = 0;
    while (index < text.size()) {
        // Most texts are plain: their runs of printable ASCII are copied
        // whole rather than byte by byte.
        std::size_t plain = index;
        while (plain < text.size() && isPlain(static_cast<std::uint8_t>(text[plain]))) {
            ++plain;
        }
        if (plain > index) {
            out.append(text.data() + index, plain - index);
            index = plain;
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(text[index]);
        if (byte < 0x80) {
            switch (byte) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHexDigits[byte >> 4]);
                    out.push_back(kHexDigits[byte & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
            }
            ++index;
            continue;
        }
        // Set by wellFormedLength only when it returns 0, and read only then.
        std::size_t invalidLength = 0;
        const std::size_t length = wellFormedLength(text, index, invalidLength);
        if (length > 0) {
            out.append(text.substr(index, length));
            index += length;
        } else {
            out.append(kReplacement);
            // Skips the ill-formed part alone, so the byte that broke the sequence is still
            // written if it is good itself.
            index += invalidLength;
        }
    }
    out.push_back('"');
}

bool isValidUtf8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        if (static_cast<std::uint8_t>(text[index]) < 0x80) {
            ++index;
            continue;
        }
        std::size_t invalidLength = 0;
        const std::size_t length = wellFormedLength(text, index, invalidLength);
        if (length == 0) {
            return false;
        }
        index += length;
    }
    return true;
}

// The bytes 61 FF 62 become a\xFFb. ASCII is copied unchanged, control characters, quotes and
// backslashes included, so the result is not a JSON string.
std::string escapedBytes(std::string_view text) {
    constexpr char kUpperHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        if (static_cast<std::uint8_t>(text[index]) < 0x80) {
            out.push_back(text[index++]);
            continue;
        }
        std::size_t invalidLength = 0;
        const std::size_t length = wellFormedLength(text, index, invalidLength);
        if (length > 0) {
            out.append(text.substr(index, length));
            index += length;
            continue;
        }
        // The whole ill-formed part is written out, four characters a byte, where appendJsonString
        // would put a single replacement.
        for (std::size_t i = 0; i < invalidLength; ++i) {
            const auto byte = static_cast<std::uint8_t>(text[index + i]);
            out += "\\x";
            out.push_back(kUpperHex[byte >> 4]);
            out.push_back(kUpperHex[byte & 0x0F]);
        }
        index += invalidLength;
    }
    return out;
}

// An empty text gives the two quotes alone.
std::string jsonEscape(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

} // namespace zorvik::cli
