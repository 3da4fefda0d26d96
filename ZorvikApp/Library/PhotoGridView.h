#pragma once

#include "ZorvikApp/Analysis/ThumbnailQualityState.h"
#include "ZorvikApp/Engine/LibraryPresentation.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"
#include "ZorvikApp/Library/GridScrollTracking.h"
#include "ZorvikApp/Library/PhotoGridTile.h"

#include "ZorvikCore/ProjectModel/BrowserGridLayout.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

class GridSectionHeader;
class RepaintAdapter;
class TabStore;
class ThumbnailService;
class UserPreferences;

// The tile a pointer rests on, as the hover card reads it: the photo, the
// tile's own score state (shared, not copied) and the tile's rectangle in
// the grid's visible area.
struct HoveredTile {
    Photo photo;
    std::shared_ptr<ThumbnailQualityState> scores;
    QRectF anchor;
};

// The library grid of a tab in grid mode: the tab's presentation as a
// vertical scroll of sections, each with an optional header and rows of
// square tiles, an empty state that says why nothing shows and offers the
// way out, and the hover card beside the tile the pointer rests on.
//
// Every position comes from the tab's cached BrowserGridLayout for the
// viewport's width (BrowserGridLayout::band()); the view keeps child widgets
// only for the headers and tiles that intersect the viewport, pooled and
// re-bound by group identifier as the grid scrolls. Scrolling records the
// tab's anchor, restores it after every change of layout, height or
// presentation, and prefetches thumbnails ahead of the scroll direction
// (GridScrollTracking). Whenever the tab's selected photo changes (the
// menu's Left and Right, Up, Down, Home and End here, a decision moving on, stepping in
// the detail screen while the grid was away), the grid scrolls as little as
// it must to show it (TabStore::gridRevealedKey).
//
// Keys with the grid focused: Return, Enter and Space open the selected photo
// (the first one when none is selected) in the detail view; Up and Down
// select the photo a row above or below (GridRowStep), Home
// and End the first and the last photo; the others scroll. Like Left and
// Right, these step over a photo that a decision still waiting to be stored
// takes out of the list (TabStore::steppingLayout, TabStore::advance).
//
// Main thread only; loads, sleeps and the restore run as tasks on the
// services' main executor, which must be this thread.
class PhotoGridView final : public QAbstractScrollArea {
public:
    struct Services {
        PhotoGridTile::Services tiles;
        UserPreferences& preferences;

        // The program's: the shared image services, the system's continuous
        // clock and the shared clarity services.
        static Services shared(UserPreferences& preferences);
    };

    // Makes the hover card's content for a hovered tile; the grid owns it.
    using CardFactory = std::function<QWidget*(const HoveredTile&, QWidget* parent)>;

    PhotoGridView(std::shared_ptr<TabStore> tab, Services services, QWidget* parent = nullptr);
    ~PhotoGridView() override;

    // The window's information card switch: the hover card shows only when on.
    void setShowsInfo(bool shows);
    bool showsInfo() const noexcept { return showsInfo_; }

    // Opens a photo in a new tab; opens a new tab browsing one group.
    std::function<void(const Photo&)> openInTab;
    std::function<void(const Photo&, const std::string& groupKey)> openGroupInTab;
    // The hover card's content; when empty a small card of the photo's name
    // and clarity values.
    CardFactory makeCard;

    // "Burst · 14:03", "Similar photos · 14:03", "Other photos", "Awaiting
    // grouping" (Chinese unless the language is "en"); empty for a group
    // without visible photos.
    static std::string groupTitle(const PhotoGroup& group, std::string_view language);
    // "12", or "3 / 12" when fewer are visible than the group holds.
    static std::string groupCount(const PhotoGroup& group);

    // Re-reads the tab and re-places everything now (normally once per
    // event-loop turn after the stores changed).
    void refresh();
    // The scroll view's interaction phase, as the scroll bar, wheel and keys
    // report it.
    void scrollPhaseChanged(GridScrollTracking::Phase phase);

    // For tests and diagnostics.
    GridScrollTracking& tracking() noexcept { return tracking_; }
    ViewportThumbnailPrefetch& prefetch() noexcept { return prefetch_; }
    // The bound tiles on screen, and one by its photo's path (null if none).
    std::vector<PhotoGridTile*> tiles() const;
    PhotoGridTile* tile(const std::string& path) const;
    std::vector<GridSectionHeader*> headers() const;
    QWidget* emptyState() const noexcept;
    // The hover card, while shown.
    QWidget* hoverCard() const;
    std::optional<HoveredTile> hovered() const;
    const std::optional<BrowserGridLayout>& layout() const noexcept { return layout_; }
    std::string language() const;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The hover card's layout changed (facts arriving, another language):
    // it is framed and placed again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class EmptyState;

    double viewportHeight() const;
    double offset() const;
    void place();
    void placeEmptyState(const LibraryPresentation& presentation, const std::string& language);
    void releaseTile(PhotoGridTile* tile);
    PhotoGridTile* takeTile();
    GridSectionHeader* takeHeader();
    void startRestoreIfNeeded();
    // Selects the photo a row below the selected one (above when `down` is
    // false); nothing when there is no such row.
    void selectRow(bool down);
    // The tab's selected photo, when it is not the one last brought into
    // view: its key and its group.
    std::string currentKey() const;
    std::optional<GroupID> unrevealedCurrent() const;
    void revealCurrent();
    bool restorePending() const;
    // `revealed`: the selected photo the target shows, noted once the run
    // scrolled (a run cancelled before that leaves it to the next run).
    static Task<void> restoreRun(QPointer<PhotoGridView> self, double target,
                                 std::optional<std::string> revealed);
    void tileHoverChanged(PhotoGridTile& tile, bool offered);
    void placeCard();
    void moved();

    // Set at construction.
    const std::shared_ptr<TabStore> tab_;
    const PhotoGridTile::Services tileServices_;
    UserPreferences& preferences_;
    ViewportThumbnailPrefetch prefetch_;
    GridScrollTracking tracking_;
    RepaintAdapter* const adapter_;
    EmptyState* const emptyState_;
    QTimer idleTimer_;

    // Main thread only.
    bool showsInfo_ = false;
    std::optional<BrowserGridLayout> layout_;
    double layoutWidth_ = -1;
    std::unordered_map<GroupID, PhotoGridTile*> tiles_;
    std::vector<PhotoGridTile*> tilePool_;
    std::unordered_map<std::string, GridSectionHeader*> headers_;
    std::vector<GridSectionHeader*> headerPool_;
    std::string restoreKey_;
    std::optional<SharedTask<void>> restoreTask_;
    QPointer<PhotoGridTile> hoveredTile_;
    QPointer<QWidget> card_;
    QPointer<PhotoGridTile> cardTile_;
    bool placing_ = false;
};

} // namespace zorvik::app
