#pragma once

#include "ZorvikCore/Foundation/ProjectError.h"
#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <exception>
#include <optional>
#include <string>

namespace zorvik {

// Why a file operation or undo stopped (`blocked` or `partial`), as the
// engine saw it where it stopped. The record's `error` keeps the engine's
// own sentence for logs and details; what the program does about a stop (go
// on by itself once a file is back, word the row) is decided from this kind
// alone, never from that sentence. Written to JSON as its raw text.
enum class FileOperationStopKind {
    // A member's file was not where the journal or the photo's facts said:
    // moved out of the folder, deleted, or not there yet. Ends by itself
    // once the file is back unchanged.
    sourceFileAway,
    // The source folder itself was away (unplugged card, folder renamed or
    // removed). Ends by itself once the folder is back.
    sourceFolderAway,
    // A member's file is there but is no longer the version or the bytes
    // the decision saw: edited, replaced. Stays until the user decides.
    sourceChanged,
    // Another file holds the output name (or the staging name) the
    // operation needs; nothing is ever overwritten.
    outputOccupied,
    // The Trash was emptied, or the operation's saved packet is gone from
    // it.
    trashPacketMissing,
    // Another program took a photo's file away (deleted, moved out, saved
    // over, truncated) while the program removed the photo's other copy;
    // the photo's bytes were put back under a visible name at once. Retry
    // finishes the step.
    filePutBack,
    // Anything else: a disk error, a refused permission, a full disk, the
    // output away, a damaged record.
    other,
};

template <>
struct RawEnumTexts<FileOperationStopKind> {
    static constexpr std::array cases{
        RawCase<FileOperationStopKind>{FileOperationStopKind::sourceFileAway, "sourceFileAway"},
        RawCase<FileOperationStopKind>{FileOperationStopKind::sourceFolderAway, "sourceFolderAway"},
        RawCase<FileOperationStopKind>{FileOperationStopKind::sourceChanged, "sourceChanged"},
        RawCase<FileOperationStopKind>{FileOperationStopKind::outputOccupied, "outputOccupied"},
        RawCase<FileOperationStopKind>{FileOperationStopKind::trashPacketMissing,
                                       "trashPacketMissing"},
        RawCase<FileOperationStopKind>{FileOperationStopKind::filePutBack, "filePutBack"},
        RawCase<FileOperationStopKind>{FileOperationStopKind::other, "other"},
    };
};

// Whether a stop of this kind waits only for a file or folder to come back.
constexpr bool waitsForReturn(FileOperationStopKind kind) {
    return kind == FileOperationStopKind::sourceFileAway ||
           kind == FileOperationStopKind::sourceFolderAway;
}

// A ProjectError thrown where the engine knows why it stops: the kind
// travels with the error to the record the failure path stores. Everything
// that catches a ProjectError catches it too, message and error kind
// unchanged. Plain value, like ProjectError.
class FileOperationStop : public ProjectError {
public:
    FileOperationStop(FileOperationStopKind stopKind, ProjectError error)
        : ProjectError(std::move(error)), stopKind_(stopKind) {}

    FileOperationStopKind stopKind() const noexcept { return stopKind_; }

private:
    FileOperationStopKind stopKind_;
};

// The kind `error` carries when it is a FileOperationStop; nothing for any
// other error (the caller decides what an unkinded failure is).
std::optional<FileOperationStopKind> stopKindOf(const std::exception_ptr& error);

} // namespace zorvik
