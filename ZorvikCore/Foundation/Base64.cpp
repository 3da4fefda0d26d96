/*
 * Turns bytes into Base64 text and back. The reverse table is computed from the alphabet at
 * compile time, so both directions share one definition. Encoding takes three bytes at a time and
 * decoding four characters, each group packed into a 24-bit integer and split by shifts. Decoding
 * returns nullopt for text that the encoder would not have written.
 */
#include "ZorvikCore/Foundation/Base64.h"

#include <array>

namespace zorvik::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of the alphabet, indexed by byte value: 'A' gives 0 and '/' gives 63. Bytes outside it,
// '=' included, keep -1.
constexpr std::array<int, 256> makeTable() {
    std::array<int, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    // Stops at 64 because the array also holds a terminating zero byte, which must stay -1.
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    return table;
}

constexpr auto decodeTable = makeTable();

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte fills two characters, the second ending in four zero bits: 0x4D becomes "TQ==".
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=') {
                // Padding only in the last quartet, only in its last two places,
                // and never followed by a data character.
                if (!last || k < 2) {
                    return std::nullopt;
                }
                ++padding;
                values[k] = 0;
                continue;
            }
            if (padding > 0) {
                return std::nullopt;
            }
            // Without the cast, a byte above 127 would give a negative index where char is signed.
            values[k] = decodeTable[static_cast<unsigned char>(c)];
            if (values[k] < 0) {
                return std::nullopt;
            }
        }
        const std::uint32_t v = (std::uint32_t(values[0]) << 18) |
                                (std::uint32_t(values[1]) << 12) | (std::uint32_t(values[2]) << 6) |
                                std::uint32_t(values[3]);
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (padding == 2) {
            // Only the top byte is data here, so the lower 16 bits must be zero. "TR==" packs to
            // 0x4D1000 and is refused, leaving "TQ==" as the only spelling of 0x4D.
            if ((v & 0xffff) != 0) {
                return std::nullopt;
            }
            break;
        }
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
        if (padding == 1) {
            if ((v & 0xff) != 0) {
                return std::nullopt;
            }
            break;
        }
        out.push_back(static_cast<std::uint8_t>(v & 0xff));
    }
    return out;
}

} // namespace zorvik::base64
