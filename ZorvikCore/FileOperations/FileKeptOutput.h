#pragma once

#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <array>

namespace zorvik {

// Why an undo left a member's file where it is instead of removing it (or
// putting it back): the undo still ends, and the photo reads what its files
// show. Written to JSON as its raw text, matched exactly.
enum class FileKeptOutput {
    // The file changed since the operation made it (edited, replaced, moved
    // away or deleted by the user): it is no longer the operation's to take.
    changed,
    // The photo's bytes are proven nowhere else (its original is gone from
    // its folder or changed, and it is not in the Trash): removing the file
    // would lose the photo.
    onlyCopy,
};

// rawValue(), fromRawValue<FileKeptOutput>() (exactly "changed" or
// "onlyCopy") and the JSON coding come from RawEnum.h.
template <>
struct RawEnumTexts<FileKeptOutput> {
    static constexpr std::array cases{
        RawCase<FileKeptOutput>{FileKeptOutput::changed, "changed"},
        RawCase<FileKeptOutput>{FileKeptOutput::onlyCopy, "onlyCopy"},
    };
};

} // namespace zorvik
