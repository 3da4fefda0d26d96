#include "tests/support/ScanBombJpeg.h"

#include <algorithm>
#include <cstddef>

namespace zorvik::test {
namespace {

// Appends bits most significant first and writes them out with JPEG's byte
// stuffing (a 0x00 after every 0xFF), padding the last byte with ones.
class EntropyWriter {
public:
    explicit EntropyWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void put(std::uint32_t value, int count) {
        for (int bit = count - 1; bit >= 0; --bit) {
            current_ = static_cast<std::uint8_t>(current_ << 1 | ((value >> bit) & 1));
            if (++filled_ == 8) {
                emit();
            }
        }
    }

    void finish() {
        while (filled_ != 0) {
            put(1, 1);
        }
    }

private:
    void emit() {
        out_.push_back(current_);
        if (current_ == 0xFF) {
            out_.push_back(0x00);
        }
        current_ = 0;
        filled_ = 0;
    }

    std::vector<std::uint8_t>& out_;
    std::uint8_t current_ = 0;
    int filled_ = 0;
};

void segment(std::vector<std::uint8_t>& out, std::uint8_t marker,
             const std::vector<std::uint8_t>& payload) {
    const std::size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
    out.insert(out.end(), payload.begin(), payload.end());
}

// A Huffman table of class `tableClass` (0 DC, 1 AC) with the one symbol
// `symbol` coded as the single bit 0.
std::vector<std::uint8_t> oneSymbolTable(std::uint8_t tableClass, std::uint8_t symbol) {
    // Class and id, the count of codes of each length 1-16, the symbols.
    std::vector<std::uint8_t> table(1 + 16 + 1, 0);
    table[0] = static_cast<std::uint8_t>(tableClass << 4);
    table[1] = 1;
    table[17] = symbol;
    return table;
}

} // namespace

std::vector<std::uint8_t> scanBombJpeg(std::uint32_t scans, std::uint32_t width,
                                       std::uint32_t height, std::size_t paddedTo,
                                       std::uint8_t components) {
    const std::uint64_t blocks = std::uint64_t{(width + 7) / 8} * ((height + 7) / 8);
    std::vector<std::uint8_t> out{0xFF, 0xD8};

    std::vector<std::uint8_t> quantisation(1 + 64, 1);
    quantisation[0] = 0x00; // 8-bit table 0
    segment(out, 0xDB, quantisation);
    // SOF2: progressive, 8-bit, components 1, 2, 3 ... of 1x1 sampling and
    // table 0.
    std::vector<std::uint8_t> frame = {8,
                                       static_cast<std::uint8_t>(height >> 8),
                                       static_cast<std::uint8_t>(height),
                                       static_cast<std::uint8_t>(width >> 8),
                                       static_cast<std::uint8_t>(width),
                                       components};
    for (std::uint8_t c = 1; c <= components; ++c) {
        frame.insert(frame.end(), {c, 0x11, 0});
    }
    segment(out, 0xC2, frame);
    // DC: only "difference 0"; AC: only the longest end-of-band run (EOB14,
    // symbol 0xE0, 14 more bits), so a run costs 15 bits for 32,767 blocks.
    segment(out, 0xC4, oneSymbolTable(0, 0x00));
    segment(out, 0xC4, oneSymbolTable(1, 0xE0));

    // The DC scan (Ss 0, Se 0, Ah 0, Al 0) of every component: every block's
    // difference is 0.
    std::vector<std::uint8_t> dcScan = {components};
    for (std::uint8_t c = 1; c <= components; ++c) {
        dcScan.insert(dcScan.end(), {c, 0x00});
    }
    dcScan.insert(dcScan.end(), {0, 0, 0x00});
    segment(out, 0xDA, dcScan);
    {
        EntropyWriter writer(out);
        for (std::uint64_t i = 0; i < blocks * components; ++i) {
            writer.put(0, 1);
        }
        writer.finish();
    }
    // The AC scan (Ss 1, Se 63, Ah 0, Al 0), again and again: a first scan of
    // coefficients already read at Al 0 expects Ah 0, which it has, so the
    // repeats are a legal progression. A run may end past the last block.
    std::vector<std::uint8_t> acScan;
    for (std::uint8_t c = 1; c <= components; ++c) {
        segment(acScan, 0xDA, {1, c, 0x00, 1, 63, 0x00});
        EntropyWriter writer(acScan);
        constexpr std::uint64_t kRun = 32'767;
        for (std::uint64_t covered = 0; covered < blocks; covered += kRun) {
            writer.put(0, 1);
            writer.put(kRun - (1u << 14), 14);
        }
        writer.finish();
    }
    out.reserve(out.size() + acScan.size() * scans + 2);
    for (std::uint32_t i = 0; i < scans; ++i) {
        out.insert(out.end(), acScan.begin(), acScan.end());
    }
    out.insert(out.end(), {0xFF, 0xD9});
    // Comments of at most 65,533 bytes each, and at least 1.
    std::vector<std::uint8_t> padding;
    while (out.size() + padding.size() < paddedTo) {
        const std::size_t wanted = paddedTo - out.size() - padding.size();
        segment(padding, 0xFE,
                std::vector<std::uint8_t>(std::clamp<std::size_t>(wanted, 5, 0xFFFF) - 4, ' '));
    }
    out.insert(out.begin() + 2, padding.begin(), padding.end());
    return out;
}

std::size_t scanBombBytesAllowed(std::uint32_t scans, std::uint32_t width, std::uint32_t height,
                                 std::uint64_t blocksPerBit, std::uint64_t freeBlocks,
                                 std::uint8_t components) {
    const std::uint64_t walked = (std::uint64_t{scans} + 1) * components * ((width + 7) / 8) *
                                 std::uint64_t{(height + 7) / 8};
    if (walked <= freeBlocks) {
        return 0;
    }
    const std::uint64_t bits = (walked - freeBlocks + blocksPerBit - 1) / blocksPerBit;
    return static_cast<std::size_t>((bits + 7) / 8);
}

} // namespace zorvik::test
