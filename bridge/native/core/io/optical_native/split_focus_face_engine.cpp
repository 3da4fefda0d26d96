/*
 * Runs the focus networks on packed FP16 crops and returns their outputs as FP16 heads. An AF
 * prediction computes the AF and defocus outputs in one pass; with caching on, it keeps the
 * defocus head under the crop's tag so that a later defocus request can skip the model. Defocus
 * requests that miss go to the separate defocus model if one was given, otherwise to the AF model.
 * Call beginPhoto before each photo, since tags hold pixel addresses that a later photo may reuse.
 * Calls on one engine must not overlap: they share the cache, the counters and one float buffer.
 */
#include "native/core/io/optical_native/split_focus_face_engine.h"

#include "native/analysis/focus/native/half_float.h"
#include "native/core/io/optical_native/split_focus_model.h"
#include "native/optical/resources.h"
#include "native/optical/stage_marker.h"

#include <map>
#include <stdexcept>
#include <tuple>

// Failures, each a std::runtime_error:
//   "Split focus foreign input"            predict / predictDefocus with another input type
//   "Split predict: <message>"             a single forward pass failed
//   "Split runtime output"                 an output missing or of the wrong shape at run time
//   "Split output strides"                 an output stride outside 1..1,000,000
//   "Split head destination size"          a head buffer of the wrong size
//   "Defocus batch requires1..16 inputs"   predictDefocusBatch with 0 or more than 16 inputs
//   "Split focus foreign batch input"      a null or foreign input in a batch
//   "Split host predict: <message>"        a forward pass of a batch failed
//   "Split host output cardinality"        a batch result count that differs from the inputs
namespace zorvik::rawaf {

// Packs one crop and tags it with the pixel address and origin. The tag identifies the crop
// without looking at its contents, so pixels changed in place after packing would still match the
// old tag.
void pack(const OwnedImage& image, focus::Origin origin, Input& input,
          const focus::HalfPacking& packing, bool vectorized) {
    focus::packNormalizedHalf(image, {origin}, 1, input.data(), packing, vectorized);
    input.sourceTag(image.pixels.data(), {origin.x, origin.y});
}

} // namespace zorvik::rawaf

namespace zorvik::splitfocus {

namespace {

using optical::StageMarker;
using optical::resources::Kind;
using optical::resources::Lifetime;

// Side lengths of the square heads; copyHead rejects an output of another shape.
constexpr std::int64_t defocusSide = 256;
constexpr std::int64_t afSide = 128;
// Bounds the strides so that the index sums in copyHead stay far from 64-bit overflow: at side 256
// the largest is 2 x 255 x 1,000,000 = 510,000,000.
constexpr std::int64_t maximumStride = 1'000'000;

// (source address, origin x, origin y), compared in that order; source 0 is
// untagged.
using Tag = std::tuple<std::uint64_t, int, int>;

// One crop's FP16 planes, zeroed at creation, with the tag that keys the defocus cache. The
// lifetime member reports one input and two bytes per value to the resource accounting for as long
// as the object exists.
class FocusInput final : public rawaf::Input {
public:
    FocusInput()
        : planes_(new std::uint16_t[rawaf::inputValues]()),
          lifetime_(Kind::Inputs, 1, static_cast<std::int64_t>(rawaf::inputValues * 2)) {}

    std::uint16_t* data() override { return planes_.get(); }

    // A null source clears the tag, which keeps the input out of the cache for both storing and
    // lookup.
    void sourceTag(const void* source, std::pair<int, int> origin) override {
        tag_ = source == nullptr
                   ? Tag{}
                   : Tag{reinterpret_cast<std::uintptr_t>(source), origin.first, origin.second};
    }

