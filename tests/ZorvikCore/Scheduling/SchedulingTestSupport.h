#pragma once

#include "ZorvikCore/Scheduling/FileTreeScope.h"

#include <string>
#include <vector>

namespace zorvik::test {

// A scope as a capture would build it for the directory `/d1/d2/...` (all of
// which exist) with `tail` below it, where every directory's identity is its
// path: "dir:/d1/d2". Renamed or remounted folders are written by hand.
inline FileTreeScope scopeAt(const std::vector<std::string>& directories,
                             const std::vector<std::string>& tail = {}) {
    std::vector<FileTreeScope::Ancestor> ancestors;
    for (std::size_t depth = directories.size() + 1; depth-- > 0;) {
        std::string path;
        for (std::size_t i = 0; i < depth; ++i) {
            path += "/" + directories[i];
        }
        std::vector<std::string> components(directories.begin() + static_cast<long>(depth),
                                            directories.end());
        components.insert(components.end(), tail.begin(), tail.end());
        ancestors.push_back({"dir:" + (path.empty() ? std::string("/") : path), components});
    }
    return FileTreeScope(std::move(ancestors));
}

} // namespace zorvik::test
