#include "ZorvikCore/Platform/FileDescriptor.h"

#include <unistd.h>

namespace zorvik {

void FileDescriptor::reset(int descriptor) noexcept {
    const int old = std::exchange(descriptor_, descriptor);
    if (old >= 0) {
        // Never retried on EINTR: Linux has released the number already and a
        // retry could close a descriptor another thread just opened.
        ::close(old);
    }
}

} // namespace zorvik