    bool tagged() const { return std::get<0>(tag_) != 0; }
    const Tag& tag() const { return tag_; }
    const std::uint16_t* planes() const { return planes_.get(); }

private:
    std::unique_ptr<std::uint16_t[]> planes_;
    Tag tag_{};
    Lifetime lifetime_;
};

// The engine needs the planes and tag of its own input type, so an input made by another engine is
// refused here.
FocusInput& focusInput(rawaf::Input& input) {
    auto* focus = dynamic_cast<FocusInput*>(&input);
    if (focus == nullptr) {
        throw std::runtime_error("Split focus foreign input");
    }
    return *focus;
}

// Finds outputs by name, so their order in the model's results does not matter. The reference
// points into the given vector and lives no longer than it does.
const modelrt::OutputTensor& outputNamed(const std::vector<modelrt::OutputTensor>& outputs,
                                         std::string_view name) {
    for (const auto& output : outputs) {
        if (output.name == name) {
            return output;
        }
    }
    throw std::runtime_error("Split runtime output");
}

// Rounds an [1, N, N] output into an N x N FP16 head, following its strides.
void copyHead(const modelrt::OutputTensor& output, std::int64_t n,
              std::vector<std::uint16_t>& destination) {
    if (output.shape != std::vector<std::int64_t>{1, n, n} || output.strides.size() != 3) {
        throw std::runtime_error("Split runtime output");
    }
    const auto rowStride = output.strides[1];
    const auto columnStride = output.strides[2];
    if (rowStride < 1 || rowStride > maximumStride || columnStride < 1 ||
        columnStride > maximumStride) {
        throw std::runtime_error("Split output strides");
    }
    // The left side is the index of the last element read, which must lie inside the values. For a
    // packed 256 x 256 output it is 255 x 256 + 255 = 65,535, so 65,536 values are just enough.
    if ((n - 1) * rowStride + (n - 1) * columnStride >=
        static_cast<std::int64_t>(output.values.size())) {
        throw std::runtime_error("Split runtime output");
    }
    if (destination.size() != static_cast<std::size_t>(n * n)) {
        throw std::runtime_error("Split head destination size");
    }
    const float* values = output.values.data();
    // Packed outputs convert in one call and padded rows in one call each; only spread columns
    // need the element-by-element loop. All three leave the destination packed row by row.
    if (columnStride == 1 && rowStride == n) {
        focus::floatsToHalves(values, destination.data(), destination.size());
    } else if (columnStride == 1) {
        for (std::int64_t row = 0; row < n; ++row) {
            focus::floatsToHalves(values + row * rowStride, destination.data() + row * n,
                                  static_cast<std::size_t>(n));
        }
    } else {
        for (std::int64_t row = 0; row < n; ++row) {
            for (std::int64_t column = 0; column < n; ++column) {
                destination[static_cast<std::size_t>(row * n + column)] =
                    focus::floatToHalf(values[row * rowStride + column * columnStride]);
            }
        }
    }
}

rawaf::DefocusHead defocusHead(const std::vector<modelrt::OutputTensor>& outputs) {
    rawaf::DefocusHead head(rawaf::kDefocusValues);
    copyHead(outputNamed(outputs, "defocus"), defocusSide, head);
    return head;
}

// The engine behind makeFocus. The AF model is required, the defocus model optional; only predict
// adds to the cache.
class Focus final : public FocusEngine {
public:
    Focus(const std::string& focusPath, const std::string& units, bool cacheDefocus,
          const std::string& defocusPath, bool hints, const detail::ExpectedDigests& digests)
        : af_(focusPath, units, hints, false, digests.focus), cacheDefocus_(cacheDefocus) {
        if (defocusPath.empty()) {
            return;
        }
        defocus_ =
            std::make_unique<detail::Model>(defocusPath, units, hints, true, digests.defocus);
        // Callers pack each input once, with the AF model's packing, and may send it to either
        // model. Both must therefore share the same mean and std, or the defocus model would get
        // wrongly scaled values.
        const auto& a = af_.packing().normalization;
        const auto& d = defocus_->packing().normalization;
        if (a.mean != d.mean || a.std != d.std) {
            throw std::runtime_error("Defocus model normalization differs from AF");
        }
    }

    const focus::HalfPacking& packing() const override { return af_.packing(); }

    // Clears the cache and the per-photo counters. The batch work totals are left to run on.
    void beginPhoto() override {
        cache_.clear();
        cacheLifetime_.update(0, 0);
        predictions_ = 0;
        cacheHits_ = 0;
    }

