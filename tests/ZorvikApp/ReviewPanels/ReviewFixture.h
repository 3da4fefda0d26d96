#pragma once

// The review panels over real stores: a registered project of a dozen
// TurboJPEG photos (one 3000 x 2000 with capture EXIF, a RAW + JPEG pair with
// a sidecar) loaded through the open-project store, a tab over it, and the
// real histogram, thumbnail and capture services on the test's executors.
// Clarity scores are handed out by the test, so it decides when one arrives;
// analyses are given as records with the faces a test needs.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/HistogramService.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

// Clarity scores the test hands out: every ask waits until answered.
class ScoreDesk {
public:
    app::ReviewPanelServices::ModelScore function();
    // Answers every waiting ask for `path` (by file name) with `score`.
    void answer(const std::string& name, std::optional<double> score);
    int asked(const std::string& name) const;

private:
    struct Ask {
        std::string name;
        std::shared_ptr<OneShot<std::optional<double>>> reply;
    };
    static Task<std::optional<double>> wait(std::shared_ptr<OneShot<std::optional<double>>> reply);
    std::vector<Ask> waiting_;
    std::map<std::string, int> asked_;
};

class ReviewOverProject : public ::testing::Test {
protected:
    ReviewOverProject();
    ~ReviewOverProject() override;

    std::shared_ptr<app::TabStore> makeTab(const std::function<void(TabSnapshot&)>& adjust = {});
    // A project window as the program opens it, from `restored` when given;
    // its active tab in the foreground.
    std::shared_ptr<app::WindowStore>
    makeWindow(std::optional<WindowSessionSnapshot> restored = std::nullopt);
    // Writes the window's session to the project database and closes it.
    void closeWindow(std::shared_ptr<app::WindowStore>& window);
    app::Photo photo(const std::string& name) const { return photoNamed(*harness.store, name); }
    // Delivers the main thread's work and Qt's events until both rest.
    void pump();
    // Pumps until `done` holds (thirty seconds at most).
    void waitFor(const std::function<bool()>& done);
    // Gives the analysis state an analysis of `photo` with these faces.
    void analyse(const app::Photo& photo, std::vector<app::FaceAnalysisRegion> regions,
                 std::int64_t width = 3000, std::int64_t height = 2000);
    // The ledger's holders of `role`.
    std::size_t held(app::DisplayResourceRole role) const;

    StoreHarness harness;
    ThreadPool blocking{2, "review-io"};
    app::SourceProofCache proofs{harness.runtime.main};
    app::ThumbnailSlots gate{harness.runtime.main, 3, true};
    app::ThumbnailService thumbnails{
        app::ThumbnailService::Environment{harness.runtime.main, blocking.lane(Lane::utility),
                                           proofs, gate},
        app::ThumbnailService::defaultByteLimit, nullptr, true};
    app::HistogramService histograms{
        app::HistogramService::Environment{harness.runtime.main, blocking.lane(Lane::utility),
                                           proofs, gate, thumbnails},
        app::HistogramService::defaultByteLimit};
    std::shared_ptr<app::DisplayResourceLedger> ledger = app::DisplayResourceLedger::make(4096);
    ScoreDesk scores;
    app::ReviewPanelServices services;
    std::map<std::string, std::shared_ptr<const app::FocusAnalysis>> analyses;
    std::shared_ptr<app::PhotoAnalysisState> analysis;
    std::vector<std::shared_ptr<app::TabStore>> tabs;
    std::vector<std::shared_ptr<app::WindowStore>> windows;
};

// The child with this identifier (and type).
template <class T = QWidget>
T* child(const QWidget& parent, const char* identifier) {
    T* found = parent.findChild<T*>(QString::fromLatin1(identifier));
    EXPECT_NE(found, nullptr) << identifier;
    return found;
}

} // namespace zorvik::test
