/*
 * Asks the kernel for the name behind a descriptor and passes it on after checking that it is
 * complete, absolute and still linked.
 */
#include "native/core/io/descriptor_path.h"

#include "native/core/number_text.h"

#include <array>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

std::string descriptorPath(int descriptor) {
    if (descriptor < 0) {
        return {};
    }
    std::string link = "/proc/self/fd/";
    cli::appendInteger(link, descriptor);
    std::array<char, 4097> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a completely filled buffer may hold a
    // truncated path and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    const std::string_view path(buffer.data(), static_cast<std::size_t>(length));
    struct stat status {};
    if (path.front() != '/' || path.ends_with(" (deleted)") || ::fstat(descriptor, &status) != 0 ||
        status.st_nlink == 0) {
        return {};
    }
    return std::string(path);
}

} // namespace zorvik