    std::unique_ptr<rawaf::Input> createInput() override { return std::make_unique<FocusInput>(); }

    rawaf::AfHead predict(rawaf::Input& input) override {
        auto& focus = focusInput(input);
        StageMarker marker("Split.FocusBoth");
        static const std::string names[] = {"af_logits", "defocus"};
        const auto outputs = af_.run(widen(focus), names, "Split predict");
        ++predictions_;
        // Untagged inputs are not cached, as they would all share the same empty key. A tag seen
        // before has its head overwritten.
        if (cacheDefocus_ && focus.tagged()) {
            cache_[focus.tag()] = defocusHead(outputs);
            updateCacheAccounting();
        }
        rawaf::AfHead head(rawaf::kAfValues);
        copyHead(outputNamed(outputs, "af_logits"), afSide, head);
        return head;
    }

    // Looks in the cache first, even when a separate defocus model is loaded. A miss runs the
    // model but does not store the head, so repeating the request runs it again.
    rawaf::DefocusHead predictDefocus(rawaf::Input& input) override {
        auto& focus = focusInput(input);
        if (const auto* cached = cachedHead(focus)) {
            ++cacheHits_;
            return *cached;
        }
        StageMarker marker(defocus_ ? "Split.DefocusOnly" : "Split.Defocus");
        static const std::string names[] = {"defocus"};
        const auto outputs = defocusModel().run(widen(focus), names, "Split predict");
        ++predictions_;
        return defocusHead(outputs);
    }

    // Serves cached inputs first, then runs the rest one by one, returning heads in input order.
    // The stop is checked between phases, not between forward passes, so one that arrives during
    // the passes takes effect after the last of them. Two uncached inputs with the same tag are
    // both run.
    rawaf::DefocusBatchResult predictDefocusBatch(std::span<rawaf::Input* const> inputs,
                                                  std::stop_token stop) override {
        if (inputs.empty() || inputs.size() > 16) {
            throw std::runtime_error("Defocus batch requires1..16 inputs");
        }
        // Every input is checked before any counter changes, so a bad batch throws without leaving
        // a trace in the work totals.
        std::vector<FocusInput*> focusInputs;
        for (auto* input : inputs) {
            auto* focus = input == nullptr ? nullptr : dynamic_cast<FocusInput*>(input);
            if (focus == nullptr) {
                throw std::runtime_error("Split focus foreign batch input");
            }
            focusInputs.push_back(focus);
        }
        ++work_.batchCalls;
        work_.batchInputs += inputs.size();
        work_.largestBatch = std::max<std::uint64_t>(work_.largestBatch, inputs.size());

        rawaf::DefocusBatchResult result;
        if (stop.stop_requested()) {
            return cancel(result);
        }
        result.heads.resize(inputs.size());
        // Positions of the inputs the cache could not answer. With five inputs of which 1 and 3
        // are cached, pending is 0, 2, 4, and outputs[1] later fills heads[2].
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < focusInputs.size(); ++i) {
            if (const auto* cached = cachedHead(*focusInputs[i])) {
                result.heads[i] = *cached;
                ++cacheHits_;
                ++work_.batchCacheHits;
            } else {
                pending.push_back(i);
            }
        }
        if (stop.stop_requested()) {
            return cancel(result);
        }
        if (!pending.empty()) {
            // OpenCV runs the declared batch of one, so the batch is one
            // forward pass per pending input, all before any head is kept.
            std::vector<std::vector<modelrt::OutputTensor>> outputs;
            {
                StageMarker marker("Split.DefocusHostBatch");
                static const std::string names[] = {"defocus"};
                for (const auto index : pending) {
                    outputs.push_back(defocusModel().run(widen(*focusInputs[index]), names,
                                                         "Split host predict"));
                }
            }
            if (outputs.size() != pending.size()) {
                throw std::runtime_error("Split host output cardinality");
            }
            // Counted once all passes have succeeded, and before the stop check, so a cancelled
            // batch still reports the passes it ran. If a pass throws, none of this batch's passes
            // are counted.
            predictions_ += static_cast<std::uint32_t>(pending.size());
            work_.batchModelInputs += pending.size();
            ++work_.modelBatches;
            if (stop.stop_requested()) {
                return cancel(result);
            }
            for (std::size_t j = 0; j < pending.size(); ++j) {
                result.heads[pending[j]] = defocusHead(outputs[j]);
            }
        }
        if (stop.stop_requested()) {
            return cancel(result);
        }
        return result;
    }

