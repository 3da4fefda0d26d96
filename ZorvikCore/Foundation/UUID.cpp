#include "ZorvikCore/Foundation/UUID.h"

#include <openssl/rand.h>
#include <uuid/uuid.h>

namespace zorvik {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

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
    if (text.size() != 36) {
        return std::nullopt;
    }
    UUID id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        id.bytes[byte++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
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
