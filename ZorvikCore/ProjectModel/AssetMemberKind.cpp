/*
 * Cuts the path text down to its extension, then compares that in lower case with a fixed set.
 */
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"

#include <string>

namespace zorvik {

std::optional<AssetMemberKind> assetMemberKind(std::string_view photoPath) {
    // Trailing slashes go first, so "a/b.jpg//" is read as "b.jpg"; the size check leaves a lone
    // "/" in place.
    while (photoPath.size() > 1 && photoPath.back() == '/') {
        photoPath.remove_suffix(1);
    }
    const auto slash = photoPath.rfind('/');
    const auto name = slash == std::string_view::npos ? photoPath : photoPath.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot at the very end passes this test but leaves an empty extension, which matches nothing
    // below.
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    // ASCII lower-casing is enough: no non-ASCII character lower-cases to a
    // letter of the extensions below.
    std::string extension(name.substr(dot + 1));
    for (auto& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (extension == "arw" || extension == "nef" || extension == "cr2" || extension == "cr3") {
        return AssetMemberKind::raw;
    }
    if (extension == "jpg" || extension == "jpeg") {
        return AssetMemberKind::jpeg;
    }
    return std::nullopt;
}

} // namespace zorvik