    rawaf::DefocusBatchWork defocusBatchWork() const override { return work_; }

    rawaf::EngineCounters counters() const override { return {predictions_, cacheHits_}; }

    std::vector<modelrt::ModelSummary> modelSummaries() const override {
        std::vector<modelrt::ModelSummary> summaries{modelrt::summarize(af_.description())};
        if (defocus_) {
            summaries.push_back(modelrt::summarize(defocus_->description()));
        }
        return summaries;
    }

private:
    detail::Model& defocusModel() { return defocus_ ? *defocus_ : af_; }

    // The FP16 planes widened exactly to float32, which is what OpenCV runs.
    std::span<const float> widen(const FocusInput& input) {
        // The buffer is reused by every call, so the returned span holds only until the next
        // widen; each caller passes it straight to a model run.
        widened_.resize(rawaf::inputValues);
        focus::halvesToFloats(input.planes(), widened_.data(), rawaf::inputValues);
        return widened_;
    }

    // Returns null when caching is off, the input is untagged or nothing is stored. Otherwise the
    // pointer leads into the cache, and callers copy the head at once, before the cache can
    // change.
    const rawaf::DefocusHead* cachedHead(const FocusInput& input) const {
        if (!cacheDefocus_ || !input.tagged()) {
            return nullptr;
        }
        const auto found = cache_.find(input.tag());
        return found == cache_.end() ? nullptr : &found->second;
    }

    // Reports the cache's current totals rather than a difference, at two bytes per FP16 value:
    // three heads of 65,536 values are 393,216 bytes.
    void updateCacheAccounting() {
        const auto entries = static_cast<std::int64_t>(cache_.size());
        cacheLifetime_.update(entries,
                              entries * static_cast<std::int64_t>(rawaf::kDefocusValues * 2));
    }

    // Heads are dropped so that a cancelled result never carries a partial batch. Callers return
    // the reference by value, which copies the result after it has been emptied.
    rawaf::DefocusBatchResult& cancel(rawaf::DefocusBatchResult& result) {
        result.heads.clear();
        result.cancelled = true;
        ++work_.cancelledBatches;
        return result;
    }

    // Set at construction.
    detail::Model af_;
    std::unique_ptr<detail::Model> defocus_;
    const bool cacheDefocus_;

    // Per photo (beginPhoto).
    std::uint32_t predictions_ = 0;
    std::uint32_t cacheHits_ = 0;
    std::map<Tag, rawaf::DefocusHead> cache_;
    Lifetime cacheLifetime_{Kind::CachedHeads, 0, 0};

    // Over the engine's life.
    rawaf::DefocusBatchWork work_;
    std::vector<float> widened_;
};

} // namespace

// Pins the models to the built-in digests; makeFocusExpecting takes others from its caller.
std::unique_ptr<FocusEngine> makeFocus(std::string focusPath, std::string computeUnits,
                                       bool cacheDefocus, std::string defocusPath,
                                       bool fastPredictionHints) {
    return detail::makeFocusExpecting(std::move(focusPath), std::move(computeUnits), cacheDefocus,
                                      std::move(defocusPath), fastPredictionHints,
                                      {std::string(kFocusSha), std::string(kDefocusSha)});
}

namespace detail {

std::unique_ptr<FocusEngine> makeFocusExpecting(std::string focusPath, std::string computeUnits,
                                                bool cacheDefocus, std::string defocusPath,
                                                bool fastPredictionHints,
                                                const ExpectedDigests& digests) {
    return std::make_unique<Focus>(focusPath, computeUnits, cacheDefocus, defocusPath,
                                   fastPredictionHints, digests);
}

} // namespace detail

} // namespace zorvik::splitfocus
