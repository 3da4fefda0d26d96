#include "native/core/io/executable_path.h"

#include <filesystem>
#include <unistd.h>
#include <vector>

namespace zorvik {

std::string executablePath() {
    // /proc/self/exe names the executable; its length is not known ahead, so
    // grow the buffer until the answer fits, up to 1 MiB.
    std::vector<char> buffer(256);
    while (true) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::error_code error;
            auto canonical = std::filesystem::weakly_canonical(
                std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length))),
                error);
            return error ? std::string() : canonical.string();
        }
        if (buffer.size() >= 1'048'576) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace zorvik
