#include "ZorvikCore/Foundation/Json.h"

#include "ZorvikCore/Foundation/ProjectError.h"
#include "ZorvikCore/Foundation/UnicodeText.h"

#include <algorithm>
#include <optional>

namespace zorvik {

std::string JsonDecodingError::describe(Kind kind, const std::string& path,
                                        const std::string& detail) {
    std::string text;
    switch (kind) {
    case Kind::keyNotFound:
        text = "Key not found";
        break;
    case Kind::valueNotFound:
        text = "Value not found";
        break;
    case Kind::typeMismatch:
        text = "Type mismatch";
        break;
    case Kind::dataCorrupted:
        text = "Data corrupted";
        break;
    }
    if (!path.empty()) {
        text += " at " + path;
    }
    if (!detail.empty()) {
        text += ": " + detail;
    }
    return text;
}

JsonDecodingError JsonDecodingError::nested(std::string_view outer) const {
    std::string path(outer);
    if (!path_.empty()) {
        if (path_.front() != '[') {
            path += '.';
        }
        path += path_;
    }
    return JsonDecodingError(kind_, path, detail_);
}

namespace json {

namespace {

const char* typeName(const Json& json) {
    switch (json.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "an unsupported value";
    }
}

// The value of a JSON number literal when it is a whole number that fits in
// 64 bits (as int64 when negative, else uint64); absent otherwise. Decided on
// the text, so no rounding can turn "1.0000000000000001" or
// "-9223372036854775809" into a whole number.
struct ExactInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

std::optional<ExactInteger> exactInteger(std::string_view literal) {
    ExactInteger out;
    std::size_t i = 0;
    if (i < literal.size() && literal[i] == '-') {
        out.negative = true;
        ++i;
    }
    std::string digits;
    std::int64_t exponent = 0;
    for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
        digits.push_back(literal[i]);
    }
    if (i < literal.size() && literal[i] == '.') {
        for (++i; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
            digits.push_back(literal[i]);
            --exponent;
        }
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
            negativeExponent = literal[i] == '-';
            ++i;
        }
        std::int64_t written = 0;
        for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
            // Past a few thousand the answer no longer changes.
            written = std::min<std::int64_t>(written * 10 + (literal[i] - '0'), 100000);
        }
        exponent += negativeExponent ? -written : written;
    }
    if (i != literal.size()) {
        return std::nullopt;
    }
    // Trailing zeros of the digits move into the exponent; leading zeros go.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    const auto firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        return ExactInteger{}; // zero, "-0.0" included
    }
    digits.erase(0, firstNonZero);
    if (exponent < 0 || static_cast<std::int64_t>(digits.size()) + exponent > 20) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    for (std::int64_t k = 0; k < exponent; ++k) {
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value)) {
            return std::nullopt;
        }
    }
    if (out.negative && value > (std::uint64_t{1} << 63)) {
        return std::nullopt;
    }
    out.magnitude = value;
    return out;
}

// Builds the document like nlohmann's own parser, except that a number
// written with a point or an exponent that is exactly a 64-bit whole number
// ("5.0", "1e3") becomes an integer. Integer fields then accept exactly the
// literals that name a whole number in range, and refuse every other float.
class ExactIntegerBuilder {
public:
    explicit ExactIntegerBuilder(Json& result) : dom_(result, true) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& literal) {
        if (const auto exact = exactInteger(literal)) {
            if (exact->negative) {
                return dom_.number_integer(
                    static_cast<Json::number_integer_t>(0 - exact->magnitude));
            }
            return dom_.number_unsigned(exact->magnitude);
        }
        return dom_.number_float(value, literal);
    }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return dom_.start_object(size); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t size) { return dom_.start_array(size); }
    bool end_array() { return dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);
    }

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
};

// The first string value or key that is not valid UTF-8, depth first.
std::optional<std::string> firstInvalidText(const Json& json) {
    if (json.is_string()) {
        const auto& text = json.get_ref<const Json::string_t&>();
        if (!unicode::isValidUTF8(text)) {
            return text;
        }
        return std::nullopt;
    }
    if (json.is_object()) {
        for (auto it = json.begin(); it != json.end(); ++it) {
            if (!unicode::isValidUTF8(it.key())) {
                return it.key();
            }
            if (auto found = firstInvalidText(it.value())) {
                return found;
            }
        }
    } else if (json.is_array()) {
        for (const auto& element : json) {
            if (auto found = firstInvalidText(element)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace

void typeMismatch(const char* expected, const Json& found) {
    throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, "",
                            std::string("expected ") + expected + ", found " + typeName(found));
}

void corrupted(const std::string& detail) {
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, "", detail);
}

std::string dump(const Json& json) {
    try {
        return json.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error& error) {
        // 316: a string that is not valid UTF-8. nlohmann names only the
        // byte; the message names the whole text.
        if (error.id != 316) {
            throw;
        }
        const auto bad = firstInvalidText(json);
        throw ProjectError::invalid("Text is not valid UTF-8: " +
                                    unicode::escapingInvalidBytes(bad.value_or("")));
    }
}

std::string dumpForDisplay(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse(std::string_view text) {
    try {
        Json result;
        ExactIntegerBuilder builder(result);
        Json::sax_parse(text.begin(), text.end(), &builder);
        return result;
    } catch (const Json::exception& error) {
        // Syntax errors, and numbers past the range of a double ("1e400"),
        // which nlohmann reports as out_of_range.
        corrupted(std::string("the data is not valid JSON: ") + error.what());
    }
}

ObjectReader::ObjectReader(const Json& json) : object_(json) {
    if (!json.is_object()) {
        typeMismatch("an object", json);
    }
}

bool ObjectReader::contains(std::string_view key) const {
    const auto it = object_.find(std::string(key));
    return it != object_.end() && !it->is_null();
}

} // namespace json

} // namespace zorvik
