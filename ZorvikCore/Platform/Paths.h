#pragma once

// Path text as the core compares folders: lexical standardisation, symbolic
// link resolution, and the normalised comparison form. Paths are bytes; none
// of these functions fails on text that is not UTF-8.

#include <string>
#include <string_view>

namespace zorvik::paths {

// Lexical normalisation without touching the file system: doubled slashes
// and "." components are dropped, ".." removes the component before it (and
// is dropped at the root of an absolute path), a trailing slash is dropped.
// "/a//b/./c/../" gives "/a/b"; "/.." gives "/"; "a/../.." gives "..";
// an empty relative result is "."; "" stays "".
std::string standardized(std::string_view path);

// The standardised path with its symbolic links resolved: realpath of the
// longest prefix that exists, followed by the rest of the components (which
// do not exist yet). A relative path is taken relative to the working
// directory. Never fails: when nothing resolves it is the standardised path.
// Blocks on the file system.
std::string resolvingSymlinks(std::string_view path);

// The nearest path at or above `path` (standardised, made absolute) that
// exists, following links; "/" at worst.
std::string nearestExistingAncestor(std::string_view path);

// The form folders and keys are compared in: standardised, links resolved,
// NFC, and lower-cased under the root locale unless caseSensitive.
std::string comparisonForm(std::string_view path, bool caseSensitive);

} // namespace zorvik::paths
