#pragma once

#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileStatus.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zorvik {

// An open directory through which verified file access names files, one
// component at a time. Made only by VerifiedFileIO (and by tests from a
// descriptor they opened themselves).
//
// Ownership: copies share one instance; the descriptor is closed when the last
// copy is destroyed, and by nothing else. The directory stays the same pinned
// directory when it is renamed, moved within its volume or emptied;
// VerifiedFileIO::path then reports where it is now.
//
// Immutable after construction; copies may be used from any thread at once.
class PinnedFileDirectory {
public:
    // Takes ownership of `descriptor`, a directory opened close-on-exec and
    // never through a symbolic link. REQUIRES: `status` describes that same
    // descriptor (fileStatus(descriptor)).
    PinnedFileDirectory(FileDescriptor descriptor, const FileStatus& status);

    int descriptor() const { return state_->descriptor.get(); }
    // "<device>:<inode>" when pinned: the same form as SourceVersion's.
    const std::string& resourceID() const { return state_->resourceID; }
    // Birth time in nanoseconds; absent when the file system reports none or
    // it does not fit in signed 64 bits.
    std::optional<std::int64_t> createdNanoseconds() const { return state_->createdNanoseconds; }
    // The text after the last colon of resourceID(): what a SourceReference
    // stores as directoryID.
    std::string inodeText() const;

private:
    struct State {
        FileDescriptor descriptor;
        std::string resourceID;
        std::optional<std::int64_t> createdNanoseconds;
    };
    std::shared_ptr<const State> state_;
};

} // namespace zorvik
