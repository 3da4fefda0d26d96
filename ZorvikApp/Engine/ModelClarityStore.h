#pragma once

#include "ZorvikApp/Engine/ClarityScoreStore.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Task.h"

#include <functional>
#include <optional>
#include <vector>

namespace zorvik::app {

// The whole-image clarity score (0...1) of each photo of one open project,
// for the tabs sorted by clarity and the progress strip of that sort. Unlike
// the face store, every batch scores every photo again: the model clarity
// service answers repeats from its own caches.
//
// Main thread only, including `analyze`; up to three analyses are in flight
// at once, each a child task on the main executor. Batches and their
// staleness as in ClarityScoreStore.
class ModelClarityStore final : public ClarityScoreStore<double> {
public:
    // Scores one photo; no score (or one outside 0...1, or not finite) leaves
    // it unscored.
    using Analyze = std::function<Task<std::optional<double>>(AssetReadRequest)>;

    static constexpr int maximumInFlight = 3;

    // The default: the shared model clarity service's score, passed on
    // unchanged.
    static Analyze defaultAnalyze();

    // REQUIRES: `analyze` not empty (the program passes defaultAnalyze());
    // `clock` outlives the store.
    ModelClarityStore(Analyze analyze, Clock& clock);

    // Scores `requests`, publishing at most once a second and at the end;
    // returns when the batch has ended, been superseded or been cancelled
    // (then its children are cancelled and awaited); never fails.
    Task<void> load(std::vector<AssetReadRequest> requests);

private:
    // Set at construction.
    const Analyze analyze_;
};

} // namespace zorvik::app
