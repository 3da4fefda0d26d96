#include "native/core/jpeg/jpeg_decode_cost.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zorvik {
namespace {

struct Component {
    std::uint8_t id = 0;
    std::uint64_t blocks = 0;
};

// The components of a start-of-frame segment whose payload (after the length)
// is `field`, with their blocks in whole MCUs. Sampling factors outside 1-4,
// which the decoder refuses, count as 1.
std::vector<Component> frameComponents(ByteSpan field) {
    std::vector<Component> components;
    if (field.size() < 6) {
        return components;
    }
    const std::uint64_t height = (std::uint64_t{field[1]} << 8) | field[2];
    const std::uint64_t width = (std::uint64_t{field[3]} << 8) | field[4];
    const std::size_t count = std::min<std::size_t>(field[5], (field.size() - 6) / 3);
    const auto factor = [](unsigned value) -> std::uint64_t {
        return value >= 1 && value <= 4 ? value : 1;
    };
    std::uint64_t widest = 1;
    std::uint64_t tallest = 1;
    for (std::size_t i = 0; i < count; ++i) {
        widest = std::max(widest, factor(field[7 + 3 * i] >> 4));
        tallest = std::max(tallest, factor(field[7 + 3 * i] & 0x0F));
    }
    const std::uint64_t mcusWide = (width + 8 * widest - 1) / (8 * widest);
    const std::uint64_t mcusHigh = (height + 8 * tallest - 1) / (8 * tallest);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t sampling = field[7 + 3 * i];
        components.push_back({field[6 + 3 * i], mcusWide * factor(sampling >> 4) * mcusHigh *
                                                    factor(sampling & 0x0F)});
    }
    return components;
}

// The blocks of the components a start-of-scan segment (payload `field`)
// names.
std::uint64_t scanBlocks(ByteSpan field, const std::vector<Component>& components) {
    if (field.empty()) {
        return 0;
    }
    const std::size_t count = std::min<std::size_t>(field[0], (field.size() - 1) / 2);
    std::uint64_t blocks = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t id = field[1 + 2 * i];
        const auto found = std::find_if(components.begin(), components.end(),
                                        [id](const Component& c) { return c.id == id; });
        if (found != components.end()) {
            blocks += found->blocks;
        }
    }
    return blocks;
}

} // namespace

JpegDecodeCost jpegDecodeCost(ByteSpan jpeg, int atMostScans) {
    JpegDecodeCost cost;
    const std::size_t size = jpeg.size();
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return cost;
    }
    std::vector<Component> components;
    bool framed = false;
    std::size_t at = 2;
    while (at + 1 < size && cost.scans <= atMostScans) {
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
            ++at; // a fill byte
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2; // a stuffed byte, TEM or a restart marker: no length
            continue;
        }
        if (marker == 0xD9 || at + 4 > size) {
            break; // end of image, or of the bytes
        }
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2) {
            break;
        }
        // The payload, cut at the end of the bytes.
        const ByteSpan field = jpeg.subspan(at + 4, std::min(length - 2, size - (at + 4)));
        if (isStartOfFrameMarker(marker) && !framed) {
            framed = true;
            components = frameComponents(field);
            for (const Component& component : components) {
                cost.blocks += component.blocks;
            }
        } else if (marker == 0xDA) {
            ++cost.scans;
            cost.scanBlocks += scanBlocks(field, components);
        }
        at += 2 + length;
    }
    return cost;
}

} // namespace zorvik
