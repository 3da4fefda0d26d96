#include "ZorvikApp/Engine/ModelClarityStore.h"

#include "ZorvikCore/Runtime/TaskGroup.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace zorvik::app {

namespace {

constexpr std::chrono::seconds kPublicationInterval{1};

using Scored = std::pair<AssetReadRequest, std::optional<double>>;

// One child of a batch. Holds its own copy of the function, so the child
// never reaches back into the store. An analysis that fails leaves the photo
// unscored: scoring reports no errors.
Task<Scored> scoreOne(ModelClarityStore::Analyze analyze, AssetReadRequest request) {
    std::optional<double> score;
    try {
        score = co_await analyze(request);
    } catch (...) {
        score.reset();
    }
    co_return Scored{std::move(request), score};
}

} // namespace

ModelClarityStore::ModelClarityStore(Analyze analyze, Clock& clock)
    : analyze_(std::move(analyze)), clock_(clock) {
    if (!analyze_) {
        throw std::invalid_argument("ModelClarityStore needs an analysis function");
    }
}

Task<void> ModelClarityStore::load(std::vector<AssetReadRequest> requests) {
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return;
    }
    const std::uint64_t batch = ++generation_;
    const auto current = [&] {
        return !stop.stop_requested() && generation_ == batch;
    };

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

    Scores local;
    std::int64_t done = 0;
    Clock::TimePoint lastPublication = clock_.now();
    bool finished = true;
    while (std::optional<TaskGroup<Scored>::Finished> child = co_await group.next()) {
        if (!current()) {
            finished = false;
            break;
        }
        Scored scored = std::move(*child).get();
        if (scored.second && std::isfinite(*scored.second) && *scored.second >= 0.0 &&
            *scored.second <= 1.0) {
            local.insert_or_assign(std::move(scored.first), *scored.second);
        }
        ++done;
        if (clock_.now() - lastPublication >= kPublicationInterval) {
            completed = done;
            scores = local;
            lastPublication = clock_.now();
        }
        if (started < requests.size()) {
            group.start(scoreOne(analyze_, requests[started]));
            ++started;
        }
    }
    if (!finished) {
        co_await group.drain();
    } else if (current()) {
        completed = done;
        scores = std::move(local);
    }
    if (generation_ == batch) {
        isRunning = false;
    }
}

void ModelClarityStore::invalidate() {
    ++generation_;
    isRunning = false;
    scores = Scores{};
    completed = 0;
    total = 0;
    epoch = epoch.value() + 1;
}

void ModelClarityStore::stop() {
    ++generation_;
    isRunning = false;
}

} // namespace zorvik::app
