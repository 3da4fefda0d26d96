#pragma once

// The foreground body's children as the program assembles them
// (ForegroundBrowserContent::Children::program), over a test's main
// executor, clock and preferences and the real thumbnail, full-image,
// histogram and capture services of a ThumbnailEnvironment. Face scores and
// analyses are absent, as in a project without models; clarity scores too
// unless the test gives them.

#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Browser/ForegroundBrowserContent.h"
#include "ZorvikApp/Engine/PhotoCaptureInfo.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/HistogramService.h"
#include "ZorvikApp/Library/BrowserServices.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/ViewKit/PhotoImage.h"

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace zorvik::test {

class BrowserTestServices {
public:
    // REQUIRES: everything given outlives this object and every view made
    // from it.
    BrowserTestServices(ManualExecutor& main, Clock& clock, app::UserPreferences& preferences,
                        ThumbnailEnvironment& thumbnails,
                        app::ReviewPanelServices::ModelScore scores = noScore)
        : main_(main), clock_(clock), preferences_(preferences), thumbnails_(thumbnails),
          scores_(std::move(scores)), full_({main, thumbnails.blocking.lane(Lane::userInitiated),
                                             thumbnails.proofs, thumbnails.gate, heavy_},
                                            app::FullImageService::defaultByteLimit),
          histograms_({main, thumbnails.blocking.lane(Lane::utility), thumbnails.proofs,
                       thumbnails.gate, thumbnails.service},
                      app::HistogramService::defaultByteLimit),
          panels_(std::make_shared<const app::ReviewPanelServices>(app::ReviewPanelServices{
              main, preferences,
              [this](AssetReadRequest request) {
                  return histograms_.histogram(std::move(request));
              },
              scores_,
              [this](AssetReadRequest request) {
                  return thumbnails_.service.image(std::move(request), 2048);
              },
              [this](std::optional<AssetReadRequest> request) {
                  return app::PhotoCaptureInfo::read(
                      std::move(request), thumbnails_.gate,
                      thumbnails_.blocking.lane(Lane::userInitiated));
              },
              thumbnails.ledger})) {}

    // The full-image and histogram jobs still on the environment's pool end,
    // and what they left on the main executor runs, while the services they
    // belong to exist (a histogram job outliving its service corrupted the
    // heap at a test's teardown).
    ~BrowserTestServices() {
        for (int round = 0; round < 20000; ++round) {
            main_.runUntilIdle();
            const std::size_t histograms = finish(main_, spawn(main_, histograms_.runningWork()));
            if (histograms == 0 && idle() && main_.queuedCount() == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    BrowserTestServices(const BrowserTestServices&) = delete;
    BrowserTestServices& operator=(const BrowserTestServices&) = delete;

    app::PhotoImage::Services images() const {
        return {main_, thumbnails_.service, thumbnails_.ledger};
    }

    app::BrowserServices browser() const {
        return {main_,
                clock_,
                preferences_,
                [this] {
                    return std::make_shared<app::PhotoAnalysisState>(main_, noAnalysis,
                                                                     thumbnails_.ledger);
                },
                noPrefetch,
                [this] {
                    return images();
                }};
    }

    const std::shared_ptr<const app::ReviewPanelServices>& panels() const { return panels_; }

    app::ForegroundBrowserContent::Children children(const app::BrowserServices& services) {
        return app::ForegroundBrowserContent::Children::program(
            services, {{images(), clock_, scores_, noFaces}, preferences_},
            {main_, clock_, thumbnails_.service, full_, thumbnails_.ledger}, panels_);
    }

    // Whether the full image's slot is free (no load left running).
    bool idle() { return finish(main_, spawn(main_, heavy_.activeCount())) == 0; }

private:
    static Task<std::optional<double>> noScore(AssetReadRequest) { co_return std::nullopt; }
    static Task<std::optional<app::FaceClarityResult>> noFaces(AssetReadRequest) {
        co_return std::nullopt;
    }
    static Task<app::FocusAnalysisResult> noAnalysis(AssetReadRequest, Lane) {
        co_return app::FocusAnalysisResult::unavailable("No analysis");
    }
    static Task<void> noPrefetch(AssetReadRequest) { co_return; }

    ManualExecutor& main_;
    Clock& clock_;
    app::UserPreferences& preferences_;
    ThumbnailEnvironment& thumbnails_;
    const app::ReviewPanelServices::ModelScore scores_;
    app::ThumbnailSlots heavy_{main_, 1, false};
    app::FullImageService full_;
    app::HistogramService histograms_;
    std::shared_ptr<const app::ReviewPanelServices> panels_;
};

} // namespace zorvik::test
