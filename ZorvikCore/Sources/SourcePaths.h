#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Path text rules shared by discovery, grouping and the folder locators (the
// file-system side of paths is ZorvikCore/Platform/Paths.h). Pure text
// functions: paths are bytes and nothing here re-encodes them.
namespace zorvik::SourcePaths {

// True when `path` equals `folder` or lies below it, both in the same
// comparison form.
bool equalOrWithin(std::string_view path, std::string_view folder);
// True when `path` lies strictly below `folder`, both in the same comparison
// form.
bool strictlyWithin(std::string_view path, std::string_view folder);

// The extension of the last component: the text after its last ".", lowercased
// only by the caller. A component whose only "." is its first character (".xmp")
// or whose last character is "." has no extension.
std::optional<std::string_view> extension(std::string_view path);
// The path without the extension of its last component and the "." before it
// ("a/b.c.d" gives "a/b.c"); a path without extension is returned unchanged.
std::string_view deletingExtension(std::string_view path);

// The last component of a path as the folder's or file's name: "/a/b" and
// "/a/b/" give "b", "/" gives "/", "" gives "". A view into `path`.
std::string_view lastComponent(std::string_view path);
// The path without its last component ("/a/b" and "/a/b/" give "/a", "/a"
// and "/" give "/", a name without folder gives ".").
std::string parent(std::string_view path);
// `folder` joined with one more component.
std::string join(std::string_view folder, std::string_view component);

// True for a single folder or file name: not empty, not "." or "..", without
// "/" or NUL.
bool isComponent(std::string_view name);

// ASCII lower case, for file extensions.
std::string asciiLowercased(std::string_view text);
// True when the last component's extension is "xmp" in any case: the name of
// an XMP sidecar.
bool hasXMPExtension(std::string_view path);

} // namespace zorvik::SourcePaths
