#pragma once

#include "ZorvikCore/FileOperations/FileContentProof.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"

#include <optional>
#include <variant>

namespace zorvik {

// Where the undo of a move or trash stands with one bound member, proven from
// the disk now. Plain value.
struct RestorationUndoTransferInventory {
    // The original is back in its slot with the version and digest the undo
    // bound; `proof` is of the file there.
    struct Restored {
        FileContentProof proof;
        friend bool operator==(const Restored&, const Restored&) = default;
    };
    // Not back yet: `proof` is of the file still to bring back, where it lies;
    // `temporary` the current version of this undo's own restore temporary,
    // absent when there is none.
    struct Pending {
        FileContentProof proof;
        std::optional<SourceVersion> temporary;
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    // The member's undo leaves it alone.
    struct Untouched {
        friend bool operator==(const Untouched&, const Untouched&) = default;
    };
    // The undo put the original back, and the file in its slot is no longer
    // the one it put there (edited or replaced by the user since): the
    // user's, left as it is. Whatever the forward operation left elsewhere
    // is then the only copy of the bytes the undo brought back, and stays.
    struct Changed {
        friend bool operator==(const Changed&, const Changed&) = default;
    };

    std::variant<Restored, Pending, Untouched, Changed> value;

    const Restored* restored() const { return std::get_if<Restored>(&value); }
    const Pending* pending() const { return std::get_if<Pending>(&value); }
    bool untouched() const { return std::holds_alternative<Untouched>(value); }
    bool changed() const { return std::holds_alternative<Changed>(value); }

    friend bool operator==(const RestorationUndoTransferInventory&,
                           const RestorationUndoTransferInventory&) = default;
};

} // namespace zorvik
