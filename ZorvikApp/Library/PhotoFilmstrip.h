#pragma once

#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"
#include "ZorvikApp/Library/BrowserServices.h"
#include "ZorvikApp/Library/FilmstripScrollState.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

class FilmstripThumbnailButton;
class FilmstripWheelInput;
class RepaintAdapter;
class TabStore;

// The horizontal strip of square thumbnails under the photo on the detail
// screen: every photo of the tab's strip layout, the current one framed in
// cobalt, a label where one group of the grouped library gives way to the
// next. A click makes a photo current; the wheel scrolls sideways. It stays
// on the current photo until the user scrolls away, comes back to the
// user's position after the presentation changes, records that position in
// the tab, builds thumbnails only one viewport width around what is visible
// (pooled: a thumbnail stays with its photo, and keeps its picture, while the
// photo stays in range; only those of photos that left it are re-bound as
// the range moves) and prefetches what scrolling reaches next. A scroll moves
// the thumbnails with their pixels, so a step repaints only what changed on
// it and what the move uncovers. The bookkeeping is
// FilmstripScrollState's; this widget only moves its scroll bar (both bars stay hidden) and its
// thumbnails.
//
// The scroll bar's value is the offset; every change of it or of the width
// is a geometry report. A press on the strip is the user holding it; 150 ms
// without movement after scrolling, or the release, is rest.
//
// No Q_OBJECT: it declares no signals or slots, and moc cannot read the
// coroutine headers it includes. Main thread only.
class PhotoFilmstrip final : public QAbstractScrollArea {
public:
    PhotoFilmstrip(BrowserServices services, std::shared_ptr<TabStore> tab,
                   QWidget* parent = nullptr);
    ~PhotoFilmstrip() override;

    // The thumbnails' side in points, also the strip's height.
    void setMaximumSide(double side);
    double maximumSide() const noexcept { return side_; }

    // Re-reads the tab (placement when its key changed) at once.
    void refresh();

    // For tests.
    FilmstripScrollState& state() noexcept { return state_; }
    const ViewportThumbnailPrefetch& prefetch() const noexcept { return prefetch_; }
    // The thumbnails built now, in strip order.
    std::vector<FilmstripThumbnailButton*> thumbnails() const;
    FilmstripWheelInput& wheelInput() const noexcept { return *wheel_; }
    // Whether a placement waits for its yield.
    bool placementPending() const noexcept { return pendingPlacement_.has_value(); }
    // How often the thumbnails were laid out and bound, and how often the
    // strip's pixels were moved by a scroll (diagnostics and tests).
    std::uint64_t layoutPasses() const noexcept { return layoutPasses_; }
    std::uint64_t contentScrolls() const noexcept { return contentScrolls_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void onScroll(double delta);
    void scrollTo(double offset);
    void geometryChanged();
    void place();
    void layoutThumbnails();
    void clicked(std::int64_t item);
    std::string language() const;

    // Set at construction.
    const BrowserServices services_;
    const std::shared_ptr<TabStore> tab_;
    ViewportThumbnailPrefetch prefetch_;
    FilmstripScrollState state_;
    FilmstripWheelInput* wheel_;
    RepaintAdapter* adapter_;
    QTimer rest_;

    // Main thread only.
    double side_ = 128;
    std::string placedKey_;
    std::uint64_t placement_ = 0;
    std::optional<double> pendingPlacement_;
    bool settingValue_ = false;
    std::vector<FilmstripThumbnailButton*> pool_;
    std::uint64_t layoutPasses_ = 0;
    std::uint64_t contentScrolls_ = 0;
};

} // namespace zorvik::app
