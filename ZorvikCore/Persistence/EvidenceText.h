#pragma once

#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <optional>
#include <string>
#include <string_view>

// How the repository's evidence checks compare and build path text: paths,
// names and digests are equal when they are canonically equivalent (a
// composed and a decomposed spelling of one name are the same name), and a
// folder joined with a name gets exactly one separator between them. Pure
// functions.
namespace zorvik::evidenceText {

inline bool same(std::string_view a, std::string_view b) {
    return unicode::canonicallyEqual(a, b);
}

// Both absent, or both present and the same text.
inline bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

// Present on both sides and the same text.
inline bool samePresent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && same(*a, *b);
}

inline std::string joined(std::string_view folder, std::string_view name) {
    return SourcePaths::join(folder, name);
}

} // namespace zorvik::evidenceText
