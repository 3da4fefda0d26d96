#pragma once

#include "ZorvikCore/ProjectModel/RawEnum.h"

namespace zorvik {

// What a file operation does to each member file of its group. Written to JSON
// as its raw text; rawValue(), fromRawValue<FileAction>() and the coding come
// from RawEnum.h.
enum class FileAction {
    markOnly, // no file work; the decision is only recorded
    copy,     // a verified copy is written at the destination; the source stays
    move,     // the file ends at the destination and leaves the source folder
    trash,    // the file goes into a private packet, the packet into the system Trash
};

template <>
struct RawEnumTexts<FileAction> {
    static constexpr std::array cases{
        RawCase<FileAction>{FileAction::markOnly, "markOnly"},
        RawCase<FileAction>{FileAction::copy, "copy"},
        RawCase<FileAction>{FileAction::move, "move"},
        RawCase<FileAction>{FileAction::trash, "trash"},
    };
};

} // namespace zorvik
