/*
 * Tests scopes for containment by directory identity and thins lists of them; overlaps() and
 * reduced() both rest on contains(), which looks for this scope's anchor among the other's
 * ancestors.
 */
#include "ZorvikCore/Scheduling/FileTreeScope.h"

#include <algorithm>

namespace zorvik {

bool FileTreeScope::contains(const FileTreeScope& other) const {
    if (isAll()) {
        return true;
    }
    if (other.isAll() || ancestors_->empty() || other.ancestors_->empty()) {
        return false;
    }
    const Ancestor& anchor = ancestors_->front();
    return std::any_of(
        other.ancestors_->begin(), other.ancestors_->end(), [&anchor](const Ancestor& candidate) {
            // With the same identity, the tail {"x"} contains {"x", "y"} but not {"xy"}, because
            // whole names are compared. The size test must come first, or std::equal could read
            // past a shorter path.
            const auto& prefix = anchor.relativeComponents;
            const auto& path = candidate.relativeComponents;
            return candidate.identity == anchor.identity && path.size() >= prefix.size() &&
                   std::equal(prefix.begin(), prefix.end(), path.begin());
        });
}

bool FileTreeScope::overlaps(const FileTreeScope& other) const {
    return contains(other) || other.contains(*this);
}

std::vector<FileTreeScope> FileTreeScope::reduced(const std::vector<FileTreeScope>& scopes) {
    std::vector<FileTreeScope> result;
    for (const FileTreeScope& next : scopes) {
        const bool covered =
            std::any_of(result.begin(), result.end(),
                        [&next](const FileTreeScope& kept) { return kept.contains(next); });
        if (covered) {
            continue;
        }
        // A wider scope replaces narrower ones kept earlier: a/b, a/c, then a leaves only a.
        std::erase_if(result, [&next](const FileTreeScope& kept) { return next.contains(kept); });
        result.push_back(next);
    }
    if (result.size() > maximumReducedCount) {
        return {all()};
    }
    return result;
}

} // namespace zorvik
