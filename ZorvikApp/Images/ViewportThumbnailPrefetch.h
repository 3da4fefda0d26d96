#pragma once

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/ProjectModel/IndexRange.h"
#include "ZorvikCore/ProjectModel/ThumbnailDemandPlan.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zorvik::app {

// The thumbnails one scrolling view (the grid or the filmstrip) loads ahead
// of what is visible. From the view's scroll samples it derives speed and
// direction and builds the demand plan; it keeps one background loop that
// asks for the planned previews one after another, as prefetches (which wait
// in the lowest lane of the light admission gate and are refused at once
// under memory pressure), replacing the loop whenever the plan changes.
//
// Used only on the main thread; the loop runs on the executor given at
// construction and touches nothing of the prefetcher.
class ViewportThumbnailPrefetch {
public:
    static constexpr std::size_t maximumRequests = 14;

    // Asks for the 512-pixel preview of a photo as a prefetch, without
    // reusing larger previews, and ends when it is answered (the answer is
    // dropped).
    using Prefetch = std::function<Task<void>(AssetReadRequest)>;

    // `clock`: the source of the samples' times (the continuous clock).
    ViewportThumbnailPrefetch(Executor& loop, const Clock& clock, Prefetch prefetch);
    ~ViewportThumbnailPrefetch();
    ViewportThumbnailPrefetch(const ViewportThumbnailPrefetch&) = delete;
    ViewportThumbnailPrefetch& operator=(const ViewportThumbnailPrefetch&) = delete;

    // Records a scroll sample and returns what to prefetch: the velocity in
    // viewport lengths per second since the previous sample (0 for the first
    // sample, a zero extent or no time passed), or, once settled, half a
    // viewport per second in the last clear direction. Moves of 0.1 points
    // or less keep the direction.
    ThumbnailDemandPlan plan(IndexRange visible, std::int64_t total, double offset, double extent,
                             bool settled);

    // Prefetches the first 14 requests, in order, one at a time; the same
    // list as the running one changes nothing.
    void update(std::vector<AssetReadRequest> requests);
    // Stops the running loop before its next request.
    void cancelPlan();
    // cancelPlan(), and forgets the scroll history (the direction stays).
    void cancel();

    // For tests and diagnostics.
    double direction() const { return direction_; }
    const std::vector<AssetReadRequest>& signature() const { return signature_; }
    // How many loops were started.
    std::uint64_t started() const { return started_; }

private:
    static Task<void> run(std::vector<AssetReadRequest> requests, Prefetch prefetch);

    // Set at construction.
    Executor& loop_;
    const Clock& clock_;
    const Prefetch prefetch_;

    // On the main thread only.
    std::optional<SharedTask<void>> task_;
    std::vector<AssetReadRequest> signature_;
    std::optional<double> lastOffset_;
    std::optional<Clock::TimePoint> lastTime_;
    double direction_ = 1;
    std::uint64_t started_ = 0;
};

} // namespace zorvik::app
