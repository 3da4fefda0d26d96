#pragma once

#include "ZorvikCore/FileOperations/FileUndoCleanupCheckpoint.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/RawEnum.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <optional>
#include <string>

namespace zorvik {

// What the undo of a `move` or `trash` does for one member. Written to JSON as
// its raw text, matched exactly.
enum class FileUndoMemberMode {
    // Leaves the member's files alone and completes it at once; binds no name,
    // copy or cleanup.
    untouched,
    // The original already lies at its original place under `originalName`;
    // nothing is transferred, but an owned output may still be removed.
    original,
    // The original is brought back under `originalName`, by exclusive rename
    // or, with `requiresCopy`, by a verified copy and an exclusive rename.
    restore,
};

// rawValue(), fromRawValue<FileUndoMemberMode>() (exactly "untouched",
// "original" or "restore") and the JSON coding come from RawEnum.h.
template <>
struct RawEnumTexts<FileUndoMemberMode> {
    static constexpr std::array cases{
        RawCase<FileUndoMemberMode>{FileUndoMemberMode::untouched, "untouched"},
        RawCase<FileUndoMemberMode>{FileUndoMemberMode::original, "original"},
        RawCase<FileUndoMemberMode>{FileUndoMemberMode::restore, "restore"},
    };
};

// The undo binding of one member, stored in the member checkpoint's "undo" key
// of a `move` or `trash` undo record. Bound once before the undo touches any
// file; afterwards only `cleanup` advances, as preserves() allows.
//
// JSON: {"mode", "originalName"?, "requiresCopy", "authorizationFromOperationID"?,
//        "cleanup"?}; "requiresCopy" is always written.
struct FileMemberUndoCheckpoint {
    FileUndoMemberMode mode = FileUndoMemberMode::untouched;
    // The name under which the original returns; present exactly for
    // `original` and `restore`.
    std::optional<std::string> originalName{};
    // True when the original comes back by a verified copy (the forward output
    // and the original folder lie on different volumes); only `restore`.
    bool requiresCopy = false;
    // Undo of a `move`: the earlier operation that, in the group's completed
    // history, already restored this member; always absent for a `trash` undo.
    std::optional<OperationID> authorizationFromOperationID{};
    // The output file this undo owns and removes for the member.
    std::optional<FileUndoCleanupCheckpoint> cleanup{};

    // Whether this binding (the candidate revision) keeps every piece of
    // evidence bound in `previous` (the stored revision): the same mode, name,
    // copy flag and authorisation; no cleanup added or dropped; the cleanup's
    // folder, name, version and digest unchanged, its phase not lower, and a
    // recorded holder field kept. Not symmetric. Never fails.
    bool preserves(const FileMemberUndoCheckpoint& previous) const;

    friend bool operator==(const FileMemberUndoCheckpoint&,
                           const FileMemberUndoCheckpoint&) = default;

    Json toJson() const;
    static FileMemberUndoCheckpoint fromJson(const Json& json);
};

} // namespace zorvik
