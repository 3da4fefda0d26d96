#pragma once

// Strict JSON coding over nlohmann-json, one configuration for every stored
// value:
// - an object's keys are exactly its field names; required fields are always
//   written and must be present; an absent optional is left out and reads as
//   absent when its key is missing or null; unknown keys are ignored;
// - an integer field refuses a fractional or out-of-range number (nlohmann's
//   own get<int64_t>() would truncate silently); the decision is made on the
//   literal text, so "5.0" and "1e3" are whole numbers while
//   "1.0000000000000001" and "-9223372036854775809" are refused although a
//   double would round them to whole numbers in range;
// - a Date is a number of seconds since 2001-01-01 00:00:00 UTC;
// - std::vector<std::uint8_t> is standard Base64 text with padding;
// - reading fails with JsonDecodingError, never with a domain error, and never
//   clamps or repairs a value;
// - writing a double (or Date) that is NaN or infinite fails with
//   JsonEncodingError rather than writing null;
// - text that is not valid UTF-8 (a string or a key) is refused when a value
//   is written for storage (json::dump, encodeText): ProjectError::invalid
//   "Text is not valid UTF-8: <text>", the bad bytes written as \xhh. A path,
//   name or key is read back and used to find a file again, so a replacement
//   character would store a name that names nothing. Only text written for a
//   person to read (trace files: json::dumpForDisplay) gets U+FFFD in place
//   of the bad bytes. Error messages are never JSON; a message quoting such a
//   path escapes it with unicode::escapingInvalidBytes.
//
// A type takes part either with members
//     Json toJson() const;  static T fromJson(const Json&);
// or with a specialisation of zorvik::JsonCoding<T>.

#include "ZorvikCore/Foundation/Base64.h"
#include "ZorvikCore/Foundation/Date.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/UUID.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zorvik {

class JsonDecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    JsonDecodingError(Kind kind, std::string path, const std::string& detail)
        : std::runtime_error(describe(kind, path, detail)), kind_(kind), path_(std::move(path)),
          detail_(detail) {}

    Kind kind() const { return kind_; }
    // Where the failure is, as "key.sub[2].field"; empty at the top level.
    const std::string& path() const { return path_; }

    // The same failure one level further out.
    JsonDecodingError nested(std::string_view outer) const;

    static std::string describe(Kind kind, const std::string& path, const std::string& detail);

private:
    Kind kind_;
    std::string path_;
    std::string detail_;
};

// A value that has no JSON form: a number that is not finite (JSON has no
// NaN or infinity, and nlohmann would write null, which reads back as a
// missing value).
class JsonEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
concept MemberJsonCodable = requires(const T& value, const Json& json) {
    { value.toJson() } -> std::same_as<Json>;
    { T::fromJson(json) } -> std::same_as<T>;
};

template <class T>
concept JsonCodable = MemberJsonCodable<T> || requires(const T& value, const Json& json) {
    { JsonCoding<T>::encode(value) } -> std::same_as<Json>;
    { JsonCoding<T>::decode(json) } -> std::same_as<T>;
};

template <class T>
Json encodeJson(const T& value) {
    if constexpr (MemberJsonCodable<T>) {
        return value.toJson();
    } else {
        return JsonCoding<T>::encode(value);
    }
}

template <class T>
T decodeJson(const Json& json) {
    if constexpr (MemberJsonCodable<T>) {
        return T::fromJson(json);
    } else {
        return JsonCoding<T>::decode(json);
    }
}

namespace json {

[[noreturn]] void typeMismatch(const char* expected, const Json& found);
[[noreturn]] void corrupted(const std::string& detail);

// Compact text of a value that will be read back. Throws
// ProjectError::invalid "Text is not valid UTF-8: <text>" naming the first
// string or key (depth first, in document order) that is not valid UTF-8.
std::string dump(const Json& json);
// Compact text of a value only a person reads: bytes that are not valid
// UTF-8 become U+FFFD, so the text is always valid JSON. Never for storage.
std::string dumpForDisplay(const Json& json);
// Parses a whole text; a syntax error is a dataCorrupted JsonDecodingError.
Json parse(std::string_view text);

template <class T>
std::string encodeText(const T& value) {
    return dump(encodeJson(value));
}
template <class T>
T decodeText(std::string_view text) {
    return decodeJson<T>(parse(text));
}

// Reads the fields of one object.
class ObjectReader {
public:
    explicit ObjectReader(const Json& json);

    template <class T>
    T required(std::string_view key) const {
        const auto it = object_.find(std::string(key));
        if (it == object_.end()) {
            throw JsonDecodingError(JsonDecodingError::Kind::keyNotFound, std::string(key),
                                    "key not found");
        }
        if (it->is_null()) {
            throw JsonDecodingError(JsonDecodingError::Kind::valueNotFound, std::string(key),
                                    "value is null");
        }
        return decodeField<T>(key, *it);
    }

    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const auto it = object_.find(std::string(key));
        if (it == object_.end() || it->is_null()) {
            return std::nullopt;
        }
        return decodeField<T>(key, *it);
    }

    bool contains(std::string_view key) const;

private:
    template <class T>
    static T decodeField(std::string_view key, const Json& value) {
        try {
            return decodeJson<T>(value);
        } catch (const JsonDecodingError& error) {
            throw error.nested(key);
        }
    }

