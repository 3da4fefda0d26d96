/*
 * Scores a batch of photos through child tasks, keeping a bounded number in flight: load() fills
 * the window first, then starts one more request for each child that finishes. Accepted scores
 * gather in the batch's local map, and publishAll() runs only when every child was handled and the
 * batch is still current. Each child returns its request along with its score, so children may
 * finish in any order.
 */
#include "ZorvikApp/Engine/ModelClarityStore.h"

#include "ZorvikCore/Runtime/TaskGroup.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace zorvik::app {

namespace {

using Scored = std::pair<AssetReadRequest, std::optional<double>>;

// One child of a batch. Holds its own copy of the function, so the child
// never reaches back into the store. An analysis that fails leaves the photo
// unscored: scoring reports no errors.
Task<Scored> scoreOne(ModelClarityStore::Analyze analyze, AssetReadRequest request) {
    std::optional<double> score;
    try {
        score = co_await analyze(request);
    } catch (...) {
        // Every exception ends here, cancellation included, so an analysis failure does not come
        // out of get() in load().
        score.reset();
    }
    co_return Scored{std::move(request), score};
}

} // namespace

ModelClarityStore::ModelClarityStore(Analyze analyze, Clock& clock)
    : ClarityScoreStore(clock), analyze_(std::move(analyze)) {
    if (!analyze_) {
        throw std::invalid_argument("ModelClarityStore needs an analysis function");
    }
}

Task<void> ModelClarityStore::load(std::vector<AssetReadRequest> requests) {
    const std::stop_token stop = co_await this_task::stopToken();
    // A load that is already stopped leaves before a Batch exists, so the store's scores and
    // counters stay as they were.
    if (stop.stop_requested()) {
        co_return;
    }
    Batch batch(*this, stop);

    scores = Scores{};
    completed = 0;
    total = static_cast<std::int64_t>(requests.size());
    isRunning = !requests.empty();

    Executor& main = co_await this_task::executor();
    TaskGroup<Scored> group(main, stop);
    std::size_t started = 0;
    for (; started < requests.size() && started < maximumInFlight; ++started) {
        group.start(scoreOne(analyze_, requests[started]));
    }

    bool finished = true;
    // With five requests, three start at once; the first two to finish start the fourth and fifth,
    // and later ones only shrink the group.
    while (std::optional<TaskGroup<Scored>::Finished> child = co_await group.next()) {
        // The batch may have gone stale while this task was suspended, so this test comes before
        // anything touches the results or counters.
        if (!batch.current()) {
            finished = false;
            break;
        }
        Scored scored = std::move(*child).get();
        if (scored.second && std::isfinite(*scored.second) && *scored.second >= 0.0 &&
            *scored.second <= 1.0) {
            batch.local().insert_or_assign(std::move(scored.first), *scored.second);
        }
        // Photos left unscored count as well, so progress can reach the total.
        batch.countOne();
        if (started < requests.size()) {
            group.start(scoreOne(analyze_, requests[started]));
            ++started;
        }
    }
    if (!finished) {
        co_await group.drain();
    } else if (batch.current()) {
        batch.publishAll();
    }
    batch.end();
}

} // namespace zorvik::app
