/*
 * Parses the JSON description of a native model strictly, refusing what it does not expect. The
 * helpers each check one kind of value and throw SpecFailure through refuse, so they can return
 * plain values. parseNativeModel is the entry point: it catches those failures and the JSON
 * library's exceptions and returns both as a Failure that names the file. What it accepts is what
 * the functions after it build on, above all the restricted parameter keys and values behind the
 * canonical text.
 */
#include "native/model_runtime/native_model_file.h"

#include <nlohmann/json.hpp>

#include <set>

namespace zorvik::modelrt {

namespace {

using Json = nlohmann::json;

// Not derived from std::exception, and thrown only by refuse; parseNativeModel has a catch clause
// of its own for it.
struct SpecFailure {
    std::string message;
};

// Being noreturn, it lets callers go on after a failed check as if the check had passed, for
// example when member dereferences its iterator.
[[noreturn]] void refuse(const std::string& what) {
    throw SpecFailure{what};
}

// Catches misspelt optional keys, which member would not notice since it looks only for the
// required ones.
void onlyKeys(const Json& object, const std::set<std::string>& allowed, const std::string& where) {
    for (const auto& item : object.items()) {
        if (allowed.count(item.key()) == 0) {
            refuse(where + " has the unknown key \"" + item.key() + "\"");
        }
    }
}

// The reference points into the parsed document and is valid only as long as that document lives.
const Json& member(const Json& object, const char* key, const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end()) {
        refuse(where + " lacks \"" + key + "\"");
    }
    return *found;
}

std::string textMember(const Json& object, const char* key, const std::string& where) {
    const auto& value = member(object, key, where);
    if (!value.is_string()) {
        refuse(where + " \"" + key + "\" is not a text");
    }
    return value.get<std::string>();
}

std::map<std::string, std::string, std::less<>> textMap(const Json& value,
                                                        const std::string& where) {
    if (!value.is_object()) {
        refuse(where + " is not an object");
    }
    std::map<std::string, std::string, std::less<>> map;
    for (const auto& item : value.items()) {
        if (!item.value().is_string()) {
            refuse(where + " \"" + item.key() + "\" is not a text");
        }
        map.emplace(item.key(), item.value().get<std::string>());
    }
    return map;
}

// The test goes by how the number is written: 1 is accepted, while 1.0 is a floating-point value
// in this library and is refused.
std::int64_t integer(const Json& value, const std::string& where) {
    if (!value.is_number_integer()) {
        refuse(where + " is not an integer");
    }
    return value.get<std::int64_t>();
}

TensorDescription tensor(const Json& value, const std::string& where) {
    if (!value.is_object()) {
        refuse(where + " is not an object");
    }
    onlyKeys(value, {"name", "type", "shape", "shape_ranges"}, where);
    TensorDescription tensor;
    tensor.name = textMember(value, "name", where);
    const auto type = textMember(value, "type", where);
    if (type == "float32") {
        tensor.type = ElementType::Float32;
    } else if (type == "float16") {
        tensor.type = ElementType::Float16;
    } else {
        refuse(where + " has the unknown type \"" + type + "\"");
    }
    const auto& shape = member(value, "shape", where);
    if (!shape.is_array()) {
        refuse(where + " shape is not an array");
    }
    for (const auto& dim : shape) {
        const auto size = integer(dim, where + " shape entry");
        // Zero and negative sizes other than -1 are refused; -1 marks an open dimension.
        if (size < 1 && size != -1) {
            refuse(where + " shape has the dimension " + std::to_string(size));
        }
        tensor.shape.push_back(size);
    }
    if (const auto found = value.find("shape_ranges"); found != value.end()) {
        // The shape has been read by now, so the number of ranges can be compared with its rank,
        // and each range with its dimension.
        if (!found->is_array() || found->size() != tensor.shape.size()) {
            refuse(where + " shape_ranges does not give one range per dimension");
        }
        for (std::size_t i = 0; i < found->size(); ++i) {
            const auto& pair = (*found)[i];
            if (!pair.is_array() || pair.size() != 2) {
                refuse(where + " shape_ranges entry is not a [lower, upper] pair");
            }
            DimensionRange range{integer(pair[0], where + " range"),
                                 integer(pair[1], where + " range")};
            const auto dim = tensor.shape[i];
            // With the range [800, 1280], a dimension of 832 passes and 1300 is refused. An open
            // dimension of -1 skips the containment test, but its range must still start at 1 or
            // more and not be reversed.
            if (range.lower < 1 || range.upper < range.lower ||
                (dim > 0 && (dim < range.lower || dim > range.upper))) {
                refuse(where + " shape_ranges entry does not contain the default shape");
            }
            tensor.ranges.push_back(range);
        }
    }
    return tensor;
}

std::vector<TensorDescription> tensors(const Json& value, const std::string& where) {
    if (!value.is_array()) {
        refuse(where + " is not an array");
    }
    std::vector<TensorDescription> list;
    std::set<std::string> names;
    for (const auto& entry : value) {
        list.push_back(tensor(entry, where + " entry"));
        // insert reports false in second when the name is already in the set, so tensor names are
        // unique within one list. Inputs and outputs are checked separately and may share a name.
        if (!names.insert(list.back().name).second) {
            refuse(where + " names \"" + list.back().name + "\" twice");
        }
    }
    return list;
}

// Compares plain character ranges, so the result does not depend on the locale: "min_size2"
// passes, "Size" and "a=b" do not.
bool isParameterKey(std::string_view key) {
    if (key.empty()) {
        return false;
    }
    for (const char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

} // namespace

// The map's transparent comparison finds the key without building a string. The returned view
// points into the stored value, so it must not outlive this object or a change to its parameters.
std::optional<std::string_view> NativeModelFile::parameter(std::string_view key) const {
    const auto found = parameters.find(key);
    if (found == parameters.end()) {
        return std::nullopt;
    }
    return std::string_view(found->second);
}

Result<NativeModelFile> parseNativeModel(std::string_view jsonText, std::string path) {
    const std::string prefix = "native model " + path + ": ";
    try {
        const Json root = Json::parse(jsonText.begin(), jsonText.end());
        if (!root.is_object()) {
            refuse("the description is not a JSON object");
        }
        // Runs before the format and version tests, so a description of another version that
        // brings a new key is reported for that key.
        onlyKeys(
            root,
            {"format", "format_version", "operator", "parameters", "metadata", "inputs", "outputs"},
            "the description");
        if (textMember(root, "format", "the description") != "zorvik-native-model") {
            refuse("the format is not \"zorvik-native-model\"");
        }
        if (integer(member(root, "format_version", "the description"), "format_version") != 1) {
            refuse("format_version is not 1");
        }
        NativeModelFile native;
        native.operatorName = textMember(root, "operator", "the description");
        native.parameters = textMap(member(root, "parameters", "the description"), "parameters");
        for (const auto& [key, value] : native.parameters) {
            // The explicit length 3 keeps the NUL in the search set; without it the string would
            // end there and only line breaks would be found.
            if (!isParameterKey(key) ||
                value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
                refuse("parameter \"" + key + "\" is not a plain key with a one-line text");
            }
        }
        native.description.format = ModelFormat::Native;
        native.description.path = path;
        // The map is a temporary that lives as long as the loop, so its values can be moved out;
        // its keys are const and get copied.
        for (auto& [key, value] :
             textMap(member(root, "metadata", "the description"), "metadata")) {
            native.description.metadata.emplace(key, std::move(value));
        }
        native.description.inputs = tensors(member(root, "inputs", "the description"), "inputs");
        native.description.outputs = tensors(member(root, "outputs", "the description"), "outputs");
        return native;
    } catch (const SpecFailure& failure) {
        return Failure{prefix + failure.message};
    } catch (const nlohmann::json::exception& error) {
        return Failure{prefix + "invalid JSON: " + error.what()};
    }
}

// Operator "a" with the parameter k = "1" gives "operator=a\nk=1\n". The map's sorting makes the
// text independent of the order in the file. A change to this layout changes each digest computed
// from it.
std::string canonicalParameterText(const NativeModelFile& native) {
    std::string text = "operator=" + native.operatorName + "\n";
    for (const auto& [key, value] : native.parameters) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    return text;
}

// Judges the text alone, not whether the file exists. A NUL is refused because system calls would
// end the path there.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace zorvik::modelrt
