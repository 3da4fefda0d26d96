#include "ZorvikApp/Engine/FaceClarityStore.h"

#include "ZorvikCore/Runtime/CancellationError.h"

#include <chrono>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace zorvik::app {

namespace {

constexpr std::chrono::seconds kPublicationInterval{1};

} // namespace

FaceClarityStore::FaceClarityStore(Analyze analyze, Clock& clock)
    : analyze_(std::move(analyze)), clock_(clock) {
    if (!analyze_) {
        throw std::invalid_argument("FaceClarityStore needs an analysis function");
    }
}

Task<void> FaceClarityStore::load(std::vector<AssetReadRequest> requests) {
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return;
    }
    const std::uint64_t batch = ++generation_;
    const auto current = [&] {
        return !stop.stop_requested() && generation_ == batch;
    };

    const std::unordered_set<AssetReadRequest> asked(requests.begin(), requests.end());
    Scores local;
    for (const auto& [request, result] : scores.value()) {
        if (asked.contains(request)) {
            local.emplace(request, result);
        }
    }
    auto done = static_cast<std::int64_t>(local.size());
    scores = local;
    completed = done;
    total = static_cast<std::int64_t>(requests.size());
    isRunning = done < total.value();

    Clock::TimePoint lastPublication = clock_.now();
    bool finished = true;
    for (const AssetReadRequest& request : requests) {
        if (local.contains(request)) {
            continue;
        }
        if (!current()) {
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
        if (!current()) {
            finished = false;
            break;
        }
        if (result) {
            local.insert_or_assign(request, *result);
        }
        ++done;
        if (clock_.now() - lastPublication >= kPublicationInterval) {
            completed = done;
            scores = local;
            lastPublication = clock_.now();
        }
    }
    if (finished && current()) {
        completed = done;
        scores = std::move(local);
    }
    if (generation_ == batch) {
        isRunning = false;
    }
}

void FaceClarityStore::invalidate() {
    ++generation_;
    isRunning = false;
    scores = Scores{};
    completed = 0;
    total = 0;
    epoch = epoch.value() + 1;
}

void FaceClarityStore::stop() {
    ++generation_;
    isRunning = false;
}

} // namespace zorvik::app
