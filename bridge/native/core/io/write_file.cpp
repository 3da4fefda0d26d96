#include "native/core/io/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace zorvik {

std::string writeFile(const std::string& path, FileView bytes) {
    if (bytes.data == nullptr || (bytes.size >> 63) != 0) {
        return "invalid output byte range";
    }
    // Close-on-exec, as every descriptor of the library: a program another
    // thread starts meanwhile must not inherit it.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return "could not write " + path;
    }
    // Written in pieces a single write always takes.
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
    std::uint64_t offset = 0;
    bool written = true;
    while (written && offset < bytes.size) {
        const std::uint64_t piece = std::min(kPiece, bytes.size - offset);
        const ssize_t wrote = ::write(descriptor, bytes.data + offset, piece);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        written = wrote > 0;
        offset += written ? static_cast<std::uint64_t>(wrote) : 0;
    }
    ::close(descriptor);
    return written ? std::string() : "could not write " + path;
}

} // namespace zorvik
