#pragma once

#include <cstdint>
#include <span>
#include <string>

// A reader of the protocol buffer wire format, enough to walk the messages of
// an ONNX file: every field is handed out as its number, wire type and either
// its integer or its bytes (for length-delimited fields, a view into the
// input). Nothing is copied and nothing of the schema is known here.
namespace zorvik::modelrt::protobuf {

enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    Fixed32 = 5,
};

struct Field {
    std::uint32_t number = 0;
    WireType type = WireType::Varint;
    // Varint, Fixed64 and Fixed32 values (fixed values little-endian).
    std::uint64_t integer = 0;
    // LengthDelimited content; a view into the reader's input.
    std::span<const std::uint8_t> bytes;
};

// Walks the fields of one message. Malformed input (a truncated or overlong
// varint, a length past the end, field number 0, the deprecated group wire
// types or unknown ones) stops the walk with an error; the reader never reads
// outside its input.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> message) : rest_(message) {}

    // Stores the next field and returns true; returns false at the end of the
    // message or on malformed input (then error() is not empty).
    bool next(Field& field);

    const std::string& error() const { return error_; }

private:
    bool readVarint(std::uint64_t& value);
    bool fail(const char* message);

    std::span<const std::uint8_t> rest_;
    std::string error_;
};

// The value of a varint field read as a signed 64-bit integer (two's
// complement, as int64 and int32 fields are encoded).
inline std::int64_t asInt64(const Field& field) {
    return static_cast<std::int64_t>(field.integer);
}

} // namespace zorvik::modelrt::protobuf
