#include "ZorvikCore/Foundation/UUID.h"

#include <array>
#include <cstdint>

#include <openssl/rand.h>
#include <uuid/uuid.h>

namespace zorvik {

namespace {

// The value of each hexadecimal digit, -1 for every other byte.
constexpr std::array<std::int8_t, 256> hexDigits = [] {
    std::array<std::int8_t, 256> digits{};
    digits.fill(-1);
    for (int c = 0; c < 10; ++c) {
        digits['0' + c] = static_cast<std::int8_t>(c);
    }
    for (int c = 0; c < 6; ++c) {
        digits['a' + c] = static_cast<std::int8_t>(10 + c);
        digits['A' + c] = static_cast<std::int8_t>(10 + c);
    }
    return digits;
}();

// Where the two digits of each byte stand in the 8-4-4-4-12 text.
constexpr std::array<std::size_t, 16> digitPairs{0,  2,  4,  6,  9,  11, 14, 16,
                                                 19, 21, 24, 26, 28, 30, 32, 34};

std::string format(const UUID& id, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(digits[id.bytes[i] >> 4]);
        out.push_back(digits[id.bytes[i] & 0x0f]);
    }
    return out;
}

} // namespace

UUID UUID::random() {
    // OpenSSL's generator runs in this process (per thread, reseeded by
    // itself and after a fork); libuuid makes four system calls per
    // identifier, which a first scan of 50,000 photos (about 150,000 new
    // identifiers) felt. libuuid stays the way when OpenSSL fails.
    UUID id;
    if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) {
        uuid_generate_random(id.bytes.data());
        return id;
    }
    // Version 4, variant 10xx (RFC 4122), as libuuid sets them.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // Project databases hold identifiers by the hundred thousand, all read
    // at every load: a table lookup per digit, no branch per position.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return std::nullopt;
    }
    UUID id;
    for (std::size_t byte = 0; byte < digitPairs.size(); ++byte) {
        const auto at = digitPairs[byte];
        const int high = hexDigits[static_cast<unsigned char>(text[at])];
        const int low = hexDigits[static_cast<unsigned char>(text[at + 1])];
        if ((high | low) < 0) {
            return std::nullopt;
        }
        id.bytes[byte] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return id;
}

std::string UUID::lowercased() const {
    return format(*this, "0123456789abcdef");
}

std::string UUID::uppercased() const {
    return format(*this, "0123456789ABCDEF");
}

bool UUID::isNil() const {
    for (auto b : bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

} // namespace zorvik
