#pragma once

#include "ZorvikApp/Engine/BackgroundCatalogAnalyzer.h"
#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Task.h"

#include <functional>

namespace zorvik::app {

// What every project store of the process shares, handed in by its creator
// (the application store in the program, the fixture in tests): the
// executors, the clock, the user's preferences and the services the store
// reaches through injected operations.
struct ProjectStoreServices {
    // The main executor (every field of a store is touched only there), the
    // pool of light task code and the pool of blocking work. Shared by
    // reference: the file-operation queue a store makes may finish its work
    // after the store is gone.
    EngineRuntime& runtime;
    // Spaces out the progress of background analysis.
    Clock& clock;
    // Read at every text() call.
    UserPreferences& preferences;
    // How each project's clarity stores score one photo: the focus overlay
    // service's face summary and the model clarity service's score.
    FaceClarityStore::Analyze faceAnalysis;
    ModelClarityStore::Analyze modelAnalysis;
    // Clears every image service's memory cache and the persistent image
    // cache, cancelling image work in flight; never fails.
    std::function<Task<void>()> clearImageCaches;
    // How long the reload after a decision waits for a moment in which no
    // decision was stored (zero: none). The program waits half a second, so
    // a run of decisions at a person's pace is stored without reloads in
    // between: at 50,000 photos a reload holds the repository for a third of
    // a second, and each decision stored meanwhile waited behind it.
    Clock::Duration decisionSettling{};
    // How the background analysis computes one photo; the program leaves it
    // empty (BackgroundCatalogAnalyzer::defaultCompute). Tests hold a
    // photo's analysis inside its step with it.
    BackgroundCatalogAnalyzer::Compute analysisCompute{};
    // While the background analysis runs, its count moves once a second and
    // the photo list it describes (the catalogue read, every photo published
    // anew) follows once a second, or once every second per this many photo
    // files (RAW and JPEG files: a RAW+JPEG pair counts two, as the
    // catalogue holds a row for each) in a larger folder. That list is
    // built in the analysis's own task: a folder change that stops the
    // analysis does not wait for it.
    std::size_t photoFilesPerFactsSecond = 10'000;
    // Called on the thread that builds a whole photo list of the project,
    // as the build begins; the program leaves it empty. Tests hold a build
    // with it.
    std::function<void()> wholeSnapshotBuilds{};
};

} // namespace zorvik::app
