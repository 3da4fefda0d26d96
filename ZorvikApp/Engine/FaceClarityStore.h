#pragma once

#include "ZorvikApp/Engine/FaceAnalysisRegion.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

// The face clarity summary of each photo of one open project, for the tabs
// that sort by face clarity and for the progress strip of that sort. Results
// are keyed by the photo's read request, so a photo whose file, path or
// member changed is a new key and is scored anew; they survive from batch to
// batch, and a repeated batch scores only what is missing.
//
// Main thread only (the project's executor), including `analyze`. A batch
// stays current while `generation` holds the value it took at its start; a
// newer load() or an invalidate() makes it stale, and a stale batch stops at
// its next check without publishing anything.
class FaceClarityStore {
public:
    using Scores = std::unordered_map<AssetReadRequest, FaceClarityResult>;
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

    ChangeSignal willChange;
    Published<Scores> scores{{}, &willChange};
    // Photos of the current batch that are done, and its length.
    Published<std::int64_t> completed{0, &willChange};
    Published<std::int64_t> total{0, &willChange};
    Published<bool> isRunning{false, &willChange};
    // Grows (wrapping) at every invalidate(): views key their reloads on it.
    Published<std::uint64_t> epoch{0, &willChange};

    // The newest batch's identity; grows (wrapping) at every batch start and
    // every invalidate().
    std::uint64_t generation() const noexcept { return generation_; }

    // Scores `requests` one at a time, in order, skipping those that already
    // have a result; scores of photos not in the list are dropped at the
    // start. Results and the completed count are published together at most
    // once a second and once more at the end. Returns when the batch has
    // ended, been superseded or been cancelled; never fails. A task already
    // cancelled changes nothing.
    Task<void> load(std::vector<AssetReadRequest> requests);

    // Makes every running batch stale and empties scores and progress.
    void invalidate();
    // Makes a running batch stale and clears the running flag, keeping the
    // scores: what closing a project and losing its source do.
    void stop();

private:
    // Set at construction.
    const Analyze analyze_;
    Clock& clock_;
    // Main thread only.
    std::uint64_t generation_ = 0;
};

} // namespace zorvik::app
