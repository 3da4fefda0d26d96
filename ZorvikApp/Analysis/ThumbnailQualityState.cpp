/*
 * Fetches two scores for one photo and publishes each as soon as it is known, the whole-photo
 * clarity first. load() empties the state through release(), starts both score tasks side by side
 * and awaits them in turn. A generation number and the stop token decide after each wait whether
 * the result may still be shown.
 */
#include "ZorvikApp/Analysis/ThumbnailQualityState.h"

#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"

#include "ZorvikCore/Runtime/SharedTask.h"

#include <cmath>
#include <stop_token>
#include <utility>

namespace zorvik::app {

ThumbnailQualityState::ThumbnailQualityState(Executor& main, ModelScore model, FaceScore face)
    : main_(main), model_(model ? std::move(model) : defaultModelScore()),
      face_(face ? std::move(face) : defaultFaceScore()) {}

// The read-outs score a photo as the project's clarity stores do.
ThumbnailQualityState::ModelScore ThumbnailQualityState::defaultModelScore() {
    return ModelClarityStore::defaultAnalyze();
}

ThumbnailQualityState::FaceScore ThumbnailQualityState::defaultFaceScore() {
    return FaceClarityStore::defaultAnalyze();
}

void ThumbnailQualityState::release() {
    ++generation_;
    change(request, std::optional<AssetReadRequest>());
    change(clarity, std::optional<double>());
    change(largestFace, std::optional<double>());
}

Task<void> ThumbnailQualityState::load(std::optional<AssetReadRequest> asked) {
    co_await resumeOn(main_);
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return;
    }
    release();
    if (!asked) {
        co_return;
    }
    change(request, asked);
    // Read after release() has raised the counter, so this load's own reset does not make it
    // stale.
    const std::uint64_t generation = generation_;
    const auto stale = [&] {
        return stop.stop_requested() || generation != generation_;
    };

    // Copies of the functions live in this frame, which outlives both
    // children: every return below has awaited them.
    const ModelScore model = model_;
    const FaceScore face = face_;
    const SharedTask<std::optional<double>> modelScore = spawn(main_, model(*asked));
    const SharedTask<std::optional<FaceClarityResult>> faceScore = spawn(main_, face(*asked));
    const auto cancelBoth = [modelScore, faceScore] {
        modelScore.cancel();
        faceScore.cancel();
    };
    // The scores run as separate spawned tasks, so a stop of this load is passed on to them here.
    // If the stop has already been requested, the callback runs at once.
    const std::stop_callback onStop(stop, cancelBoth);

    std::optional<double> score;
    try {
        score = co_await modelScore;
    } catch (...) {
    }
    // The face score is cancelled yet still awaited, since its task may be using the function held
    // in this frame.
    if (stale()) {
        faceScore.cancel();
        try {
            (void)co_await faceScore;
        } catch (...) {
        }
        co_return;
    }
    // The limits themselves count as valid: 0 and 1 are shown, while 1.2, NaN or a failed score
    // leaves the clarity empty.
    const bool valid = score && std::isfinite(*score) && *score >= 0 && *score <= 1;
    change(clarity, valid ? score : std::nullopt);

    std::optional<FaceClarityResult> faceResult;
    try {
        faceResult = co_await faceScore;
    } catch (...) {
    }
    if (stale()) {
        co_return;
    }
    change(largestFace, faceResult ? faceResult->largestFaceScore : std::nullopt);
}

} // namespace zorvik::app
