#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvik {

// One value bound to a statement parameter or read from a result column:
// integer, real, text, blob or null. Equal when the kind and the payload are
// equal: reals as floating-point numbers (NaN equals nothing), texts as
// strings, blobs byte for byte, null equals null. A plain value.
struct SQLValue {
    using Blob = std::vector<std::uint8_t>;
    // Declaration order is the order of Kind.
    using Storage = std::variant<std::int64_t, double, std::string, Blob, std::monostate>;
    enum class Kind { integer, real, text, blob, null };

    Storage storage = std::monostate{};

    static SQLValue integer(std::int64_t value) { return {Storage(std::in_place_index<0>, value)}; }
    static SQLValue real(double value) { return {Storage(std::in_place_index<1>, value)}; }
    static SQLValue text(std::string value) {
        return {Storage(std::in_place_index<2>, std::move(value))};
    }
    static SQLValue blob(Blob value) { return {Storage(std::in_place_index<3>, std::move(value))}; }
    // The bytes of `bytes` as a blob (JSON payloads are stored so).
    static SQLValue blob(std::string_view bytes) { return blob(Blob(bytes.begin(), bytes.end())); }
    static SQLValue null() { return {}; }

    Kind kind() const { return static_cast<Kind>(storage.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // The payload when the value is of that kind, else nullptr.
    const std::int64_t* integerValue() const { return std::get_if<0>(&storage); }
    const double* realValue() const { return std::get_if<1>(&storage); }
    const std::string* textValue() const { return std::get_if<2>(&storage); }
    const Blob* blobValue() const { return std::get_if<3>(&storage); }

    friend bool operator==(const SQLValue&, const SQLValue&) = default;
};

} // namespace zorvik
