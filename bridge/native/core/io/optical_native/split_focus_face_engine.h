#pragma once

#include "native/analysis/focus/native/focus_input.h"
#include "native/analysis/focus/native/raw_af_pipeline.h"
#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"
#include "native/core/image/owned_image.h"
#include "native/model_runtime/model_description.h"
#include "native/model_runtime/shipped_model_digests.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The focus engine: what turns one 512 x 512 window of a photo, packed into
// FP16 planes, into an AF head (where the focus lies) and a defocus head (how
// sharp each part of the window is). The focus and clarity stages drive the
// abstract rawaf::Engine; its only implementation is the split focus engine
// made by splitfocus::makeFocus from two models of the model folder.
namespace zorvik::rawaf {

// An engine answers a window with an AfHead (the "af_logits" output, 128 x
// 128 FP16 logits) and a DefocusHead (the "defocus" output, 256 x 256 FP16
// logits), both row-major.
inline constexpr std::size_t inputValues = focus::tileValues; // 3 x 512 x 512

// One model input: three 512 x 512 FP16 planes (normalised R, G, B), plane
// stride 262,144 values, row stride 512. Owned by whoever called
// Engine::createInput; usable with any engine of the same family. Must not be
// written while a prediction reads it.
class Input {
public:
    virtual ~Input() = default;
    // The writable planes; valid for the input's lifetime.
    virtual std::uint16_t* data() = 0;
    // Remembers which image (its pixel buffer's address) and which window
    // origin the planes hold, so the engine can reuse a defocus head computed
    // for the same window; a null source clears the tag.
    virtual void sourceTag(const void* source, std::pair<int, int> origin) = 0;
};

// One head per input in input order, or cancelled with no heads.
struct DefocusBatchResult {
    std::vector<DefocusHead> heads;
    bool cancelled = false;
};

// Batch counters over the engine's life; never reset.
struct DefocusBatchWork {
    std::uint64_t batchCalls = 0;
    std::uint64_t batchInputs = 0;
    std::uint64_t batchCacheHits = 0;
    std::uint64_t batchModelInputs = 0;
    std::uint64_t modelBatches = 0;
    std::uint64_t cancelledBatches = 0;
    std::uint64_t largestBatch = 0;
};

// Per-photo counters, reset by beginPhoto.
struct EngineCounters {
    std::uint32_t predictions = 0;
    std::uint32_t cacheHits = 0;
};

// Not synchronised: one thread at a time (the holder of the model lock).
// Failures throw std::runtime_error with the messages of split_focus_face_engine.cpp.
class Engine {
public:
    virtual ~Engine() = default;
    // The RGB8-to-FP16 normalisation every packer must use for this engine.
    virtual const focus::HalfPacking& packing() const = 0;
    // Starts a new photo: drops cached defocus heads, zeroes counters().
    virtual void beginPhoto() = 0;
    // A new input whose planes are zero.
    virtual std::unique_ptr<Input> createInput() = 0;
    virtual AfHead predict(Input& input) = 0;
    virtual DefocusHead predictDefocus(Input& input) = 0;
    // Defocus heads of 1..16 inputs. `stop` is read at four points; a stop
    // makes a cancelled result (no error).
    virtual DefocusBatchResult predictDefocusBatch(std::span<Input* const> inputs,
                                                   std::stop_token stop) = 0;
    virtual DefocusBatchWork defocusBatchWork() const = 0;
    virtual EngineCounters counters() const = 0;
};

// Packs the 512 x 512 window of `image` at `origin` into `input` (through
// focus::packNormalizedHalf with batch 1, whose failures it throws) and tags
// the input with the image's pixel address and the origin.
void pack(const OwnedImage& image, focus::Origin origin, Input& input,
          const focus::HalfPacking& packing, bool vectorized);

} // namespace zorvik::rawaf

namespace zorvik::splitfocus {

// The focus engine that makeFocus hands out.
class FocusEngine : public rawaf::Engine {
public:
    // For diagnostics: the AF model, then the defocus model when there is one.
    virtual std::vector<modelrt::ModelSummary> modelSummaries() const = 0;
};

// The source digests the shipped models carry: SHA-256 of the graph bytes of
// the AF model (also reported as "focusSHA" by the analysis JSON) and of the
// defocus model. The two graphs differ, so each model proves its own.
inline constexpr std::string_view kFocusSha = modelrt::shipped::kFocusSourceSha256;
inline constexpr std::string_view kDefocusSha = modelrt::shipped::kDefocusSourceSha256;

// Makes the engine from the AF model at `focusPath` and, unless
// `defocusPath` is empty, the defocus model there (each a model folder, see
// modelrt::locateModel). `computeUnits` is "ane" or "cpu"; both run on the
// CPU. `cacheDefocus` keeps the defocus head an AF prediction produces for a
// tagged input, per photo. `fastPredictionHints` has no counterpart here.
// Throws the loading and contract failures of detail::Model, then "Defocus
// model normalization differs from AF". Nothing is left behind on failure.
std::unique_ptr<FocusEngine> makeFocus(std::string focusPath, std::string computeUnits,
                                       bool cacheDefocus, std::string defocusPath,
                                       bool fastPredictionHints);

namespace detail {

// The source digests an engine requires; makeFocus passes kFocusSha and
// kDefocusSha. Tests give the digest of a model made for them.
struct ExpectedDigests {
    std::string focus;
    std::string defocus;
};

std::unique_ptr<FocusEngine> makeFocusExpecting(std::string focusPath, std::string computeUnits,
                                                bool cacheDefocus, std::string defocusPath,
                                                bool fastPredictionHints,
                                                const ExpectedDigests& digests);

} // namespace detail

} // namespace zorvik::splitfocus
