/*
 * Scores photos one after another through the analysis function given at construction, reusing the
 * results it already holds. load() collects results in the batch's local map, and the batch
 * handles their publication and says whether it is still the current one. That question is asked
 * before and after each awaited analysis, because other work can run on the thread in between.
 */
#include "ZorvikApp/Engine/FaceClarityStore.h"

#include "ZorvikCore/Runtime/CancellationError.h"

#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace zorvik::app {

FaceClarityStore::FaceClarityStore(Analyze analyze, Clock& clock)
    : ClarityScoreStore(clock), analyze_(std::move(analyze)) {
    if (!analyze_) {
        throw std::invalid_argument("FaceClarityStore needs an analysis function");
    }
}

Task<void> FaceClarityStore::load(std::vector<AssetReadRequest> requests) {
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return;
    }
    Batch batch(*this, stop);

    const std::unordered_set<AssetReadRequest> asked(requests.begin(), requests.end());
    Scores& local = batch.local();
    for (const auto& [request, result] : scores.value()) {
        if (asked.contains(request)) {
            local.emplace(request, result);
        }
    }
    // Progress starts at the results carried over: 4 known of 10 requested shows 4 of 10.
    batch.setDone(static_cast<std::int64_t>(local.size()));
    scores = local;
    completed = batch.done();
    total = static_cast<std::int64_t>(requests.size());
    isRunning = batch.done() < total.value();

    bool finished = true;
    for (const AssetReadRequest& request : requests) {
        if (local.contains(request)) {
            continue;
        }
        if (!batch.current()) {
            finished = false;
            break;
        }
        std::optional<FaceClarityResult> result;
        try {
            result = co_await analyze_(request);
        } catch (const CancellationError&) {
            // Counted as unscored below, unless the batch itself was stopped.
        } catch (...) {
            // Scoring reports no errors: the photo stays unscored.
        }
        // A batch that stopped being current during the await must drop its result and not count
        // it.
        if (!batch.current()) {
            finished = false;
            break;
        }
        if (result) {
            local.insert_or_assign(request, *result);
        }
        // Counted even without a result, so that progress still reaches the end.
        batch.countOne();
    }
    if (finished && batch.current()) {
        batch.publishAll();
    }
    batch.end();
}

} // namespace zorvik::app
