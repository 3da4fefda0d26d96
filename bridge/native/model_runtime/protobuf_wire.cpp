/*
 * Decodes protobuf fields one at a time by cutting them off the front of rest_, the part of the
 * message not yet read. Each length is checked against rest_ before anything is taken from it.
 */
#include "native/model_runtime/protobuf_wire.h"

namespace zorvik::modelrt::protobuf {

// Emptying rest_ makes every later next return false as well, with the first error kept.
bool Reader::fail(const char* message) {
    error_ = message;
    rest_ = {};
    return false;
}

// Each byte adds seven bits, lowest first, and its top bit says whether another follows: 0x85 0x02
// gives 5 + (2 << 7) = 261.
bool Reader::readVarint(std::uint64_t& value) {
    value = 0;
    for (unsigned index = 0; index < 10; ++index) {
        if (rest_.empty()) {
            return fail("protobuf: truncated varint");
        }
        const std::uint8_t byte = rest_.front();
        rest_ = rest_.subspan(1);
        // The tenth byte may only carry the 64th bit.
        if (index == 9 && byte > 1) {
            return fail("protobuf: varint longer than 64 bits");
        }
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * index);
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return fail("protobuf: varint longer than 64 bits");
}

bool Reader::next(Field& field) {
    if (rest_.empty()) {
        return false;
    }
    std::uint64_t key = 0;
    if (!readVarint(key)) {
        return false;
    }
    // The low three bits are the wire type: key 0x3a is field 7, length-delimited.
    const std::uint64_t number = key >> 3;
    if (number == 0 || number > 0x1fffffff) {
        return fail("protobuf: invalid field number");
    }
    // Clears what the previous field left; the fixed-width case ORs its bytes into integer and
    // needs it to start at 0.
    field = Field{};
    field.number = static_cast<std::uint32_t>(number);
    switch (key & 7) {
    case 0:
        field.type = WireType::Varint;
        return readVarint(field.integer);
    case 1:
    case 5: {
        const std::size_t size = (key & 7) == 1 ? 8 : 4;
        if (rest_.size() < size) {
            return fail("protobuf: truncated fixed-width field");
        }
        field.type = size == 8 ? WireType::Fixed64 : WireType::Fixed32;
        for (std::size_t i = 0; i < size; ++i) {
            field.integer |= static_cast<std::uint64_t>(rest_[i]) << (8 * i);
        }
        rest_ = rest_.subspan(size);
        return true;
    }
    case 2: {
        std::uint64_t length = 0;
        if (!readVarint(length)) {
            return false;
        }
        // Compared as 64 bits, before the casts below, so a huge length cannot be shortened into
        // one that fits.
        if (length > rest_.size()) {
            return fail("protobuf: length past the end of the message");
        }
        field.type = WireType::LengthDelimited;
        field.bytes = rest_.first(static_cast<std::size_t>(length));
        rest_ = rest_.subspan(static_cast<std::size_t>(length));
        return true;
    }
    default:
        return fail("protobuf: unsupported wire type");
    }
}

} // namespace zorvik::modelrt::protobuf
