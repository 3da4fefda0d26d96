/*
 * Moves the descriptor into shared state and records `writable` as passed, without querying the
 * descriptor.
 */
#include "ZorvikCore/FileOperations/PinnedOperationFile.h"

namespace zorvik {

PinnedOperationFile::PinnedOperationFile(FileDescriptor descriptor, bool writable)
    : state_(std::make_shared<const State>(State{std::move(descriptor), writable})) {}

} // namespace zorvik
