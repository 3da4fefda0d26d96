#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zorvik {

// Progress of removing one output file that an undo owns. Written to JSON as
// its raw number; the phase only advances.
enum class FileUndoCleanupPhase : std::int64_t {
    pending = 0, // nothing done yet
    holding = 1, // a private holder folder exists and its identity is recorded
    held = 2,    // the file is inside the holder and proven unchanged
    removed = 3, // the held file was removed
};

std::int64_t rawValue(FileUndoCleanupPhase phase);
// Exactly 0 to 3; any other number yields no value.
std::optional<FileUndoCleanupPhase> fileUndoCleanupPhaseFromRawValue(std::int64_t raw);

template <>
struct JsonCoding<FileUndoCleanupPhase> {
    static Json encode(FileUndoCleanupPhase phase);
    static FileUndoCleanupPhase decode(const Json& json);
};

// An output file that a forward operation produced and that the undo of a
// `move` owns and removes once the member's original is back.
//
// `name` and `sha256` never change once bound; a stored update also keeps
// `directory` and `version`, never lowers `phase` and never drops or changes a
// recorded holder field (FileMemberUndoCheckpoint::preserves enforces this).
//
// JSON: {"directory", "name", "version", "sha256", "phase",
//        "holderDirectoryID"?, "holderCreatedNanoseconds"?}.
struct FileUndoCleanupCheckpoint {
    // The folder holding the output file.
    SourceReference directory;
    // The output file's name in `directory`.
    std::string name;
    // The output file as bound; its birth time must be known (record validation).
    SourceVersion version;
    // SHA-256 of the output's contents as bound, 64 lowercase hexadecimal digits.
    std::string sha256;
    FileUndoCleanupPhase phase = FileUndoCleanupPhase::pending;
    // "<device>:<inode>" of the private holder folder made for this removal,
    // recorded before the file is moved into it.
    std::optional<std::string> holderDirectoryID{};
    // Birth time of that holder folder in nanoseconds.
    std::optional<std::int64_t> holderCreatedNanoseconds{};

    friend bool operator==(const FileUndoCleanupCheckpoint&,
                           const FileUndoCleanupCheckpoint&) = default;

    Json toJson() const;
    static FileUndoCleanupCheckpoint fromJson(const Json& json);
};

} // namespace zorvik
