#pragma once

#include <string>
#include <string_view>

// The file-browser order and the case-blind search of the library, over ICU
// in the process's default locale. Pure and thread-safe (each thread keeps
// its own collator).
namespace zorvik::app::localizedText {

// A byte string whose plain byte order is the localized standard order of
// the texts: case-insensitive (secondary strength: accents still count) and
// runs of digits compared by value, so "IMG_9" sorts before "IMG_10".
// Compare keys instead of texts when one text takes part in many
// comparisons.
std::string sortKey(std::string_view text);

// < 0, 0 or > 0 as `a` sorts before, with or after `b` in that order.
int compare(std::string_view a, std::string_view b);

// The form in which case-insensitive containment is decided: full Unicode
// case folding, then NFC. Bytes that are not UTF-8 become U+FFFD.
std::string folded(std::string_view text);

// Whether `text` contains `needle`, ignoring case. An empty needle is
// contained in everything.
bool containsIgnoringCase(std::string_view text, std::string_view needle);

} // namespace zorvik::app::localizedText
