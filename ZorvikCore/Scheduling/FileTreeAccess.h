#pragma once

#include "ZorvikCore/Scheduling/FileTreeScope.h"

#include <utility>

namespace zorvik {

enum class FileTreeAccessMode { read, write };

// A directory subtree a piece of scheduled work reads or writes. Two accesses
// conflict when at least one writes and their scopes overlap; two reads never
// conflict. An immutable value; share it freely between threads.
struct FileTreeAccess {
    FileTreeAccess(FileTreeScope scope, FileTreeAccessMode mode)
        : scope(std::move(scope)), mode(mode) {}

    FileTreeScope scope;
    FileTreeAccessMode mode;

    bool conflicts(const FileTreeAccess& other) const {
        return (mode == FileTreeAccessMode::write || other.mode == FileTreeAccessMode::write) &&
               scope.overlaps(other.scope);
    }

    friend bool operator==(const FileTreeAccess&, const FileTreeAccess&) = default;
};

} // namespace zorvik
