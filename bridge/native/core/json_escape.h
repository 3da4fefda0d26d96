#pragma once

#include <string>
#include <string_view>

namespace zorvik::cli {

// Returns `text` as a quoted JSON string: tab, line feed and carriage return
// as \t, \n and \r; backslash and double quote escaped; every other byte
// below 32 as \u00xx (lower-case hex); the slash and DEL unchanged.
//
// The result is always valid UTF-8: well-formed UTF-8 sequences pass through
// byte for byte, and every ill-formed part (a stray continuation byte, a
// truncated, overlong or surrogate sequence, a code point above U+10FFFF) is
// replaced by U+FFFD, one replacement per maximal ill-formed subpart as
// Unicode recommends. File names and camera fields are bytes, not text; one
// that is not UTF-8 must not make a whole JSON reply unreadable.
std::string jsonEscape(std::string_view text);

// Appends jsonEscape(text) to `out`.
void appendJsonString(std::string& out, std::string_view text);

// Whether `text` is well-formed UTF-8 throughout (jsonEscape would pass it
// through byte for byte).
bool isValidUtf8(std::string_view text);

// `text` for a message: well-formed UTF-8 as it is, every byte of an
// ill-formed part as \xHH (upper-case hex), so that a person can tell two
// such names apart and find the file.
std::string escapedBytes(std::string_view text);

} // namespace zorvik::cli
