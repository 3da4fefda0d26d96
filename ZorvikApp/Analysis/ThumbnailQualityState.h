#pragma once

#include "ZorvikApp/Engine/FaceAnalysisRegion.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace zorvik::app {

// The two quality read-outs of one thumbnail's badges: the photo's model
// clarity score and the clarity of its largest face. Each grid tile and
// filmstrip thumbnail makes one when first drawn; its badge view drives it
// (release() on every change of demand, load() a moment later) and the hover
// card reads it too.
//
// Lives on the main thread (the executor given at construction): every
// operation and every change of a property happens there. The three
// properties notify only when their value really changes. A load sets the
// clarity before the largest face, so a slow face analysis never holds the
// clarity back; every release() makes outstanding loads stale, and a stale
// load changes nothing.
class ThumbnailQualityState {
public:
    // Whole-photo clarity of a photo; the default asks the shared model
    // clarity service.
    using ModelScore = std::function<Task<std::optional<double>>(AssetReadRequest)>;
    // Face clarity summary of a photo; the default asks the shared focus
    // overlay service at utility priority.
    using FaceScore = std::function<Task<std::optional<FaceClarityResult>>(AssetReadRequest)>;

    // What the views use: the shared model clarity service's score, and the
    // largest face's summary from the shared focus overlay service's
    // analysis at utility priority (an analysis that is not available gives
    // no result).
    static ModelScore defaultModelScore();
    static FaceScore defaultFaceScore();

    // An empty function means its default.
    ThumbnailQualityState(Executor& main, ModelScore model = {}, FaceScore face = {});
    ThumbnailQualityState(const ThumbnailQualityState&) = delete;
    ThumbnailQualityState& operator=(const ThumbnailQualityState&) = delete;

    // Asks both scores of `request` (none: the state stays empty). Never
    // throws.
    Task<void> load(std::optional<AssetReadRequest> request);
    // Empties the state and makes every outstanding load stale.
    void release();

    // What the views observe; set only by the state itself, on the main
    // thread. `clarity` and `largestFace` lie in 0 ... 1.
    Published<std::optional<AssetReadRequest>> request;
    Published<std::optional<double>> clarity;
    Published<std::optional<double>> largestFace;

private:
    template <class T>
    static void change(Published<T>& property, T value) {
        if (property.value() != value) {
            property.set(std::move(value));
        }
    }

    // Set at construction.
    Executor& main_;
    const ModelScore model_;
    const FaceScore face_;

    // On the main thread only.
    std::uint64_t generation_ = 0;
};

} // namespace zorvik::app
