/*
 * Walks a JPEG's markers to add up its scans and blocks, then holds the totals against the limits.
 * cost() steps from segment to segment; the first frame header gives each component's block count,
 * and each scan header looks its components up in that table. verdict() compares the totals with
 * the file's size in bits. Nothing is decoded or kept between calls.
 */
#include "ZorvikApp/Images/JpegScanCount.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zorvik::app::JpegScanCount {

namespace {

struct Component {
    std::uint8_t id = 0;
    std::uint64_t blocks = 0;
};

bool startsFrame(std::uint8_t marker) {
    // The three left out lie in the same range but are no frames: 0xC4 defines Huffman tables,
    // 0xC8 is reserved and 0xCC sets arithmetic conditioning.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The components of a start-of-frame segment whose payload (after the length)
// is `field`, with their blocks in whole MCUs. Sampling factors outside 1-4,
// which libjpeg refuses, count as 1.
std::vector<Component> frameComponents(std::span<const std::uint8_t> field) {
    std::vector<Component> components;
    if (field.size() < 6) {
        return components;
    }
    const std::uint64_t height = (std::uint64_t{field[1]} << 8) | field[2];
    const std::uint64_t width = (std::uint64_t{field[3]} << 8) | field[4];
    // Six fixed bytes are followed by three per component. The count is cut to what is present: a
    // 12-byte payload claiming three components yields (12 - 6) / 3 = 2, which keeps the indexing
    // below in range.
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
    // Rounds up to whole MCUs. For 100 x 50 pixels with largest factors 2 x 2, that is 115 / 16 =
    // 7 wide and 65 / 16 = 4 high; a 2 x 2 component then has 14 * 8 = 112 blocks and a 1 x 1 one
    // 28.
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
std::uint64_t scanBlocks(std::span<const std::uint8_t> field,
                         const std::vector<Component>& components) {
    if (field.empty()) {
        return 0;
    }
    // One count byte, then two bytes per component, cut to the whole pairs present.
    const std::size_t count = std::min<std::size_t>(field[0], (field.size() - 1) / 2);
    std::uint64_t blocks = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t id = field[1 + 2 * i];
        const auto found = std::find_if(components.begin(), components.end(),
                                        [id](const Component& c) { return c.id == id; });
        // An id the frame did not name adds nothing, and so does every id of a scan that comes
        // before the frame.
        if (found != components.end()) {
            blocks += found->blocks;
        }
    }
    return blocks;
}

} // namespace

Cost cost(std::span<const std::uint8_t> jpeg, int atMost) {
    Cost cost;
    const std::size_t size = jpeg.size();
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return cost;
    }
    std::vector<Component> components;
    bool framed = false;
    std::size_t at = 2;
    while (at + 1 < size && cost.scans < atMost) {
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
            // Moves one byte only, as the second 0xFF may itself begin the marker: in FF FF DA the
            // scan is still found.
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
        // Both length bytes must be present; this also keeps the subtraction of at + 4 from size
        // below from wrapping.
        if (at + 4 > size) {
            break;
        }
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        // The length includes its own two bytes, so a smaller one is malformed and would wrap in
        // length - 2.
        if (length < 2) {
            break;
        }
        // The payload, cut at the end of the bytes.
        const auto field = jpeg.subspan(at + 4, std::min(length - 2, size - (at + 4)));
        // Later frame headers are skipped like other segments, so the blocks are counted once.
        if (startsFrame(marker) && !framed) {
            framed = true;
            components = frameComponents(field);
            for (const Component& component : components) {
                cost.blocks += component.blocks;
            }
        } else if (marker == 0xDA) {
            ++cost.scans;
            cost.scanBlocks += scanBlocks(field, components);
        }
        // The length leaves out the two marker bytes. After a scan header this lands on its coded
        // data, and a length running past the end stops the loop.
        at += 2 + length;
    }
    return cost;
}

int scans(std::span<const std::uint8_t> jpeg, int atMost) {
    return cost(jpeg, atMost).scans;
}

bool tooMany(std::span<const std::uint8_t> jpeg) {
    // Works because counting stops by default at 501, one past the limit.
    return scans(jpeg) > maximumScans;
}

// Bytes that do not start as a JPEG cost nothing and so come out decodable; the verdict does not
// show that they are a JPEG.
Verdict verdict(std::span<const std::uint8_t> jpeg) {
    const Cost found = cost(jpeg);
    if (found.scans > maximumScans) {
        return Verdict::tooManyScans;
    }
    // A 1000-byte file has 8000 bits: it may claim 8000 blocks, and its scans may walk 16 * 8000 +
    // 1024000 = 1152000.
    const std::uint64_t bits = std::uint64_t{jpeg.size()} * 8;
    if (found.blocks > bits) {
        return Verdict::pictureBeyondFileSize;
    }
    if (found.scanBlocks > scanBlocksPerBit * bits + freeScanBlocks) {
        return Verdict::scansBeyondFileSize;
    }
    return Verdict::decodable;
}

} // namespace zorvik::app::JpegScanCount