    const Json& object_;
};

// Builds one object; optionals that are absent are left out.
class ObjectWriter {
public:
    template <class T>
    ObjectWriter& put(std::string_view key, const T& value) {
        object_[std::string(key)] = encodeJson(value);
        return *this;
    }
    template <class T>
    ObjectWriter& put(std::string_view key, const std::optional<T>& value) {
        if (value) {
            object_[std::string(key)] = encodeJson(*value);
        }
        return *this;
    }
    Json done() { return std::move(object_); }
    const Json& json() const { return object_; }

private:
    Json object_ = Json::object();
};

} // namespace json

// ---- Built-in codings ----------------------------------------------------

template <>
struct JsonCoding<bool> {
    static Json encode(bool value) { return value; }
    static bool decode(const Json& json) {
        if (!json.is_boolean()) {
            json::typeMismatch("a boolean", json);
        }
        return json.get<bool>();
    }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct JsonCoding<T> {
    static Json encode(T value) { return value; }
    static T decode(const Json& json) {
        if (json.is_number_unsigned()) {
            const auto v = json.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                json::corrupted("number " + json.dump() + " does not fit");
            }
            return static_cast<T>(v);
        }
        if (json.is_number_integer()) {
            const auto v = json.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0) {
                    json::corrupted("number " + json.dump() + " does not fit");
                }
                if (static_cast<std::uint64_t>(v) >
                    static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                    json::corrupted("number " + json.dump() + " does not fit");
                }
            } else {
                if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                    json::corrupted("number " + json.dump() + " does not fit");
                }
            }
            return static_cast<T>(v);
        }
        if (json.is_number_float()) {
            // json::parse turns every literal that is exactly a 64-bit whole
            // number ("5.0", "1e3") into an integer, so a float here is
            // fractional ("1.0000000000000001" included, though it rounds to
            // 1) or out of range. A float built in code is refused alike.
            json::corrupted("number " + json.dump() + " is not an integer in range");
        }
        json::typeMismatch("an integer", json);
    }
};

template <>
struct JsonCoding<double> {
    static Json encode(double value) {
        if (!std::isfinite(value)) {
            throw JsonEncodingError("a number that is not finite has no JSON form");
        }
        return value;
    }
    static double decode(const Json& json) {
        if (!json.is_number()) {
            json::typeMismatch("a number", json);
        }
        return json.get<double>();
    }
};

template <>
struct JsonCoding<std::string> {
    static Json encode(const std::string& value) { return value; }
    static std::string decode(const Json& json) {
        if (!json.is_string()) {
            json::typeMismatch("a string", json);
        }
        return json.get<std::string>();
    }
};

template <>
struct JsonCoding<Date> {
    static Json encode(const Date& value) {
        return JsonCoding<double>::encode(value.secondsSinceReferenceDate);
    }
    static Date decode(const Json& json) { return Date{JsonCoding<double>::decode(json)}; }
};

// A plain UUID field is written in upper case; identifier types that are
// written in lower case have codings of their own.
template <>
struct JsonCoding<UUID> {
    static Json encode(const UUID& value) { return value.uppercased(); }
    static UUID decode(const Json& json) {
        const auto text = JsonCoding<std::string>::decode(json);
        const auto id = UUID::parse(text);
        if (!id) {
            json::corrupted("invalid UUID string: " + text);
        }
        return *id;
    }
};

template <>
struct JsonCoding<std::vector<std::uint8_t>> {
    static Json encode(const std::vector<std::uint8_t>& value) { return base64::encode(value); }
    static std::vector<std::uint8_t> decode(const Json& json) {
        const auto text = JsonCoding<std::string>::decode(json);
        auto bytes = base64::decode(text);
        if (!bytes) {
            json::corrupted("invalid Base64 data");
        }
        return std::move(*bytes);
    }
};

template <class T>
requires(!std::same_as<T, std::uint8_t>) struct JsonCoding<std::vector<T>> {
    static Json encode(const std::vector<T>& values) {
        Json array = Json::array();
        for (const auto& v : values) {
            array.push_back(encodeJson(v));
        }
        return array;
    }
    static std::vector<T> decode(const Json& json) {
        if (!json.is_array()) {
            json::typeMismatch("an array", json);
        }
        std::vector<T> values;
        values.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i) {
            try {
                values.push_back(decodeJson<T>(json[i]));
            } catch (const JsonDecodingError& error) {
                throw error.nested("[" + numberText::integer(i) + "]");
            }
        }
        return values;
    }
};

template <class T>
struct JsonCoding<std::map<std::string, T>> {
    static Json encode(const std::map<std::string, T>& values) {
        Json object = Json::object();
        for (const auto& [k, v] : values) {
            object[k] = encodeJson(v);
        }
        return object;
    }
    static std::map<std::string, T> decode(const Json& json) {
        if (!json.is_object()) {
            json::typeMismatch("an object", json);
        }
        std::map<std::string, T> values;
        for (auto it = json.begin(); it != json.end(); ++it) {
            try {
                values.emplace(it.key(), decodeJson<T>(it.value()));
            } catch (const JsonDecodingError& error) {
                throw error.nested(it.key());
            }
        }
        return values;
    }
};

} // namespace zorvik
