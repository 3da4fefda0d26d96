/*
 * Identity and birth time are taken from the given status once, at construction, and never read
 * from the descriptor again.
 */
#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"

namespace zorvik {

PinnedFileDirectory::PinnedFileDirectory(FileDescriptor descriptor, const FileStatus& status)
    : state_(std::make_shared<const State>(
          State{std::move(descriptor), status.resourceID(),
                status.born ? status.born->totalNanoseconds() : std::nullopt})) {}

// Empty, not an error, when the identifier yields no inode text.
std::string PinnedFileDirectory::inodeText() const {
    return zorvik::inodeText(state_->resourceID).value_or(std::string());
}

} // namespace zorvik
