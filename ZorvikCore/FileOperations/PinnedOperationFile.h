#pragma once

#include "ZorvikCore/Platform/FileDescriptor.h"

#include <memory>

namespace zorvik {

// An open file of a file operation: a source opened read-only, or a staging
// file opened for reading and writing. Made only by VerifiedFileIO.
//
// Ownership: copies share one instance; the descriptor is closed when the last
// copy is destroyed, and by nothing else. Immutable; copies may be used from
// any thread (the file's contents are another matter: the engine serialises
// every file mutation).
class PinnedOperationFile {
public:
    // Takes ownership of `descriptor`, opened close-on-exec.
    PinnedOperationFile(FileDescriptor descriptor, bool writable);

    int descriptor() const { return state_->descriptor.get(); }
    // True when opened for reading and writing.
    bool writable() const { return state_->writable; }

private:
    struct State {
        FileDescriptor descriptor;
        bool writable = false;
    };
    std::shared_ptr<const State> state_;
};

} // namespace zorvik
