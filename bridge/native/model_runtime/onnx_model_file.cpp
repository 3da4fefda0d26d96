/*
 * Turns the bytes of an ONNX file into a description of its inputs and outputs in two stages.
 * parseOnnxModel walks the nested protobuf messages and copies out names, types and metadata,
 * keeping the graph itself only as a view. describeOnnxModel then applies the metadata to the
 * declared tensors and hashes that view, so the file's bytes must stay alive until it returns.
 * While parsing, an error travels as a WireFailure exception from whatever depth it occurs and
 * becomes a Result at the top; the second stage returns its failures directly.
 */
#include "native/model_runtime/onnx_model_file.h"

#include "native/model_runtime/protobuf_wire.h"
#include "native/model_runtime/sha256.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace zorvik::modelrt {

namespace {

using protobuf::Field;
using protobuf::Reader;
using protobuf::WireType;

// Field numbers of onnx.proto.
namespace model {
constexpr std::uint32_t irVersion = 1;
constexpr std::uint32_t graph = 7;
constexpr std::uint32_t metadataProps = 14;
} // namespace model
namespace graph {
constexpr std::uint32_t initializer = 5;
constexpr std::uint32_t input = 11;
constexpr std::uint32_t output = 12;
} // namespace graph

// A failure while walking; turned into the Result by parseOnnxModel.
struct WireFailure {
    std::string message;
};

std::string text(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Calls visit(field) for every field of `message`; malformed input throws.
template <class Visit>
void walk(std::span<const std::uint8_t> message, Visit&& visit) {
    Reader reader(message);
    Field field;
    while (reader.next(field)) {
        visit(field);
    }
    // The reader ends the same way on a complete message and on a malformed one, so the error must
    // be checked after the loop. By then visit has already seen the fields before the bad spot;
    // the exception makes the caller drop those partial results.
    if (!reader.error().empty()) {
        throw WireFailure{"ONNX: " + reader.error()};
    }
}

// Callers check the wire type before they use a value, because the reader fills only the member
// that belongs to the type. A length-delimited field read as an integer would pass silently as 0,
// and a varint read as bytes as empty.
void expect(const Field& field, WireType type) {
    if (field.type != type) {
        throw WireFailure{"ONNX: field " + std::to_string(field.number) +
                          " has an unexpected wire type"};
    }
}

// A missing key or value stays an empty string, and a repeated one replaces the earlier.
std::pair<std::string, std::string> parseEntry(std::span<const std::uint8_t> bytes) {
    std::pair<std::string, std::string> entry;
    walk(bytes, [&](const Field& field) {
        if (field.number == 1 || field.number == 2) {
            expect(field, WireType::LengthDelimited);
            (field.number == 1 ? entry.first : entry.second) = text(field.bytes);
        }
    });
    return entry;
}

// Field 1 holds a fixed size and field 2 a symbolic name; whichever comes last decides. A
// dimension with neither keeps the initial -1.
std::int64_t parseDimension(std::span<const std::uint8_t> bytes) {
    std::int64_t value = -1;
    walk(bytes, [&](const Field& field) {
        if (field.number == 1) {
            expect(field, WireType::Varint);
            value = protobuf::asInt64(field);
        } else if (field.number == 2) {
            value = -1;
        }
    });
    // Negative sizes fold into the one marker -1, so later code can test for a fixed dimension
    // with >= 0. Zero stays zero and counts as fixed.
    return value < 0 ? -1 : value;
}

// Descends from the value through its type and tensor type to the shape, one nested walk per
// message level. Unknown fields are skipped at each level, so a value of another kind keeps
// element type 0 and no dimensions.
OnnxValueInfo parseValueInfo(std::span<const std::uint8_t> bytes) {
    OnnxValueInfo info;
    walk(bytes, [&](const Field& name) {
        if (name.number == 1) {
            expect(name, WireType::LengthDelimited);
            info.name = text(name.bytes);
        } else if (name.number == 2) { // TypeProto
            expect(name, WireType::LengthDelimited);
            walk(name.bytes, [&](const Field& type) {
                if (type.number != 1) { // tensor_type
                    return;
                }
                expect(type, WireType::LengthDelimited);
                walk(type.bytes, [&](const Field& tensor) {
                    if (tensor.number == 1) {
                        expect(tensor, WireType::Varint);
                        info.elementType = static_cast<std::int32_t>(tensor.integer);
                    } else if (tensor.number == 2) { // TensorShapeProto
                        expect(tensor, WireType::LengthDelimited);
                        // A second shape replaces the first instead of adding to its dimensions,
                        // which would give the tensor a wrong rank.
                        info.dims.clear();
                        walk(tensor.bytes, [&](const Field& dim) {
                            if (dim.number == 1) {
                                expect(dim, WireType::LengthDelimited);
                                info.dims.push_back(parseDimension(dim.bytes));
                            }
                        });
                    }
                });
            });
        }
    });
    return info;
}

// Reads just the data type (field 2) and the name (field 8). The weights pass by as views and are
// not copied, so large initializers cost no memory here.
std::pair<std::string, std::int32_t> parseInitializer(std::span<const std::uint8_t> bytes) {
    std::pair<std::string, std::int32_t> initializer{std::string(), 0};
    walk(bytes, [&](const Field& field) {
        if (field.number == 2) {
            expect(field, WireType::Varint);
            initializer.second = static_cast<std::int32_t>(field.integer);
        } else if (field.number == 8) {
            expect(field, WireType::LengthDelimited);
            initializer.first = text(field.bytes);
        }
    });
    return initializer;
}

void parseGraph(std::span<const std::uint8_t> bytes, OnnxModelFile& file) {
    // Inputs are held back until the walk is over, since an initializer may follow the input of
    // the same name in the file and the filter below needs all of them.
    std::vector<OnnxValueInfo> inputs;
    walk(bytes, [&](const Field& field) {
        switch (field.number) {
        case graph::initializer:
            expect(field, WireType::LengthDelimited);
            file.initializers.push_back(parseInitializer(field.bytes));
            break;
        case graph::input:
            expect(field, WireType::LengthDelimited);
            inputs.push_back(parseValueInfo(field.bytes));
            break;
        case graph::output:
            expect(field, WireType::LengthDelimited);
            file.outputs.push_back(parseValueInfo(field.bytes));
            break;
        default:
            break;
        }
    });
    // Older files list initializers among the inputs; those are weights.
    std::set<std::string> weights;
    for (const auto& initializer : file.initializers) {
        weights.insert(initializer.first);
    }
    for (auto& input : inputs) {
        if (weights.count(input.name) == 0) {
            file.inputs.push_back(std::move(input));
        }
    }
}

// Returns one field more than there are separators: "1,3" gives two, "1,,3" gives three with an
// empty one in the middle, and an empty list gives a single empty field. Spaces are kept, so they
// become part of a name or make a number invalid.
std::vector<std::string> splitList(std::string_view list, char separator) {
    std::vector<std::string> fields;
    while (true) {
        const auto at = list.find(separator);
        fields.emplace_back(list.substr(0, at));
        if (at == std::string_view::npos) {
            return fields;
        }
        list.remove_prefix(at + 1);
    }
}

// The whole text must be one decimal number that fits 64 bits. "12x", " 12", "+12" and an empty
// text are refused; a minus sign is accepted, so callers check the lower bound themselves.
bool parseInteger(std::string_view text, std::int64_t& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string shapeKeyFailure(const std::string& key, const std::string& name) {
    return "ONNX metadata " + key + " does not fit the graph's tensor '" + name + "'";
}

// Applies "default_shape.<name>" and "shape_ranges.<name>" to one tensor.
Status applyShapeMetadata(const ModelDescription& description, TensorDescription& tensor) {
    // The default shape goes first because it fills in the open dimensions that the ranges are
    // then checked against. With a graph shape of 1,3,-1,-1 and the default "1,3,832,1248", the
    // last two become 832 and 1248, while the first two must match exactly.
    if (const auto shape = description.metadataValue("default_shape." + tensor.name)) {
        const auto key = "default_shape." + tensor.name;
        const auto fields = splitList(*shape, ',');
        if (fields.size() != tensor.shape.size()) {
            return Failure{shapeKeyFailure(key, tensor.name)};
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::int64_t value = 0;
            if (!parseInteger(fields[i], value) || value < 1 ||
                (tensor.shape[i] >= 0 && tensor.shape[i] != value)) {
                return Failure{shapeKeyFailure(key, tensor.name)};
            }
            tensor.shape[i] = value;
        }
    }
    if (const auto ranges = description.metadataValue("shape_ranges." + tensor.name)) {
        const auto key = "shape_ranges." + tensor.name;
        const auto fields = splitList(*ranges, ',');
        if (fields.size() != tensor.shape.size()) {
            return Failure{shapeKeyFailure(key, tensor.name)};
        }
        // For "800..1280" the dots are found at 3, so the bounds are read from "800" and from
        // position 5, "1280". A dimension of 832 fits; 1300 would be refused. A dimension still at
        // -1 has no value to compare, so only the bounds themselves are checked.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto at = fields[i].find("..");
            DimensionRange range;
            if (at == std::string::npos ||
                !parseInteger(std::string_view(fields[i]).substr(0, at), range.lower) ||
                !parseInteger(std::string_view(fields[i]).substr(at + 2), range.upper) ||
                range.lower < 1 || range.upper < range.lower ||
                (tensor.shape[i] >= 0 &&
                 (tensor.shape[i] < range.lower || tensor.shape[i] > range.upper))) {
                return Failure{shapeKeyFailure(key, tensor.name)};
            }
            tensor.ranges.push_back(range);
        }
    }
    return success();
}

} // namespace

Result<OnnxModelFile> parseOnnxModel(std::span<const std::uint8_t> bytes) {
    OnnxModelFile file;
    try {
        bool haveGraph = false;
        std::set<std::string> keys;
        walk(bytes, [&](const Field& field) {
            switch (field.number) {
            case model::irVersion:
                expect(field, WireType::Varint);
                file.irVersion = protobuf::asInt64(field);
                break;
            case model::graph:
                expect(field, WireType::LengthDelimited);
                if (haveGraph) {
                    throw WireFailure{"ONNX: the model holds more than one graph"};
                }
                haveGraph = true;
                file.graphBytes = field.bytes;
                break;
            case model::metadataProps: {
                expect(field, WireType::LengthDelimited);
                auto entry = parseEntry(field.bytes);
                // A repeated key is refused instead of letting one value win, since the metadata
                // decides tensor types and shapes.
                if (!keys.insert(entry.first).second) {
                    throw WireFailure{"ONNX: metadata key '" + entry.first + "' appears twice"};
                }
                file.metadata.push_back(std::move(entry));
                break;
            }
            default:
                break;
            }
        });
        // The graph is parsed only after the outer walk, once it is known that exactly one exists.
        if (!haveGraph) {
            return Failure{"ONNX: the model holds no graph"};
        }
        parseGraph(file.graphBytes, file);
    } catch (const WireFailure& failure) {
        return Failure{failure.message};
    }
    return file;
}

Result<ModelDescription> describeOnnxModel(const OnnxModelFile& file, std::string path) {
    ModelDescription description;
    description.format = ModelFormat::Onnx;
    description.path = std::move(path);
    // Has to come before the lookups below, which read the metadata through the description.
    for (const auto& [key, value] : file.metadata) {
        description.metadata.emplace(key, value);
    }
    for (const auto& [name, type] : file.initializers) {
        if (type == onnxFloat16) {
            return Failure{"ONNX initializer '" + name +
                           "' is float16, which OpenCV 4.6 cannot load; store weights as "
                           "float32"};
        }
    }
    // Names listed as carrying float16 content in float32 tensors. As a set it makes a name listed
    // twice harmless.
    std::set<std::string> carried;
    if (const auto list = description.metadataValue("fp16_tensors_as_fp32")) {
        for (auto& name : splitList(*list, ',')) {
            carried.insert(std::move(name));
        }
    }
    std::set<std::string> seen;
    // Shared by inputs and outputs. It also records each name in seen, which the check for
    // leftover names after both loops relies on.
    auto describe = [&](const OnnxValueInfo& info) -> Result<TensorDescription> {
        TensorDescription tensor;
        tensor.name = info.name;
        tensor.shape = info.dims;
        const bool isCarried = carried.count(info.name) != 0;
        seen.insert(info.name);
        // Tested before the list is considered, so naming a float16 tensor in fp16_tensors_as_fp32
        // does not get it accepted.
        if (info.elementType == onnxFloat16) {
            return Failure{"ONNX tensor '" + info.name +
                           "' is float16 at the graph boundary; OpenCV 4.6 exchanges float32 "
                           "(declare float32 and list it in fp16_tensors_as_fp32)"};
        }
        // Tensors of other element types, such as integers, pass through with the type
        // TensorDescription starts with, unless the list names them.
        if (info.elementType == onnxFloat) {
            tensor.type = isCarried ? ElementType::Float16 : ElementType::Float32;
        } else if (isCarried) {
            return Failure{"ONNX metadata fp16_tensors_as_fp32 names '" + info.name +
                           "', which is not a float32 tensor"};
        }
        if (auto applied = applyShapeMetadata(description, tensor); !applied) {
            return applied.failure();
        }
        return tensor;
    };
    for (const auto& info : file.inputs) {
        auto tensor = describe(info);
        if (!tensor) {
            return tensor.failure();
        }
        description.inputs.push_back(tensor.take());
    }
    for (const auto& info : file.outputs) {
        auto tensor = describe(info);
        if (!tensor) {
            return tensor.failure();
        }
        description.outputs.push_back(tensor.take());
    }
    // A listed name that matched nothing is most likely misspelt; ignoring it would leave the
    // intended tensor described as Float32.
    for (const auto& name : carried) {
        if (seen.count(name) == 0) {
            return Failure{"ONNX metadata fp16_tensors_as_fp32 names '" + name +
                           "', which is no input or output of the graph"};
        }
    }
    // The digest covers the graph with the initializers inside it, but not the metadata or the
    // path, so editing a default shape leaves it unchanged.
    description.sourceSha256 = sha256Hex(file.graphBytes);
    return description;
}

} // namespace zorvik::modelrt
