/*
 * Checks, normalises, lower-cases, trims and compares UTF-8 text with ICU, accepting input that
 * may hold invalid bytes. Pure ASCII takes shortcuts past ICU where it can; other text is mostly
 * walked by next(), whose negative result marks an invalid sequence. The comparison functions rest
 * on nfc(), so composed and decomposed spellings of a character match, while invalid text goes
 * through nfc() byte for byte.
 */
#include "ZorvikCore/Foundation/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace zorvik::unicode {

namespace {

icu::UnicodeString toICU(std::string_view text) {
    // ICU replaces invalid bytes with U+FFFD here, which would lose them, so callers pass only
    // text or runs already found valid.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Decodes the code point at i and advances i; a negative value for a byte
// sequence that is not valid UTF-8 (i then moves past it).
UChar32 next(std::string_view text, std::size_t& i) {
    int32_t index = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()),
            c);
    i = static_cast<std::size_t>(index);
    return c;
}

const icu::Normalizer2& nfcInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        throw std::runtime_error("Unicode normalisation data is unavailable");
    }
    // ICU owns this shared instance; it must not be deleted.
    return *normalizer;
}

} // namespace

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidUTF8(std::string_view text) {
    // next() works with 32-bit offsets, so longer text is reported as not valid, and nfc() then
    // returns it unchanged.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (next(text, i) < 0) {
            return false;
        }
    }
    return true;
}

std::string escapingInvalidBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t start = i;
        if (next(text, i) >= 0) {
            out.append(text.substr(start, i - start));
            continue;
        }
        // A rejected sequence can span several bytes, and each gets its own escape: a text ending
        // in the cut-off sequence E2 82 ends in "\xe2\x82".
        for (std::size_t k = start; k < i; ++k) {
            const auto byte = static_cast<unsigned char>(text[k]);
            char digits[2] = {'0', '0'};
            // One digit for values below 16 lands in the second place.
            char* const first = byte < 16 ? digits + 1 : digits;
            std::to_chars(first, digits + 2, byte, 16);
            out += "\\x";
            out.append(digits, 2);
        }
    }
    return out;
}

std::string nfc(std::string_view text) {
    // ASCII is already in NFC. Invalid text is returned as it is, because the conversion would
    // replace its bad bytes.
    if (isASCII(text) || !isValidUTF8(text)) {
        return std::string(text);
    }
    const auto& normalizer = nfcInstance();
    const icu::UnicodeString source = toICU(text);
    UErrorCode status = U_ZERO_ERROR;
    if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    status = U_ZERO_ERROR;
    // For example, "e" followed by U+0301 (bytes 65 CC 81) becomes U+00E9 (bytes C3 A9), so the
    // result can differ in length from the input.
    const icu::UnicodeString normalized = normalizer.normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    return toUTF8(normalized);
}

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (auto& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string(text);
    }
    // Each valid run is lowered; a byte that is not UTF-8 stays where it is.
    std::string out;
    out.reserve(text.size());
    // First byte not yet written to the output. Whole runs are lowered rather than single code
    // points because some mappings depend on neighbours, such as the Greek final sigma.
    std::size_t runStart = 0;
    const auto flush = [&](std::size_t runEnd) {
        if (runEnd > runStart) {
            icu::UnicodeString value = toICU(text.substr(runStart, runEnd - runStart));
            // The root locale keeps the result the same for every user; Turkish rules, for
            // instance, would turn "I" into a dotless i.
            value.toLower(icu::Locale::getRoot());
            value.toUTF8String(out);
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (next(text, i) < 0) {
            // For bytes C3 89 FF C3 80, the failure at 2 lowers the run 0 to 2, copies FF
            // unchanged and starts the next run at 3.
            flush(at);
            out.append(text.substr(at, i - at));
            runStart = i;
        }
    }
    flush(text.size());
    return out;
}

bool isWhitespace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool isControl(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    // Format characters count as well, so invisible ones such as the zero-width joiner U+200D are
    // reported.
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

std::string trimmingWhitespace(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string(text);
    }
    // First non-space code point from the front.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t i = begin;
        const UChar32 c = next(text, i);
        // An invalid byte ends the trimming just as a visible character does, so it is kept.
        if (c < 0 || !isWhitespace(static_cast<char32_t>(c))) {
            break;
        }
        begin = i;
    }
    // Last non-space code point from the back.
    std::size_t end = text.size();
    // The scan stops at begin, so text made only of white space, where begin has reached the end,
    // gives an empty string. For " a ", begin is 1 and end drops from 3 to 2, leaving "a".
    while (end > begin) {
        int32_t index = static_cast<int32_t>(end);
        UChar32 c = 0;
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(begin), index,
                c);
        if (c < 0 || !isWhitespace(static_cast<char32_t>(c))) {
            break;
        }
        end = static_cast<std::size_t>(index);
    }
    return std::string(text.substr(begin, end - begin));
}

bool containsControl(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    for (std::size_t i = 0; i < text.size();) {
        const UChar32 c = next(text, i);
        // Invalid sequences are passed over and do not count as controls.
        if (c >= 0 && isControl(static_cast<char32_t>(c))) {
            return true;
        }
    }
    return false;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Identical bytes settle the answer without normalising either side.
    return a == b || nfc(a) == nfc(b);
}

std::strong_ordering compareCodePoints(std::string_view a, std::string_view b) {
    const std::string na = nfc(a);
    const std::string nb = nfc(b);
    // Compared as unsigned bytes: UTF-8 byte order is code point order.
    const auto* pa = reinterpret_cast<const unsigned char*>(na.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(nb.data());
    // When one text is a prefix of the other, the shorter sorts first; canonically equal texts
    // compare as equal.
    return std::lexicographical_compare_three_way(pa, pa + na.size(), pb, pb + nb.size());
}

std::string comparisonKey(std::string_view text, bool caseSensitive) {
    // "H" with U+0331 has no composed form, but its lower case "h" with U+0331 composes to U+1E96,
    // so one pass before lowering would not be enough.
    std::string key = nfc(text);
    // Lower-casing can leave a sequence that composes further; normalise again.
    return caseSensitive ? key : nfc(lowercased(key));
}

} // namespace zorvik::unicode
