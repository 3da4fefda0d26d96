#pragma once

#include "ZorvikCore/ProjectModel/RawEnum.h"

namespace zorvik {

// State of a whole file operation. Written to JSON as its raw text. The
// permitted changes between states are FileOperationTransition's table.
enum class FileOperationState {
    queued,     // stored, waiting for the engine
    running,    // being executed
    paused,     // stopped by cancellation; resumable
    blocked,    // cannot proceed and has touched no file; `error` says why
    partial,    // stopped by a failure after touching files; resumable
    completed,  // all members finished
    superseded, // replaced by a later decision before any file was touched
    undone,     // reversed by a completed undo operation
};

template <>
struct RawEnumTexts<FileOperationState> {
    static constexpr std::array cases{
        RawCase<FileOperationState>{FileOperationState::queued, "queued"},
        RawCase<FileOperationState>{FileOperationState::running, "running"},
        RawCase<FileOperationState>{FileOperationState::paused, "paused"},
        RawCase<FileOperationState>{FileOperationState::blocked, "blocked"},
        RawCase<FileOperationState>{FileOperationState::partial, "partial"},
        RawCase<FileOperationState>{FileOperationState::completed, "completed"},
        RawCase<FileOperationState>{FileOperationState::superseded, "superseded"},
        RawCase<FileOperationState>{FileOperationState::undone, "undone"},
    };
};

// True for the finished states `completed`, `superseded` and `undone`: the
// engine, the undo and the file queue skip such records, and the journal
// refuses to replace them.
constexpr bool terminal(FileOperationState state) {
    return state == FileOperationState::completed || state == FileOperationState::superseded ||
           state == FileOperationState::undone;
}

} // namespace zorvik
