/*
 * Brings paths into a standard form, by text alone or with the help of the file system.
 * components() splits a path and join() rebuilds one from a range of the parts; standardized()
 * needs only these two. resolvingSymlinks() and nearestExistingAncestor() first make the path
 * absolute, then try ever shorter prefixes until one exists. comparisonForm() puts the Unicode key
 * on top of the resolved path.
 */
#include "ZorvikCore/Platform/Paths.h"

#include "ZorvikCore/Foundation/UnicodeText.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::paths {

namespace {

// The parts are views into path, which must outlive them. Empty parts are skipped, so "/a//b/"
// gives "a" and "b".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        const auto slash = path.find('/', i);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > i) {
            parts.push_back(path.substr(i, end - i));
        }
        i = end + 1;
    }
    return parts;
}

std::string join(bool absolute, const std::vector<std::string_view>& parts, std::size_t from,
                 std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to; ++k) {
        if (absolute || !out.empty()) {
            out += '/';
        }
        out += parts[k];
    }
    if (out.empty()) {
        return absolute ? "/" : ".";
    }
    return out;
}

// An empty path gives the working directory. When getcwd fails the result stays relative, which is
// why callers check for a leading slash.
std::string absolute(std::string_view path) {
    std::string standard = standardized(path);
    if (!standard.empty() && standard.front() == '/') {
        return standard;
    }
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) {
        return standard;
    }
    return standardized(std::string(cwd.get()) + "/" + standard);
}

bool realPath(const std::string& path, std::string& out) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return false;
    }
    out = resolved.get();
    return true;
}

} // namespace

std::string standardized(std::string_view path) {
    if (path.empty()) {
        return "";
    }
    const bool isAbsolute = path.front() == '/';
    std::vector<std::string_view> kept;
    for (const auto part : components(path)) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // For "a/../.." the first ".." removes "a" and the second, with nothing left to
            // remove, is kept. A kept ".." must not be removed by the next one, or "../.." would
            // shrink to ".".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!isAbsolute) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    return join(isAbsolute, kept, 0, kept.size());
}

std::string resolvingSymlinks(std::string_view path) {
    if (path.empty()) {
        return "";
    }
    // ".." is removed by text before links are followed, so "/link/../x" becomes "/x" wherever the
    // link points.
    const std::string full = absolute(path);
    // A NUL byte would cut the text short in the system calls.
    if (full.empty() || full.front() != '/' || full.find('\0') != std::string::npos) {
        return full;
    }
    std::string resolved;
    if (realPath(full, resolved)) {
        return resolved;
    }
    const auto parts = components(full);
    // The full path has just failed, so the first try drops one part; the last, keep == 0, is "/".
    // For "/a/b/new/x" where only "/a/b" exists, keep goes 3, 2, and then "new" and "x" are
    // appended.
    for (std::size_t keep = parts.size(); keep-- > 0;) {
        if (!realPath(join(true, parts, 0, keep), resolved)) {
            continue;
        }
        std::string out = resolved;
        for (std::size_t k = keep; k < parts.size(); ++k) {
            // Only a resolved "/" already ends in a slash; without the test the result would begin
            // with "//".
            if (out.back() != '/') {
                out += '/';
            }
            out += parts[k];
        }
        return out;
    }
    return full;
}

std::string nearestExistingAncestor(std::string_view path) {
    const std::string full = absolute(path);
    if (full.empty() || full.front() != '/' || full.find('\0') != std::string::npos) {
        return "/";
    }
    const auto parts = components(full);
    // Starts one higher than the number of parts because the test decrements first, so the full
    // path is tried too.
    for (std::size_t keep = parts.size() + 1; keep-- > 0;) {
        const std::string candidate = join(true, parts, 0, keep);
        struct stat s {};
        // stat follows links, so a dangling link counts as missing and the search moves on to its
        // parent.
        if (::stat(candidate.c_str(), &s) == 0) {
            return candidate;
        }
    }
    return "/";
}

std::string comparisonForm(std::string_view path, bool caseSensitive) {
    // Links are resolved on the original spelling, before case is folded, since a folded name
    // might not exist on disk.
    return unicode::comparisonKey(resolvingSymlinks(path), caseSensitive);
}

} // namespace zorvik::paths
