#include "ZorvikApp/Images/JpegScanCount.h"

#include <cstddef>
#include <cstring>

namespace zorvik::app::JpegScanCount {

int scans(std::span<const std::uint8_t> jpeg, int atMost) {
    const std::size_t size = jpeg.size();
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return 0;
    }
    int count = 0;
    std::size_t at = 2;
    while (at + 1 < size && count < atMost) {
        if (jpeg[at] != 0xFF) {
            // Entropy-coded data (or junk a decoder skips): on to the next
            // 0xFF.
            const void* next = std::memchr(jpeg.data() + at, 0xFF, size - at);
            if (next == nullptr) {
                break;
            }
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - jpeg.data());
            continue;
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2; // a stuffed byte, a restart marker, TEM: no length
            continue;
        }
        if (marker == 0xD9) {
            break; // end of image
        }
        if (at + 4 > size) {
            break;
        }
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2) {
            break;
        }
        if (marker == 0xDA) {
            ++count;
        }
        at += 2 + length;
    }
    return count;
}

bool tooMany(std::span<const std::uint8_t> jpeg) {
    return scans(jpeg) > maximumScans;
}

} // namespace zorvik::app::JpegScanCount
