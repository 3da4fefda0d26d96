#pragma once

#include "ZorvikCore/FileOperations/FileContentProof.h"
#include "ZorvikCore/FileOperations/FileKeptOutput.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <cstdint>
#include <string>
#include <variant>

namespace zorvik {

// What the undo of a copy finds, on disk and proven, for one member output of
// the forward operation. Plain value.
struct CopyUndoMemberInventory {
    // The copy lies in place as `name` in the output folder (`directory`, its
    // current reference); `proof` is the file's current version and digest.
    struct Output {
        SourceReference directory;
        std::string name;
        FileContentProof proof;
        friend bool operator==(const Output&, const Output&) = default;
    };
    // The copy lies as "held" in this undo's holding folder inside
    // `directory`: the holder's current resource identifier, its journaled
    // birth time and the held file's proof.
    struct Held {
        SourceReference directory;
        std::string holderID;
        std::int64_t holderBirth = 0;
        FileContentProof proof;
        friend bool operator==(const Held&, const Held&) = default;
    };
    // The forward copy left nothing to remove for the member.
    struct Untouched {
        friend bool operator==(const Untouched&, const Untouched&) = default;
    };
    // The held copy is already gone from the holding folder.
    struct Removed {
        friend bool operator==(const Removed&, const Removed&) = default;
    };

    // What the copy wrote is no longer there as it wrote it (edited,
    // replaced, moved away or deleted since): nothing of the copy's is left
    // to remove, and whatever lies at its name now stays. `message` says
    // what was found, for a caller that cannot go on without the output.
    struct Kept {
        FileKeptOutput why = FileKeptOutput::changed;
        std::string message;
        friend bool operator==(const Kept&, const Kept&) = default;
    };

    std::variant<Output, Held, Untouched, Removed, Kept> value;

    const Output* output() const { return std::get_if<Output>(&value); }
    const Held* held() const { return std::get_if<Held>(&value); }
    bool untouched() const { return std::holds_alternative<Untouched>(value); }
    bool removed() const { return std::holds_alternative<Removed>(value); }
    const Kept* kept() const { return std::get_if<Kept>(&value); }

    friend bool operator==(const CopyUndoMemberInventory&,
                           const CopyUndoMemberInventory&) = default;
};

} // namespace zorvik
