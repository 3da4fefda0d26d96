#pragma once

#include "native/analysis/focus/native/focus_input.h"
#include "native/model_runtime/model_loader.h"
#include "native/optical/resources.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One loaded model of the split focus engine's pair, verified against the
// engine's contract when it is made. Internal to split_focus_face_engine.cpp
// and its tests.
namespace zorvik::splitfocus::detail {

// The creator metadata every focus model must carry, and their values.
inline constexpr char focusArchitecture[] = "focus-split-v1";
inline constexpr char focusInputProtocol[] =
    "normalized-fp16 from exact fp32 RGB8/255-mean/std; no exposure/WB";

// Parses one normalisation entry ("normalization_mean" or
// "normalization_std"): three comma-separated single-precision numbers, each
// after optional leading white space and sign. Throws, in this order of
// checks: "Missing normalization" (absent), "Normalization shape" (fewer than
// three fields), std::invalid_argument "Normalization value has no number" or
// std::out_of_range "Normalization value outside float range" (a field the
// conversion cannot read), "Normalization value" (trailing characters or not
// finite), "Normalization extra value" (a non-empty fourth field).
std::array<float, 3> parseNormalizationValue(std::optional<std::string_view> value);

// The AF model (outputs "af_logits" [1, 128, 128] and "defocus" [1, 256, 256])
// or the defocus model (output "defocus"), both with the input "rgb"
// [1, 3, 512, 512], every tensor FP16 at the contract.
class Model {
public:
    // Loads and verifies the model at `path` (a model folder or file, see
    // modelrt::locateModel). `hints` has no counterpart here (OpenCV has no
    // specialisation hints) and is ignored. Throws, in this order: "Split
    // units:ane|cpu", "Split compile: <reason>" (a Core ML package), "Split
    // load: <reason>", "Split model provenance/contract mismatch" (the source
    // digest in the metadata must equal both `expectedSourceSha256` and the
    // digest of the graph that was loaded; then the architecture and input
    // protocol), the normalisation failures, "Focus normalization bounds",
    // "Split input shape/type", "Split output shape/type".
    Model(const std::string& path, const std::string& units, bool hints, bool defocus,
          std::string_view expectedSourceSha256);

    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const focus::HalfPacking& packing() const { return packing_; }
    const modelrt::ModelDescription& description() const { return loaded_.description; }

    // One forward pass on a [1, 3, 512, 512] float32 input; the outputs named,
    // in order. Throws "<context>: <runtime message>".
    std::vector<modelrt::OutputTensor>
    run(std::span<const float> input, std::span<const std::string> outputs, const char* context);

private:
    modelrt::LoadedModel loaded_;
    focus::HalfPacking packing_;
    optical::resources::Lifetime lifetime_{optical::resources::Kind::SharedModelOwners, 0, 0};
};

} // namespace zorvik::splitfocus::detail
