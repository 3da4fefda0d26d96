#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

std::string JsonDecodingError::describe(Kind kind, const std::string& path, const std::string& detail) {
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
    // The detail is the part of the message after the location.
    std::string detail;
    const std::string message = what();
    const auto colon = message.find(": ");
    if (colon != std::string::npos) {
        detail = message.substr(colon + 2);
    }
    return JsonDecodingError(kind_, path, detail);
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

} // namespace

void typeMismatch(const char* expected, const Json& found) {
    throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, "",
                            std::string("expected ") + expected + ", found " + typeName(found));
}

void corrupted(const std::string& detail) {
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, "", detail);
}

std::string dump(const Json& json) {
    // Invalid UTF-8 in a text is replaced rather than thrown on, so that a
    // stored value can always be written.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& error) {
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
