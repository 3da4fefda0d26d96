#pragma once

// The photo grid over a real project for view tests: a registered project of
// small TurboJPEG photos loaded through the open-project store, a tab on it,
// the real thumbnail service over a temporary cache and a ledger of its own,
// hover and badge delays on a fake clock, and clarity scores from fixed
// values that count their calls.

#include "ZorvikApp/Library/PhotoGridView.h"
#include "ZorvikApp/Shell/Stores/TabStore.h"
#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/ProjectStores/ProjectStoreHarness.h"

#include "ZorvikCore/Runtime/FakeClock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

inline Task<std::optional<double>> fixedScore(std::shared_ptr<int> calls,
                                              std::optional<double> score, AssetReadRequest) {
    ++*calls;
    co_return score;
}

inline Task<std::optional<app::FaceClarityResult>> noFaces(AssetReadRequest) {
    co_return std::nullopt;
}

class GridOverProject {
public:
    explicit GridOverProject(int photos, const std::function<void(ShootProject&)>& prepare = {})
        : harness(photos, prepare) {
        harness.run(harness.store->load());
        tab = makeTab();
    }

    std::shared_ptr<app::TabStore> makeTab(const std::function<void(TabSnapshot&)>& adjust = {}) {
        TabSnapshot snapshot(TabID::random(), harness.store->definition->id);
        if (adjust) {
            adjust(snapshot);
        }
        auto made = app::TabStore::make(harness.store, snapshot, true, main());
        harness.settle();
        return made;
    }

    app::PhotoGridView::Services services() {
        app::PhotoGridTile::Services tiles{
            {main(), thumbnails.service, thumbnails.ledger},
            clock,
            [calls = scoreCalls, score = score](AssetReadRequest request) {
                return fixedScore(calls, *score, std::move(request));
            },
            [](AssetReadRequest request) {
                return noFaces(std::move(request));
            }};
        return {tiles, harness.preferences};
    }

    // A grid of the tab, shown at `width` x `height`.
    std::unique_ptr<app::PhotoGridView> makeGrid(int width = 1000, int height = 600) {
        auto grid = std::make_unique<app::PhotoGridView>(tab, services());
        grid->resize(width, height);
        grid->show();
        settle(main());
        return grid;
    }

    ManualExecutor& main() { return harness.runtime.main; }
    void settleAll() {
        harness.settle();
        settle(main());
    }

    StoreHarness harness;
    FakeClock clock;
    ThumbnailEnvironment thumbnails{harness.runtime.main};
    std::shared_ptr<int> scoreCalls = std::make_shared<int>(0);
    std::shared_ptr<std::optional<double>> score = std::make_shared<std::optional<double>>(0.875);
    std::shared_ptr<app::TabStore> tab;
};

} // namespace zorvik::test
