/*
 * Turns a catalogue file name back into the folder path it encodes, giving up at the first check
 * that fails, from the cheap suffix test to the tests on the decoded text.
 */
#include "ZorvikCore/LegacyImport/LegacyCatalogName.h"

#include "ZorvikCore/Foundation/Base64.h"
#include "ZorvikCore/Foundation/UnicodeText.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zorvik::legacyCatalogName {

std::optional<std::string> folderPath(std::string_view name, bool allowNul) {
    if (!name.ends_with(catalogSuffix)) {
        return std::nullopt;
    }
    const std::string_view stem = name.substr(0, name.size() - catalogSuffix.size());
    std::string encoded(stem);
    std::replace(encoded.begin(), encoded.end(), '_', '/');
    const auto bytes = base64::decode(encoded);
    if (!bytes) {
        return std::nullopt;
    }
    // The strict decoder already refuses most other spellings; comparing the
    // canonical re-encoding keeps the rule independent of its strictness.
    std::string again = base64::encode(*bytes);
    std::replace(again.begin(), again.end(), '/', '_');
    // A stem holding a real "/" decodes as well, but re-encodes with "_" and so is refused here.
    if (again != stem) {
        return std::nullopt;
    }
    std::string text(bytes->begin(), bytes->end());
    // Empty text fails starts_with, so the bare name ".sqlite" yields no path.
    if (!unicode::isValidUTF8(text) || !text.starts_with('/')) {
        return std::nullopt;
    }
    if (!allowNul && text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return text;
}

} // namespace zorvik::legacyCatalogName
