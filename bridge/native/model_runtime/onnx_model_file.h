#pragma once

#include "native/core/result.h"
#include "native/model_runtime/model_description.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// What the runtime reads of an ONNX file itself, since OpenCV's importer
// exposes neither the creator metadata nor the declared input and output
// types: the ModelProto's metadata, the graph's declared inputs and outputs,
// the element types of its initializers, and the graph bytes to hash.
namespace zorvik::modelrt {

// ONNX TensorProto.DataType codes the runtime tells apart.
inline constexpr std::int32_t onnxFloat = 1;
inline constexpr std::int32_t onnxFloat16 = 10;

struct OnnxValueInfo {
    std::string name;
    // TensorProto.DataType of a tensor type; 0 when the type is not a tensor.
    std::int32_t elementType = 0;
    // Dimensions; -1 for a symbolic or missing one.
    std::vector<std::int64_t> dims;
};

struct OnnxModelFile {
    std::int64_t irVersion = 0;
    // The serialized GraphProto as it stands in the file (a view into the
    // bytes given to parseOnnxModel).
    std::span<const std::uint8_t> graphBytes;
    // metadata_props in file order.
    std::vector<std::pair<std::string, std::string>> metadata;
    // Graph inputs that are not initializers, and graph outputs, in order.
    std::vector<OnnxValueInfo> inputs;
    std::vector<OnnxValueInfo> outputs;
    // Initializer names with their data types.
    std::vector<std::pair<std::string, std::int32_t>> initializers;
};

// Parses a ModelProto. Failures name what is wrong ("ONNX: ..."); the walk
// never reads outside `bytes`, and a file without exactly one graph, or with
// a metadata key twice, is refused.
Result<OnnxModelFile> parseOnnxModel(std::span<const std::uint8_t> bytes);

// The description of a parsed file.
//
// Element types: a float32 tensor named in the metadata entry
// "fp16_tensors_as_fp32" (comma-separated tensor names) is a Float16 tensor
// carried as float32; other float32 tensors are Float32. A float16 tensor at
// the graph boundary, or a float16 initializer, is refused: OpenCV 4.6 cannot
// load FP16 tensors, so the files keep float32 at the boundary and say so.
//
// Shapes: the graph's declared dimensions. A model whose input may change
// shape declares it in metadata: "default_shape.<name>" ("1,3,832,1248") and
// "shape_ranges.<name>" ("1..1,3..3,800..1280,800..1280"), which must agree
// with the graph's fixed dimensions.
//
// sourceSha256 is the SHA-256 of graphBytes.
Result<ModelDescription> describeOnnxModel(const OnnxModelFile& file, std::string path);

} // namespace zorvik::modelrt
