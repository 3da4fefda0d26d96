#pragma once

// Unicode text services over ICU, for names and paths held as UTF-8 bytes.
//
// Paths are bytes: a name need not be valid UTF-8. Every function here accepts
// any bytes without failing; text that is not valid UTF-8 (malformed or
// overlong sequences, surrogates, values past U+10FFFF) is returned unchanged
// by nfc() (other functions say what they do with it), so such a name still
// opens the same file.
//
// All functions are pure and thread-safe.

#include <compare>
#include <string>
#include <string_view>

namespace zorvik::unicode {

bool isValidUTF8(std::string_view text);

// Only bytes below 0x80: such text is valid UTF-8 and its own NFC form.
bool isASCII(std::string_view text);

// The text for a message a person reads: valid UTF-8 unchanged, every byte of
// a sequence that is not valid UTF-8 written as "\x" and two lower-case hex
// digits ("caf\xe9"), so the message names the bytes exactly and is itself
// valid UTF-8.
std::string escapingInvalidBytes(std::string_view text);

// Normalisation form C (canonical composition). Invalid UTF-8: unchanged.
std::string nfc(std::string_view text);

// Lower-casing under the root locale (the same as "en_US_POSIX": no Turkish or
// Lithuanian rules). Bytes that are not UTF-8 stay as they are, and the valid
// text around them is still lowered, so case-blind comparison of such names
// works.
std::string lowercased(std::string_view text);

// The Unicode White_Space property: spaces, tabs, line and paragraph breaks
// (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool isWhitespace(char32_t c);

// General categories Cc (controls) and Cf (format characters such as U+200B,
// U+200E, U+FEFF).
bool isControl(char32_t c);

// The text without leading and trailing white space (isWhitespace). Bytes that
// are not valid UTF-8 count as non-space and stay.
std::string trimmingWhitespace(std::string_view text);

// Whether any code point of the text is a control (isControl). Invalid UTF-8
// sequences are not code points and do not count.
bool containsControl(std::string_view text);

// Canonical equivalence: equal NFC forms.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Order by the Unicode scalar values of the NFC forms. (For valid UTF-8 the
// byte order is the code point order; invalid text compares by its bytes.)
std::strong_ordering compareCodePoints(std::string_view a, std::string_view b);

// The form two names or paths are compared in: NFC, and lower-cased unless the
// volume tells names apart by case.
std::string comparisonKey(std::string_view text, bool caseSensitive);

} // namespace zorvik::unicode
