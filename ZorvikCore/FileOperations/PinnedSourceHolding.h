#pragma once

#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zorvik {

// A private holding directory (".zorvik-<operation>-<member>.hold") or trash
// packet ("Zorvik Trash <operation>-<member>"): owned by the effective user,
// no permission bits for group or others. Made only by VerifiedFileIO, which
// checks both whenever it opens one.
//
// A plain value over a shared PinnedFileDirectory: copies share the
// descriptor, which closes with the last copy. Immutable; any thread.
class PinnedSourceHolding {
public:
    PinnedSourceHolding(PinnedFileDirectory directory, std::string name)
        : directory_(std::move(directory)), name_(std::move(name)) {}

    const PinnedFileDirectory& directory() const { return directory_; }
    // Its name in the directory where it was made or found.
    const std::string& name() const { return name_; }
    const std::string& resourceID() const { return directory_.resourceID(); }
    std::optional<std::int64_t> createdNanoseconds() const {
        return directory_.createdNanoseconds();
    }

private:
    PinnedFileDirectory directory_;
    std::string name_;
};

} // namespace zorvik
