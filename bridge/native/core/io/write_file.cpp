#include "native/core/io/write_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace zorvik {

std::string writeFile(const std::string& path, FileView bytes) {
    if (bytes.data == nullptr || (bytes.size >> 63) != 0) {
        return "invalid output byte range";
    }
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (stream) {
        // Written in pieces a streamsize always holds.
        constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
        std::uint64_t offset = 0;
        while (stream && offset < bytes.size) {
            const std::uint64_t piece = std::min(kPiece, bytes.size - offset);
            stream.write(reinterpret_cast<const char*>(bytes.data + offset),
                         static_cast<std::streamsize>(piece));
            offset += piece;
        }
    }
    if (!stream) {
        return "could not write " + path;
    }
    return {};
}

} // namespace zorvik
