/*
 * Splits, joins and compares slash-separated paths byte by byte, without asking the file system.
 * Extension handling builds on lastComponent, so a dot in a parent folder's name is not taken for
 * an extension. lastComponent and parent both drop trailing slashes first and therefore split a
 * path at the same place. Results of type string_view point into the caller's text, which must
 * outlive them.
 */
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik::SourcePaths {

bool equalOrWithin(std::string_view path, std::string_view folder) {
    return path == folder || strictlyWithin(path, folder);
}

bool strictlyWithin(std::string_view path, std::string_view folder) {
    if (folder.empty()) {
        return false;
    }
    // The general test below would look for a second slash right after "/", and so would reject
    // "/a".
    if (folder == "/") {
        return path.size() > 1 && path.front() == '/';
    }
    // The byte after the folder text must be a slash, so "/a/bc" is not within "/a/b". The size
    // test comes first: it keeps that index in range and rejects "/a/b/", which names the folder
    // itself.
    return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

std::optional<std::string_view> extension(std::string_view path) {
    const auto name = lastComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

std::string_view deletingExtension(std::string_view path) {
    const auto ext = extension(path);
    if (!ext) {
        return path;
    }
    // The extension is a view into `path`: cut just before its ".".
    return path.substr(0, static_cast<std::size_t>(ext->data() - path.data()) - 1);
}

namespace {

// `path` without trailing slashes, except the one slash of the root.
std::string_view trimmed(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

} // namespace

std::string_view lastComponent(std::string_view path) {
    path = trimmed(path);
    if (path == "/") {
        return path;
    }
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parent(std::string_view path) {
    path = trimmed(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return std::string(path.substr(0, slash));
}

std::string join(std::string_view folder, std::string_view component) {
    std::string result(folder);
    if (result.empty() || result.back() != '/') {
        result += '/';
    }
    result += component;
    return result;
}

bool isComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (auto& c : result) {
        // Only the bytes A to Z change, so the bytes of multi-byte UTF-8 characters stay as they
        // are.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

bool hasXMPExtension(std::string_view path) {
    const auto ext = extension(path);
    return ext && asciiLowercased(*ext) == "xmp";
}

} // namespace zorvik::SourcePaths
