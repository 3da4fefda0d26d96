#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a loaded model declares about itself, whatever runs it: creator
// metadata and the named inputs and outputs with their element types and
// shapes. The engines check their contracts against this description.
namespace zorvik::modelrt {

// The element type a tensor's contract speaks of. Executors exchange every
// tensor as float32: a Float16 tensor travels as float32 values that are
// exactly FP16 values (widened before a run, rounded back after it by the
// engines).
enum class ElementType {
    Float32,
    Float16,
    Other, // any type the runtime does not exchange (integers, strings, ...)
};

// "float32", "float16" or "other".
std::string_view elementTypeName(ElementType type);

// An inclusive range of one dimension.
struct DimensionRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const DimensionRange&) const = default;
};

struct TensorDescription {
    std::string name;
    ElementType type = ElementType::Other;
    // The default shape; -1 stands for a dimension the model does not fix.
    std::vector<std::int64_t> shape;
    // The accepted range of every dimension, for models whose input shape may
    // change between runs; empty for a fixed-shape tensor.
    std::vector<DimensionRange> ranges;
};

// The two kinds of model file the runtime loads.
enum class ModelFormat {
    Onnx,   // model.onnx, run by OpenCV's DNN module
    Native, // model.native.json, run by a registered C++ operator
};

struct ModelDescription {
    ModelFormat format = ModelFormat::Onnx;
    // The file that was loaded.
    std::string path;
    // Creator-defined metadata, key to text.
    std::map<std::string, std::string, std::less<>> metadata;
    std::vector<TensorDescription> inputs;
    std::vector<TensorDescription> outputs;
    // SHA-256 of what actually runs, computed while loading: the ONNX graph
    // bytes, or a native operator's canonical parameter text followed by the
    // files it loads.
    std::string sourceSha256;

    // Null when absent.
    const TensorDescription* input(std::string_view name) const;
    const TensorDescription* output(std::string_view name) const;
    std::optional<std::string_view> metadataValue(std::string_view key) const;
};

// What diagnostics show of a loaded model, so that a classical stand-in is
// never taken for a trained network: the file, the runtime that executes it
// ("opencv-dnn" or "native"), the interface version it declares
// ("architecture"), what implements it ("implementation", never checked) and
// the digest of what runs.
struct ModelSummary {
    std::string file;
    std::string runtime;
    std::string architecture;
    std::string implementation;
    std::string sourceSha256;
};

ModelSummary summarize(const ModelDescription& description);

} // namespace zorvik::modelrt
