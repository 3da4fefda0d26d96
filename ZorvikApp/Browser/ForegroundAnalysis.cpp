/*
 * Decides which photo analysis a tab needs and runs its load. key() names the current photo's
 * request or nothing, nextRequests() collects what to warm, and run() hands both to the analysis
 * state under the tab's ownership. A run that ends with an error then refreshes the project's
 * source.
 */
#include "ZorvikApp/Browser/ForegroundAnalysis.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/PhotoCanvas/PhotoDetailInteractions.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"

namespace zorvik::app::ForegroundAnalysis {

std::optional<AssetReadRequest> key(const TabStore& tab, const WindowSessionSnapshot& session) {
    if (tab.snapshot().mode != BrowserMode::detail) {
        return std::nullopt;
    }
    const std::optional<Photo> current = tab.current();
    if (!current || !tab.project().canRead(*current) ||
        !PhotoDetailInteractions::analysisConsumed(tab, session)) {
        return std::nullopt;
    }
    return current->readRequest;
}

std::vector<AssetReadRequest> nextRequests(const TabStore& tab) {
    std::vector<AssetReadRequest> requests;
    const std::optional<std::int64_t> index = tab.currentIndex();
    if (!index) {
        return requests;
    }
    const auto& photos = tab.presentation->visiblePhotos;
    // Unreadable photos are passed over without using up one of the two places: with the current
    // photo at 4 and 5 unreadable, 6 and 7 are taken. On the last photo the loop does not start.
    for (std::size_t i = static_cast<std::size_t>(*index) + 1;
         i < photos.size() && requests.size() < 2; ++i) {
        if (tab.project().canRead(photos[i]) && photos[i].readRequest) {
            requests.push_back(*photos[i].readRequest);
        }
    }
    return requests;
}

Task<void> run(std::function<WindowSessionSnapshot()> session, std::shared_ptr<TabStore> tab,
               std::shared_ptr<PhotoAnalysisState> analysis) {
    std::vector<AssetReadRequest> next = nextRequests(*tab);
    const std::optional<AssetReadRequest> request = key(*tab, session());
    const DisplayResourceOwner owner{tab->project().definition->id, tab->id()};
    co_await analysis->load(request, std::move(next), owner);
    const std::stop_token stop = co_await this_task::stopToken();
    // load() returns after its warming requests too, so the source is checked once those are done.
    if (stop.stop_requested() || !analysis->error.value()) {
        co_return;
    }
    // The photo may have failed because its source folder went away.
    const std::shared_ptr<ProjectStore> project = tab->projectStore();
    co_await project->refreshSource();
}

} // namespace zorvik::app::ForegroundAnalysis
