#pragma once

#include <cstdint>
#include <string>

namespace zorvik {

// A named point inside a file operation or its undo at which the
// coordinator's optional boundary hook is awaited. Every kind but
// beforeUndoCompletion names the member concerned by its index in the plan.
// Tests and the crash harness use the hook to stop an operation at an exact
// step; the program installs none.
//
// Plain value; equal when kind and member index are equal.
struct FileOperationBoundary {
    enum class Kind {
        beforeCommit,
        afterCommit,
        beforeSourceRemoval,
        afterSourceRemoval,
        beforeTrash,
        afterTrash,
        beforeUndoHold,
        afterUndoHold,
        beforeUndoRemoval,
        afterUndoRemoval,
        beforeUndoRestore,
        afterUndoRestore,
        beforeUndoCompletion,
    };

    Kind kind = Kind::beforeCommit;
    // The member's index in the plan; 0 for beforeUndoCompletion.
    std::int64_t memberIndex = 0;

    static FileOperationBoundary beforeCommit(std::int64_t index) {
        return {Kind::beforeCommit, index};
    }
    static FileOperationBoundary afterCommit(std::int64_t index) {
        return {Kind::afterCommit, index};
    }
    static FileOperationBoundary beforeSourceRemoval(std::int64_t index) {
        return {Kind::beforeSourceRemoval, index};
    }
    static FileOperationBoundary afterSourceRemoval(std::int64_t index) {
        return {Kind::afterSourceRemoval, index};
    }
    static FileOperationBoundary beforeTrash(std::int64_t index) {
        return {Kind::beforeTrash, index};
    }
    static FileOperationBoundary afterTrash(std::int64_t index) {
        return {Kind::afterTrash, index};
    }

    friend bool operator==(const FileOperationBoundary&, const FileOperationBoundary&) = default;
};

// "afterCommit(2)", "beforeUndoCompletion": for test output and logs.
std::string describe(const FileOperationBoundary& boundary);

} // namespace zorvik
