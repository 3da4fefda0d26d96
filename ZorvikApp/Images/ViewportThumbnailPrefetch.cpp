/*
 * Turns scroll samples into a thumbnail demand plan and runs at most one current background loop
 * that requests the planned previews in order. plan() and update() are separate steps: the caller
 * takes the plan, maps it to read requests and hands those to update(), which replaces the loop
 * only when the list differs. The loop owns its requests and its copy of the prefetch function, so
 * replacing or destroying the prefetcher leaves it nothing dangling.
 */
#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace zorvik::app {

ViewportThumbnailPrefetch::ViewportThumbnailPrefetch(Executor& loop, const Clock& clock,
                                                     Prefetch prefetch)
    : loop_(loop), clock_(clock), prefetch_(std::move(prefetch)) {
    if (!prefetch_) {
        throw std::invalid_argument("ViewportThumbnailPrefetch needs a prefetch function");
    }
}

ViewportThumbnailPrefetch::~ViewportThumbnailPrefetch() {
    cancelPlan();
}

ThumbnailDemandPlan ViewportThumbnailPrefetch::plan(IndexRange visible, std::int64_t total,
                                                    double offset, double extent, bool settled) {
    const Clock::TimePoint now = clock_.now();
    double velocity = 0;
    // Requiring the time to have moved on and a positive extent keeps both divisions below away
    // from zero. Without that the velocity stays 0 and the direction is unchanged, but the sample
    // is still stored.
    if (lastOffset_ && lastTime_ && now > *lastTime_ && extent > 0) {
        const double difference = offset - *lastOffset_;
        if (std::fabs(difference) > 0.1) {
            direction_ = difference < 0 ? -1 : 1;
        }
        const double seconds = std::chrono::duration<double>(now - *lastTime_).count();
        // Moving from 100 to 400 in 0.1 seconds with an extent of 600 gives 300 / 600 / 0.1 = 5
        // viewport lengths per second; scrolling back gives a negative value.
        velocity = difference / extent / seconds;
    }
    lastOffset_ = offset;
    lastTime_ = now;
    return ThumbnailDemandPlan(visible, total, settled ? direction_ * 0.5 : velocity, settled,
                               false);
}

void ViewportThumbnailPrefetch::update(std::vector<AssetReadRequest> requests) {
    // Trimming comes before the comparison, so two lists that differ only after the fourteenth
    // request count as the same plan.
    if (requests.size() > maximumRequests) {
        requests.erase(requests.begin() + maximumRequests, requests.end());
    }
    if (requests == signature_) {
        return;
    }
    // cancelPlan() clears the signature, so the new one must be stored after it. The signature
    // also outlives a loop that has finished, which keeps the same list from being fetched again
    // until the plan is cancelled.
    cancelPlan();
    signature_ = requests;
    ++started_;
    task_ = spawn(loop_, run(std::move(requests), prefetch_));
}

void ViewportThumbnailPrefetch::cancelPlan() {
    if (task_) {
        task_->cancel();
        task_.reset();
    }
    signature_.clear();
}

void ViewportThumbnailPrefetch::cancel() {
    cancelPlan();
    lastOffset_.reset();
    lastTime_.reset();
}

// Static, with both parameters by value: the coroutine keeps them in its own frame and needs no
// prefetcher. The stop request is looked at between requests, and a failed one does not keep the
// later ones from running.
Task<void> ViewportThumbnailPrefetch::run(std::vector<AssetReadRequest> requests,
                                          Prefetch prefetch) {
    const std::stop_token stop = co_await this_task::stopToken();
    for (AssetReadRequest& request : requests) {
        if (stop.stop_requested()) {
            co_return;
        }
        try {
            co_await prefetch(std::move(request));
        } catch (...) {
            // A prefetch has no answer worth reporting.
        }
    }
}

} // namespace zorvik::app
