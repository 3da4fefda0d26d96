#pragma once

#include "ZorvikApp/Engine/ClarityScoreStore.h"
#include "ZorvikApp/Engine/FaceAnalysisRegion.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Task.h"

#include <functional>
#include <optional>
#include <vector>

namespace zorvik::app {

// The face clarity summary of each photo of one open project, for the tabs
// that sort by face clarity and for the progress strip of that sort. Results
// are keyed by the photo's read request, so a photo whose file, path or
// member changed is a new key and is scored anew; they survive from batch to
// batch, and a repeated batch scores only what is missing.
//
// Main thread only (the project's executor), including `analyze`. Batches
// and their staleness as in ClarityScoreStore.
class FaceClarityStore final : public ClarityScoreStore<FaceClarityResult> {
public:
    // Scores one photo; no result leaves it unscored (the next batch tries it
    // again). Runs on the main thread and may await the analysis services.
    using Analyze = std::function<Task<std::optional<FaceClarityResult>>(AssetReadRequest)>;

    // The default: the shared focus overlay service's analysis at utility
    // priority; an available analysis gives the summary of its faces,
    // anything else no result.
    static Analyze defaultAnalyze();

    // REQUIRES: `analyze` not empty (the program passes defaultAnalyze());
    // `clock` outlives the store. `clock`
    // spaces out the publications of a running batch.
    FaceClarityStore(Analyze analyze, Clock& clock);

    // Scores `requests` one at a time, in order, skipping those that already
    // have a result; scores of photos not in the list are dropped at the
    // start. Results and the completed count are published together at most
    // once a second and once more at the end. Returns when the batch has
    // ended, been superseded or been cancelled; never fails. A task already
    // cancelled changes nothing.
    Task<void> load(std::vector<AssetReadRequest> requests);

private:
    // Set at construction.
    const Analyze analyze_;
};

} // namespace zorvik::app
