#pragma once

#include "native/analysis/face/m4/postprocess.h"
#include "native/analysis/face/m4/preprocess.h"
#include "native/model_runtime/model_description.h"
#include "native/model_runtime/shipped_model_digests.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The face model engine: the library's only way to run the face model of the
// model folder. It loads the model once, proves that the model and its
// normalisation table are the shipped ones and that the model honours the
// contract the face preparation and decoding rely on, owns one FP16 input
// buffer large enough for every canvas, and runs one prediction at a time.
//
// Files of a face model folder F:
//   F/normalization.f16   3 x 256 FP16 values, little-endian (1,536 bytes)
//   F/ranged9/            the model: model.onnx or model.native.json
namespace zorvik::face::m4 {

// SHA-256 digests of the shipped face model: what runs (also reported as
// "faceSHA" by the analysis JSON), the recipe it was made with, and its
// normalisation table.
inline constexpr std::string_view kWeightSha = modelrt::shipped::kFaceSourceSha256;
inline constexpr std::string_view recipeSha = modelrt::shipped::kRecipeSha256;
inline constexpr std::string_view lutSha = modelrt::shipped::kFaceNormalizationSha256;

// Abstract; owned uniquely by its creator. Not synchronised: every call
// happens under the model lock (from the thread holding it, or from a worker
// that thread waits for).
class Engine {
public:
    virtual ~Engine() = default;
    // The canvas now bound to the input.
    virtual Shape shape() const = 0;
    // Always 1.
    virtual std::int32_t batch() const = 0;
    // The FP16 input of the bound shape: 3 x height x width values, three
    // row-major planes. Values stay in the buffer across rebinding.
    virtual std::span<std::uint16_t> input() = 0;
    // One entry (the batch of one), four heads in stride order 4, 8, 16, 32.
    virtual std::vector<Heads> predictBatch() = 0;
    // The 3 x 256 FP16 normalisation table (channel 0 entries 0..255, then 1, then 2).
    virtual const std::uint16_t* normalization() const = 0;
    // Binds `shape` when it is one of the nine canvases; false otherwise,
    // with nothing changed.
    virtual bool selectShape(Shape shape) = 0;
    // For diagnostics: what runs as the face model.
    virtual modelrt::ModelSummary modelSummary() const = 0;
};

// Reads F/"normalization.f16": exactly 1,536 bytes whose SHA-256 is lutSha.
// Throws "Normalization LUT size/hash mismatch" otherwise.
std::array<std::uint16_t, kNormalizationValues> loadNormalization(std::string directory);

// Makes the engine from the face model folder `directory`. `units` is "ane"
// or "cpu"; both run on the CPU. Throws, in this order: "Unsupported canvas"
// (invalid argument), the table's failure, "units must be ane or cpu"
// (invalid argument), "Compile M4 face: <reason>" (a Core ML package, which
// has no counterpart here), "Load M4 face: <reason>", "M4 face provenance
// mismatch" (source_sha256 must equal kWeightSha and the digest of what was
// loaded; then recipe_sha256, normalization_sha256, architecture,
// input_protocol, canvas), "M4 face batch metadata mismatch", "M4 face input
// contract mismatch", "M4 dynamic input constraint mismatch", "M4 dynamic
// input bounds mismatch", "M4 allowed canvases mismatch", "M4 face output
// contract mismatch". Nothing is left behind on failure.
std::unique_ptr<Engine> makeFlexibleEngine(std::string directory, std::string units);

} // namespace zorvik::face::m4
