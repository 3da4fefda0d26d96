#pragma once

// The file-name rule of the previous generation's catalogues, shared by the
// import and the search cache removal. Private to ZorvikCore/LegacyImport.
//
// A catalogue of the photo folder F lies in the storage folder as
// B + ".sqlite", B being the standard Base64 text (with "=" padding) of F's
// UTF-8 bytes with every "/" replaced by "_" ("+" stays): /a?b> is
// catalogued in "L2E_Yj4=.sqlite".

#include <optional>
#include <string>
#include <string_view>

namespace zorvik::legacyCatalogName {

inline constexpr std::string_view catalogSuffix = ".sqlite";
inline constexpr std::string_view decisionsSuffix = ".decisions.json";

// The folder path `name` encodes, or absent when `name` is not a catalogue
// name: it must end in ".sqlite" (case significant), its stem must decode
// strictly (after "_" -> "/") and encode back to exactly the same stem, and
// the decoded bytes must be UTF-8 text beginning with "/". A NUL in the text
// refuses the name unless `allowNul`. Pure.
std::optional<std::string> folderPath(std::string_view name, bool allowNul);

} // namespace zorvik::legacyCatalogName
