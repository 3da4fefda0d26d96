#pragma once

#include "ZorvikCore/FileOperationUndo/CopyUndoMemberInventory.h"
#include "ZorvikCore/FileOperations/FileContentProof.h"
#include "ZorvikCore/FileOperations/FileKeptOutput.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <optional>
#include <string>
#include <variant>

namespace zorvik {

// What the undo of a move or trash finds, on disk and proven, for one member
// of the forward operation before it binds the member. Plain value.
struct RestorationUndoMemberInventory {
    // The original still stands in its slot: `directory` (its folder's
    // current reference) / `name`, proven now. `copiedOutput` is the forward's
    // output the undo removes afterwards, when there is one.
    struct Original {
        SourceReference directory;
        std::string name;
        FileContentProof proof;
        std::optional<CopyUndoMemberInventory> copiedOutput;
        friend bool operator==(const Original&, const Original&) = default;
    };
    // The file at `sourceDirectory`/`sourceName`, proven now, goes back to
    // `originalDirectory`/`originalName`: by an exclusive rename, or with
    // `requiresCopy` by a verified copy through a restore temporary.
    struct Restore {
        SourceReference originalDirectory;
        std::string originalName;
        SourceReference sourceDirectory;
        std::string sourceName;
        FileContentProof proof;
        bool requiresCopy = false;
        std::optional<CopyUndoMemberInventory> copiedOutput;
        friend bool operator==(const Restore&, const Restore&) = default;
    };
    // The forward operation never acted on the member; or, with `kept`,
    // what it left was changed by the user since (the moved photo edited,
    // replaced, moved away or deleted, or another file put in its original
    // slot), and the undo leaves every file where it is.
    struct Untouched {
        std::optional<FileKeptOutput> kept;
        friend bool operator==(const Untouched&, const Untouched&) = default;
    };

    std::variant<Original, Restore, Untouched> value;

    const Original* original() const { return std::get_if<Original>(&value); }
    const Restore* restore() const { return std::get_if<Restore>(&value); }
    bool untouched() const { return std::holds_alternative<Untouched>(value); }

    friend bool operator==(const RestorationUndoMemberInventory&,
                           const RestorationUndoMemberInventory&) = default;
};

} // namespace zorvik
