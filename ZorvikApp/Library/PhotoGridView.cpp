/*
 * Shows a tab's photos as a scrolling grid, with widgets only for the items the layout returns for
 * the visible band. A change in the tab, project, clarity stores or preferences leads to
 * refresh(), which computes the layout, sets the scroll range, starts a restore or reveals the
 * selected photo, then places the tiles and the hover card. Scrolling takes the shorter path
 * through moved(), which reuses the last layout. That order matters: a scroll value is valid only
 * against the range of the current layout. Tiles and headers that leave the band go to pools and
 * are bound again to other content.
 */
#include "ZorvikApp/Library/PhotoGridView.h"

#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Library/GridHoverPlacement.h"
#include "ZorvikApp/Library/GridRowStep.h"
#include "ZorvikApp/Library/GridSectionHeader.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/ViewKit/BrowsingKeyHolder.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/SystemClock.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_set>

namespace zorvik::app {
namespace {

constexpr double kPadding = BrowserGridLayout::padding;
constexpr int kIdleMilliseconds = 150;

// The request is taken by value so that it lives in the coroutine frame across the await. The
// service is held by reference and has to outlive the task.
Task<void> prefetchOne(ThumbnailService& thumbnails, AssetReadRequest request) {
    co_await thumbnails.displayThumbnail(std::move(request), true);
}

// Runs detached from the view, so it shares ownership of the project store. It changes a copy of
// the current rules, which keeps the other rules as they are.
Task<void> includeSubfolders(std::shared_ptr<ProjectStore> project) {
    ProjectRules rules = project->rules.value();
    rules.includeSubfolders = true;
    try {
        co_await project->updateRules(std::move(rules));
    } catch (const CancellationError&) {
        // Caught ahead of the general handler, so that a cancelled run is not shown to the user as
        // a project error.
        throw;
    } catch (const std::exception& error) {
        // Nobody awaits the detached task, so a failure can reach the user only through the
        // project's error value.
        project->error.set(std::string(error.what()));
    }
}

// A card that took the mouse could end the hover that keeps it open. Only children that exist at
// the time of the call are reached, so call this once the card is built.
void passMouseThrough(QWidget& widget) {
    widget.setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// The hover card's content until a richer card is given: the file name and
// both clarity values of the hovered tile, following its score state.
class SummaryCard final : public QFrame {
public:
    // Keeps its own copy of the tile's inputs and a share of the score state, so the card stays
    // valid if the tile is bound to another photo or lets its scores go.
    SummaryCard(const HoveredTile& hovered, PhotoGridTile::Inputs inputs, QWidget* parent)
        : QFrame(parent), scores_(hovered.scores), inputs_(std::move(inputs)),
          name_(new QLabel(this)), values_(new QLabel(this)) {
        setObjectName(QStringLiteral("grid.hover-card"));
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, PhotoUIStyle::paper());
        colours.setColor(QPalette::WindowText, PhotoUIStyle::graphite());
        setPalette(colours);
        setFrameShape(QFrame::StyledPanel);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(6);
        QFont bold = name_->font();
        bold.setWeight(QFont::DemiBold);
        name_->setFont(bold);
        // For "a/b/c.jpg" the last slash is at 3, so the name starts at 4. Without a slash, npos +
        // 1 wraps round to 0 and the whole path is shown.
        name_->setText(QString::fromStdString(
            hovered.photo.path.substr(hovered.photo.path.find_last_of('/') + 1)));
        // Wrapping makes the card's height depend on its width, which is why placeCard() measures
        // it at the final width.
        values_->setWordWrap(true);
        column->addWidget(name_);
        column->addWidget(values_);
        if (scores_) {
            // Published values notify before they change: read them once
            // the change has landed.
            auto* adapter = new RepaintAdapter(this, [this] { refreshValues(); });
            adapter->watch(scores_->request);
            adapter->watch(scores_->clarity);
            adapter->watch(scores_->largestFace);
        }
        // The adapter reacts only to later changes, so the first text is set here.
        refreshValues();
    }

private:
    // Without a score state the label stays empty.
    void refreshValues() {
        if (scores_) {
            values_->setText(QString::fromStdString(PhotoGridTile::qualityHelp(*scores_, inputs_)));
        }
    }

    std::shared_ptr<ThumbnailQualityState> scores_;
    PhotoGridTile::Inputs inputs_;
    QLabel* name_;
    QLabel* values_;
};

} // namespace

// Shown instead of sections when no photo is visible: why, and the way out.
class PhotoGridView::EmptyState final : public QWidget {
public:
    explicit EmptyState(QWidget* parent)
        : QWidget(parent), icon_(new QLabel(this)), title_(new QLabel(this)),
          subfolders_(new QPushButton(this)), clearSearch_(new QPushButton(this)),
          openFolder_(new QPushButton(this)) {
        setObjectName(QStringLiteral("library.empty"));
        title_->setObjectName(QStringLiteral("library.empty.title"));
        subfolders_->setObjectName(QStringLiteral("folder.show-subfolders"));
        clearSearch_->setObjectName(QStringLiteral("search.clear"));
        openFolder_->setObjectName(QStringLiteral("folder.open.empty"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 40, 0, 40);
        column->setSpacing(12);
        QColor secondary = PhotoUIStyle::graphite();
        secondary.setAlphaF(0.6f);
        icon_->setPixmap(Symbols::pixmap("photo.stack", 28, secondary, devicePixelRatioF()));
        for (QWidget* item : std::initializer_list<QWidget*>{icon_, title_, subfolders_,
                                                             clearSearch_, openFolder_}) {
            column->addWidget(item, 0, Qt::AlignHCenter);
        }
    }

    // All texts are set again at each call, so a language change takes effect. The button for
    // opening another folder is offered in every case; the other two depend on the cause.
    void bind(const std::string& title, bool subfolders, bool clearSearch,
              const std::string& language) {
        title_->setText(QString::fromStdString(title));
        subfolders_->setText(
            ShellText::qText(localized(language, "显示子文件夹照片", "Show subfolder photos")));
        clearSearch_->setText(ShellText::qText(localized(language, "清除搜索", "Clear search")));
        openFolder_->setText(
            ShellText::qText(localized(language, "打开其他文件夹…", "Open another folder…")));
        subfolders_->setVisible(subfolders);
        clearSearch_->setVisible(clearSearch);
        setAccessibleName(QString::fromStdString(title));
    }

    // Open to the enclosing view, which connects the button clicks. The widgets are children of
    // this one and go with it.
    QLabel* const icon_;
    QLabel* const title_;
    QPushButton* const subfolders_;
    QPushButton* const clearSearch_;
    QPushButton* const openFolder_;
};

// The two empty functions make the tiles use the default clarity scoring.
PhotoGridView::Services PhotoGridView::Services::shared(UserPreferences& preferences) {
    return {{PhotoImage::Services::shared(), SystemClock::shared(), {}, {}}, preferences};
}

// The services are copied rather than moved, since the prefetcher is built from them too; its task
// keeps a reference to the thumbnail service. Nothing is laid out here: layout_ gets its value
// from the first refresh(), and the methods that can run earlier check for it.
PhotoGridView::PhotoGridView(std::shared_ptr<TabStore> tab, Services services, QWidget* parent)
    : QAbstractScrollArea(parent), tab_(std::move(tab)), tileServices_(services.tiles),
      preferences_(services.preferences),
      prefetch_(services.tiles.images.main, services.tiles.clock,
                [&thumbnails = services.tiles.images.thumbnails](AssetReadRequest request) {
                    return prefetchOne(thumbnails, std::move(request));
                }),
      tracking_(*tab_, prefetch_), adapter_(new RepaintAdapter(this, [this] { refresh(); })),
      emptyState_(new EmptyState(viewport())) {
    setObjectName(QStringLiteral("library.scroll"));
    // With the bar always shown, the viewport's width does not depend on the content's height.
    // Otherwise a new layout could show or hide the bar, change the width and call for yet another
    // layout.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    BrowsingKeyHolder::mark(*this);
    verticalScrollBar()->setSingleStep(40);
    emptyState_->hide();

    // Each scroll movement restarts this timer, so idle is reported 150 ms after the last one, for
    // input that gives no end of its own.
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(kIdleMilliseconds);
    connect(&idleTimer_, &QTimer::timeout, this,
            [this] { scrollPhaseChanged(GridScrollTracking::Phase::idle); });
    connect(verticalScrollBar(), &QScrollBar::sliderPressed, this,
            [this] { scrollPhaseChanged(GridScrollTracking::Phase::tracking); });
    // Letting go of the slider is a definite end, so idle is reported at once and the pending
    // timer is dropped.
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        idleTimer_.stop();
        scrollPhaseChanged(GridScrollTracking::Phase::idle);
    });

    connect(emptyState_->subfolders_, &QPushButton::clicked, this, [this] {
        spawnDetached(tileServices_.images.main, includeSubfolders(tab_->projectStore()));
    });
    // The snapshot is changed as a copy and set as a whole, so only the search text differs.
    connect(emptyState_->clearSearch_, &QPushButton::clicked, this, [this] {
        TabSnapshot next = tab_->snapshot();
        next.searchText.clear();
        tab_->setSnapshot(std::move(next));
    });
    connect(emptyState_->openFolder_, &QPushButton::clicked, this, [this] {
        if (tab_->newProject) {
            // A copy keeps the function alive during the call, even if the call replaces the tab's
            // callback.
            const auto call = tab_->newProject;
            call();
        }
    });

    adapter_->watch(tab_->willChange);
    adapter_->watch(tab_->project().willChange);
    // The clarity epochs are part of the tiles' inputs, so a change there has to place the tiles
    // again.
    adapter_->watch(tab_->project().modelClarity().willChange);
    adapter_->watch(tab_->project().faceClarity().willChange);
    adapter_->watch(preferences_.changed);
}

// The child widgets are deleted by the base class, after this class's members are gone. A tile
// that reported its hover then would reach a half-destroyed view, so the callbacks are cleared for
// placed and pooled tiles alike.
PhotoGridView::~PhotoGridView() {
    if (restoreTask_) {
        restoreTask_->cancel();
    }
    prefetch_.cancel();
    // Tiles report their hover to this view while they go.
    for (const auto& [group, tile] : tiles_) {
        tile->hoverChanged = nullptr;
    }
    for (PhotoGridTile* tile : tilePool_) {
        tile->hoverChanged = nullptr;
    }
}

std::string PhotoGridView::language() const {
    return preferences_.text(UserPreferences::language)
        .value_or(std::string(defaultLanguagePreference));
}

// The two fixed identifiers have titles of their own. For other groups the first photo decides:
// "near_duplicate" gives similar photos, anything else a burst, with that photo's capture time
// added if it has one. An empty group has no title.
std::string PhotoGridView::groupTitle(const PhotoGroup& group, std::string_view language) {
    if (group.photos.empty()) {
        return {};
    }
    if (group.id == "other") {
        return std::string(localized(language, "其他照片", "Other photos"));
    }
    if (group.id == "pending") {
        return std::string(localized(language, "待分组", "Awaiting grouping"));
    }
    const Photo& first = group.photos.front();
    std::string title = first.clusterKind == "near_duplicate"
                            ? std::string(localized(language, "近似照片", "Similar photos"))
                            : std::string(localized(language, "连拍", "Burst"));
    if (!first.captureTime.empty()) {
        // The hours and minutes of a time ending in "hh:mm:ss".
        const std::string& time = first.captureTime;
        // A time ending in "14:32:07" is cut to its last 8 characters and then to "14:32". A text
        // of 8 characters or fewer is taken whole before the second cut.
        const std::string last = time.size() > 8 ? time.substr(time.size() - 8) : time;
        title += " · " + last.substr(0, 5);
    }
    return title;
}

// With 3 of 12 photos visible the result is "3 / 12"; with all 12 visible it is just "12".
std::string PhotoGridView::groupCount(const PhotoGroup& group) {
    const auto visible = static_cast<std::int64_t>(group.photos.size());
    if (visible == group.totalCount) {
        return numberText::integer(group.totalCount);
    }
    return numberText::integer(visible) + " / " + numberText::integer(group.totalCount);
}

void PhotoGridView::setShowsInfo(bool shows) {
    if (shows == showsInfo_) {
        return;
    }
    showsInfo_ = shows;
    // The flag is an input of the card's placement, so an open card may have to go, or a hovered
    // tile may get one, without any pointer movement.
    placeCard();
}

double PhotoGridView::viewportHeight() const {
    return viewport()->height();
}

double PhotoGridView::offset() const {
    return GridScrollTracking::reportedOffset(verticalScrollBar()->value());
}

// Brings everything up to date after a change of data or size. The layout comes first, then the
// scroll range made from it, then any scrolling, and last the widgets at the resulting offset.
void PhotoGridView::refresh() {
    tracking_.evaluated();
    const double width = viewport()->width();
    layout_ = tab_->gridLayout(width);
    layoutWidth_ = width;
    const double height = viewportHeight();
    // Rounded up so that the last fraction of a pixel can be reached: content of 1000.4 in a
    // viewport of 600 gives a maximum of 401. Content shorter than the viewport gives 0.
    const int maximum =
        static_cast<int>(std::ceil(std::max(layout_->contentHeight() - height, 0.0)));
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(std::max(static_cast<int>(height), 1));
    // A smaller range can clamp the scroll value, which calls moved() at once. The flag keeps that
    // from starting the idle timer as a scroll by the user would.
    placing_ = true;
    bar->setRange(0, maximum);
    placing_ = false;
    if (unrevealedCurrent() && restorePending()) {
        // The restore under way must also bring the newly selected photo.
        restoreKey_.clear();
    }
    // Has to precede revealCurrent(), which holds back while a restore is pending; the restore
    // then brings the selected photo into view itself.
    startRestoreIfNeeded();
    revealCurrent();
    // Needed even after a scroll above, because an unchanged scroll value triggers no placement
    // while the data may have changed.
    place();
    placeCard();
}

std::string PhotoGridView::currentKey() const {
    const std::optional<Photo> current = tab_->current();
    return current ? current->id() : std::string();
}

// The group to scroll to, or nothing if no photo is selected, the selected one has been revealed
// already, or it has no usable group identifier. The revealed key is kept in the tab, so it
// outlasts this view.
std::optional<GroupID> PhotoGridView::unrevealedCurrent() const {
    const std::optional<Photo> current = tab_->current();
    if (!current || current->id() == tab_->gridRevealedKey || !current->assetGroupID) {
        return std::nullopt;
    }
    return GroupID::parse(*current->assetGroupID);
}

bool PhotoGridView::restorePending() const {
    return restoreTask_ && !restoreTask_->isDone();
}

void PhotoGridView::revealCurrent() {
    // A hidden grid, or one whose restore will place it, scrolls later.
    if (!isVisible() || !layout_ || restorePending()) {
        return;
    }
    // Must be read before the key is overwritten on the next line, since it compares against that
    // key. The key is recorded even if there is no group to scroll to, so later refreshes don't
    // pull the user back to the selected photo.
    const std::optional<GroupID> group = unrevealedCurrent();
    tab_->gridRevealedKey = currentKey();
    if (!group) {
        return;
    }
    const double target =
        GridScrollTracking::revealing(*layout_, *group, offset(), viewportHeight());
    // Compared in whole pixels, as the bar stores them: a target of 1200.4 with the bar at 1200 is
    // no move and must not start a scroll phase.
    if (std::lround(target) != verticalScrollBar()->value()) {
        // A move the user asked for: it is recorded as the tab's anchor.
        scrollPhaseChanged(GridScrollTracking::Phase::tracking);
        // A changed value runs moved() before this returns, so the phase has to be set first. The
        // idle timer started there ends the phase.
        verticalScrollBar()->setValue(static_cast<int>(std::lround(target)));
    }
}

// Starts at most one restore for each combination of layout, presentation revision and viewport
// height, as told by the key. A new key cancels the running restore, whose target belongs to the
// old layout.
void PhotoGridView::startRestoreIfNeeded() {
    if (!isVisible() || !layout_) {
        return;
    }
    const std::string key =
        GridScrollTracking::restoreKey(*layout_, tab_->presentationRevision(), viewportHeight());
    if (key == restoreKey_) {
        return;
    }
    restoreKey_ = key;
    if (restoreTask_) {
        restoreTask_->cancel();
    }
    const std::optional<GroupID> reveal = unrevealedCurrent();
    const double target = tracking_.beginRestore(*layout_, viewportHeight(), reveal);
    // The key is handed on only if the target takes the selected photo into account, so the task
    // never marks a photo as revealed that it did not aim for.
    restoreTask_ = spawn(tileServices_.images.main,
                         restoreRun(QPointer<PhotoGridView>(this), target,
                                    reveal ? std::optional(currentKey()) : std::nullopt));
}

// Static with a guarded pointer, because the view can be destroyed while the task waits. After the
// wait it also checks for cancellation, so that a hidden grid or a newer restore isn't moved to an
// outdated target.
Task<void> PhotoGridView::restoreRun(QPointer<PhotoGridView> self, double target,
                                     std::optional<std::string> revealed) {
    // Once round the main thread, so the re-laid-out content is in place.
    co_await this_task::yield();
    const std::stop_token token = co_await this_task::stopToken();
    if (token.stop_requested() || self.isNull()) {
        co_return;
    }
    self->verticalScrollBar()->setValue(static_cast<int>(std::lround(target)));
    // Recorded only after the scroll. A cancelled restore leaves the photo unrevealed, and the
    // next one takes it up.
    if (revealed) {
        self->tab_->gridRevealedKey = std::move(*revealed);
    }
}

void PhotoGridView::scrollContentsBy(int dx, int dy) {
    // Shifts the pixels and the child widgets together; moved() then gives the tiles their exact
    // positions and fills the newly exposed rows.
    viewport()->scroll(dx, dy);
    moved();
}

void PhotoGridView::moved() {
    // A hidden grid records nothing: it restores its anchor when shown.
    if (!layout_ || !isVisible()) {
        return;
    }
    place();
    tracking_.report(offset(), viewportHeight(), *layout_);
    placeCard();
    // Each movement restarts the timer. A shift caused by setting the range doesn't count as
    // scrolling.
    if (!placing_) {
        idleTimer_.start();
    }
}

// Phases that arrive before the first layout are dropped, as there is nothing to relate them to.
void PhotoGridView::scrollPhaseChanged(GridScrollTracking::Phase phase) {
    if (!layout_) {
        return;
    }
    tracking_.phaseChanged(phase, viewportHeight(), *layout_);
}

// The phase is reported before the base class moves the bar, so that moved() reports the new
// offset under the right phase. A plain mouse wheel has no phases: it takes the default branch and
// comes to idle through the timer.
void PhotoGridView::wheelEvent(QWheelEvent* event) {
    switch (event->phase()) {
    case Qt::ScrollMomentum:
        scrollPhaseChanged(GridScrollTracking::Phase::decelerating);
        break;
    case Qt::ScrollEnd:
        idleTimer_.stop();
        scrollPhaseChanged(GridScrollTracking::Phase::idle);
        break;
    default:
        scrollPhaseChanged(GridScrollTracking::Phase::interacting);
        break;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PhotoGridView::keyPressEvent(QKeyEvent* event) {
    // Keypad keys carry this modifier, so without the mask the keypad's Enter and arrows would not
    // count as unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const auto& visible = tab_->presentation.value().visiblePhotos;
    if (modifiers == Qt::NoModifier && !visible.empty()) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // With nothing selected, the first visible photo is selected so that the detail view
            // has something to show. An existing selection is kept.
            if (!tab_->current()) {
                // A copy: selecting may republish the presentation.
                const Photo first = visible.front();
                tab_->select(first);
            }
            tab_->setShowDetail(true);
            event->accept();
            return;
        case Qt::Key_Home:
        case Qt::Key_End: {
            // As far as the list goes, as the menu's Home and End step: a
            // photo that a waiting decision takes out is no end.
            const auto count = static_cast<std::int64_t>(visible.size());
            // The full count exceeds the longest possible step: among 200 photos the farthest is
            // 199 away, so an end is reached from any position.
            tab_->advance(event->key() == Qt::Key_Home ? -count : count);
            event->accept();
            return;
        }
        case Qt::Key_Up:
        case Qt::Key_Down:
            selectRow(event->key() == Qt::Key_Down);
            event->accept();
            return;
        default:
            break;
        }
    }
    // The other keys, such as Page Up and Page Down, are left to the scroll area. The phase is set
    // first, since the base class scrolls at once.
    scrollPhaseChanged(GridScrollTracking::Phase::interacting);
    QAbstractScrollArea::keyPressEvent(event);
}

// Moves the selection one row up or down. It does nothing without a selected photo in a known
// group, or if there is no row to go to.
void PhotoGridView::selectRow(bool down) {
    const std::optional<Photo> current = tab_->current();
    if (!current || !current->assetGroupID) {
        return;
    }
    const std::optional<GroupID> group = GroupID::parse(*current->assetGroupID);
    if (!group) {
        return;
    }
    // Rows as they stand once the waiting decisions are stored: Up and Down
    // step over the photos those take out of the list, as Left and Right do.
    const double width = viewport()->width();
    const BrowserGridLayout ahead = tab_->steppingLayout(width);
    std::optional<GroupID> target = GridRowStep::next(ahead, *group, down);
    if (!ahead.span(*group)) {
        // The selected photo itself is on its way out: rows from where it
        // shows now, on to the first one that stays.
        const BrowserGridLayout shown = tab_->gridLayout(width);
        target = GridRowStep::next(shown, *group, down);
        // Suppose the rows below hold B, then C, and B is leaving too: B has no span in the layout
        // ahead, so the loop goes on from B and stops at C. It ends without a target when the
        // shown layout has no further row.
        while (target && !ahead.span(*target)) {
            target = GridRowStep::next(shown, *target, down);
        }
    }
    if (!target) {
        return;
    }
    const LibraryPresentation& presentation = tab_->presentation.value();
    // Checked against the list as well as for presence, so an index that doesn't fit the list
    // selects nothing rather than reading out of bounds.
    const std::optional<std::int64_t> index = presentation.indexByID.find(target->description());
    if (!index || *index < 0 ||
        *index >= static_cast<std::int64_t>(presentation.visiblePhotos.size())) {
        return;
    }
    // A copy: selecting may republish the presentation.
    const Photo photo = presentation.visiblePhotos[static_cast<std::size_t>(*index)];
    tab_->select(photo);
}

void PhotoGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    refresh();
}

// Clearing the key makes refresh() start a restore even if layout and height are the same as
// before the grid was hidden. The tracking is told first, since refresh() already works with it.
void PhotoGridView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    tracking_.appeared(offset());
    restoreKey_.clear();
    refresh();
    // The grid's keys work at once, unless the user is typing somewhere.
    const QWidget* focused = window()->focusWidget();
    // Text fields have this attribute set, so focus is taken from other widgets, or when nothing
    // has it, but not from someone typing.
    if (focused == nullptr || !focused->testAttribute(Qt::WA_InputMethodEnabled)) {
        setFocus(Qt::OtherFocusReason);
    }
}

// Undoes what showEvent() starts. Without the reset and the stopped timer, a pending restore or a
// late idle report could still act on the hidden grid.
void PhotoGridView::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    tracking_.disappeared();
    if (restoreTask_) {
        restoreTask_->cancel();
        restoreTask_.reset();
    }
    restoreKey_.clear();
    idleTimer_.stop();
}

void PhotoGridView::placeEmptyState(const LibraryPresentation& presentation,
                                    const std::string& language) {
    if (!presentation.visiblePhotos.empty()) {
        emptyState_->hide();
        return;
    }
    const ProjectStore& project = tab_->project();
    const bool hidden = project.hasHiddenSubfolderPhotos();
    std::string_view title;
    // The causes are tried in order: photos hidden in subfolders come first, as one button shows
    // them; then photos that exist in scope but don't match; last a folder without any.
    if (hidden) {
        title = localized(language, "照片位于子文件夹中", "Photos are in subfolders");
    } else if (project.scopedPhotoCount() > 0) {
        title = localized(language, "没有匹配照片", "No matching photos");
    } else {
        title = localized(language, "这个文件夹还没有照片", "This folder has no photos");
    }
    emptyState_->bind(std::string(title), hidden, !tab_->snapshot().searchText.empty(), language);
    const int width = std::max(viewport()->width() - 2 * static_cast<int>(kPadding), 1);
    // The message scrolls with the content, hence the offset. Its size is asked for only after
    // bind(), which changes the texts and the visible buttons.
    emptyState_->setGeometry(static_cast<int>(kPadding), static_cast<int>(kPadding - offset()),
                             width, emptyState_->sizeHint().height());
    emptyState_->show();
}

// Gives a pooled tile if there is one, otherwise a new child of the viewport. The hover callback
// is set once and stays through pooling; the caller binds, positions and shows the tile.
PhotoGridTile* PhotoGridView::takeTile() {
    if (!tilePool_.empty()) {
        PhotoGridTile* tile = tilePool_.back();
        tilePool_.pop_back();
        return tile;
    }
    auto* tile = new PhotoGridTile(tab_, tileServices_, viewport());
    tile->hoverChanged = [this](PhotoGridTile& hovered, bool offered) {
        tileHoverChanged(hovered, offered);
    };
    return tile;
}

// Hiding a hovered tile can call tileHoverChanged() and placeCard() at once, in the middle of
// place(). That path must therefore leave tiles_ alone, since place() is iterating over it.
void PhotoGridView::releaseTile(PhotoGridTile* tile) {
    // Hiding lets go of the preview, the scores and the hover.
    tile->hide();
    tilePool_.push_back(tile);
}

// The callbacks get the section key as an argument instead of capturing one, so a pooled header
// can serve another section without being connected again.
GridSectionHeader* PhotoGridView::takeHeader() {
    if (!headerPool_.empty()) {
        GridSectionHeader* header = headerPool_.back();
        headerPool_.pop_back();
        return header;
    }
    auto* header = new GridSectionHeader(viewport());
    header->toggled = [this](const std::string& key) {
        tab_->toggleGroup(key);
    };
    header->browse = [this](const std::string& key) {
        TabSnapshot next = tab_->snapshot();
        next.browsingGroupKey = key;
        tab_->setSnapshot(std::move(next));
    };
    header->browseInNewTab = [this](const std::string& key) {
        const auto& groups = tab_->presentation.value().groups;
        // Looked up at the time of the click, because the group may have changed or gone since the
        // header was bound.
        const auto group = std::find_if(groups.begin(), groups.end(),
                                        [&key](const PhotoGroup& g) { return g.id == key; });
        if (group == groups.end() || group->photos.empty() || !openGroupInTab) {
            return;
        }
        // The photo and the function are copied, since the call may republish the presentation or
        // replace the callback while both are in use.
        const Photo first = group->photos.front();
        const auto call = openGroupInTab;
        call(first, key);
    };
    return header;
}

// Makes the widgets match the band at the current offset: releases what left, then binds and
// positions what is there. It can be called repeatedly, as a tile given equal inputs changes
// nothing.
void PhotoGridView::place() {
    if (!layout_) {
        return;
    }
    const LibraryPresentation& presentation = tab_->presentation.value();
    const std::string lang = language();
    placeEmptyState(presentation, lang);

    const double top = offset();
    const double height = viewportHeight();
    const auto band = layout_->band(top, top + height);

    // Let go of what left the band first, so the pool can serve what came in.
    std::unordered_set<GroupID> groups;
    std::unordered_set<std::string> keys;
    for (const auto& item : band) {
        if (item.row) {
            groups.insert(item.groups.begin(), item.groups.end());
        } else {
            keys.insert(item.key);
        }
    }
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (!groups.contains(it->first)) {
            releaseTile(it->second);
            it = tiles_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = headers_.begin(); it != headers_.end();) {
        if (!keys.contains(it->first)) {
            it->second->hide();
            headerPool_.push_back(it->second);
            it = headers_.erase(it);
        } else {
            ++it;
        }
    }
    // Comes after the release loops, so that an empty band also leaves no old tiles or headers on
    // show.
    if (band.empty()) {
        return;
    }

    // Read once for the whole pass, so all tiles are bound to the same decisions, selection and
    // epochs.
    const ProjectStore& project = tab_->project();
    const auto& decisions = project.decisions.value();
    const std::optional<Photo> current = tab_->current();
    const std::uint64_t modelEpoch = project.modelClarity().epoch.value();
    const std::uint64_t faceEpoch = project.faceClarity().epoch.value();
    const TabSnapshot snapshot = tab_->snapshot();
    const std::unordered_set<std::string> collapsed(snapshot.collapsedGroupKeys.begin(),
                                                    snapshot.collapsedGroupKeys.end());
    const double side = layout_->tileHeight();
    const QRectF visible(0, 0, viewport()->width(), height);
    const int headerWidth = std::max(viewport()->width() - 2 * static_cast<int>(kPadding), 1);

    for (const auto& item : band) {
        const int y = static_cast<int>(std::lround(item.top - top));
        if (!item.row) {
            // A reference to the map's slot: a new key creates a null entry, which the next lines
            // fill from the pool.
            GridSectionHeader*& header = headers_[item.key];
            if (header == nullptr) {
                header = takeHeader();
            }
            const auto& all = presentation.groups;
            const auto group = std::find_if(
                all.begin(), all.end(), [&item](const PhotoGroup& g) { return g.id == item.key; });
            GridSectionHeader::Inputs inputs;
            inputs.key = item.key;
            // A section whose group is not in the presentation keeps its place, with an empty
            // title and count.
            if (group != all.end()) {
                inputs.title = groupTitle(*group, lang);
                inputs.count = groupCount(*group);
            }
            inputs.collapsed = collapsed.contains(item.key);
            inputs.language = lang;
            header->bind(std::move(inputs));
            header->setGeometry(static_cast<int>(kPadding), y, headerWidth,
                                static_cast<int>(BrowserGridLayout::headerHeight));
            header->show();
            continue;
        }
        // The index is also the column. A skipped photo therefore leaves a gap and doesn't shift
        // the tiles after it.
        for (std::size_t i = 0; i < item.groups.size(); ++i) {
            const GroupID& group = item.groups[i];
            const std::optional<std::int64_t> index =
                presentation.indexByID.find(group.description());
            if (!index || *index < 0 ||
                *index >= static_cast<std::int64_t>(presentation.visiblePhotos.size())) {
                // Never a wrong photo: the place stays empty.
                if (const auto stale = tiles_.find(group); stale != tiles_.end()) {
                    releaseTile(stale->second);
                    tiles_.erase(stale);
                }
                continue;
            }
            const Photo& photo = presentation.visiblePhotos[static_cast<std::size_t>(*index)];
            PhotoGridTile*& tile = tiles_[group];
            if (tile == nullptr) {
                tile = takeTile();
            }
            PhotoGridTile::Inputs inputs;
            inputs.photo = photo;
            inputs.height = side;
            inputs.width = side;
            if (const auto decision = decisions.find(photo.id()); decision != decisions.end()) {
                inputs.decision = decision->second;
            }
            inputs.isCurrent = current && current->id() == photo.id();
            inputs.available = project.canRead(photo);
            inputs.language = lang;
            inputs.modelEpoch = modelEpoch;
            inputs.faceEpoch = faceEpoch;
            // Set at each placement, so that tiles made or pooled earlier also get the view's
            // current callback.
            tile->openInTab = openInTab;
            tile->bind(std::move(inputs));
            // With a side of 200 and a spacing of 10, column 2 would start 420 to the right of the
            // padding.
            const double x =
                kPadding + static_cast<double>(i) * (side + BrowserGridLayout::spacing);
            const QRect frame(static_cast<int>(std::lround(x)), y, static_cast<int>(side),
                              static_cast<int>(side));
            tile->setGeometry(frame);
            tile->show();
            // A tile of 200 by 200 has an area of 40000 and needs 4000 visible: a full-width strip
            // 20 high is enough, one 19 high is not. The test for a positive area keeps a tile
            // without size from passing as 0 >= 0.
            const QRectF shown = visible.intersected(QRectF(frame));
            const double area = static_cast<double>(frame.width()) * frame.height();
            tile->setOnScreen(area > 0 && shown.width() * shown.height() >= area / 10);
        }
    }
}

void PhotoGridView::tileHoverChanged(PhotoGridTile& tile, bool offered) {
    if (offered) {
        hoveredTile_ = &tile;
    } else if (hoveredTile_ == &tile) {
        hoveredTile_ = nullptr;
    }
    placeCard();
}

// Asks the tile again instead of relying on the pointer alone. The anchor is in viewport
// coordinates, the same as the card's position.
std::optional<HoveredTile> PhotoGridView::hovered() const {
    PhotoGridTile* tile = hoveredTile_.data();
    if (tile == nullptr || !tile->offersHover()) {
        return std::nullopt;
    }
    return HoveredTile{tile->inputs().photo, tile->quality(), QRectF(tile->geometry())};
}

QWidget* PhotoGridView::emptyState() const noexcept {
    return emptyState_;
}

QWidget* PhotoGridView::hoverCard() const {
    return card_.data();
}

// Shows, moves or removes the single hover card. It is called after each change that may affect
// it: hover, scrolling, layout, the info setting and the card's own content.
void PhotoGridView::placeCard() {
    const std::optional<HoveredTile> tile = hovered();
    std::optional<GridHoverPlacement::Rect> anchor;
    if (tile) {
        anchor = GridHoverPlacement::Rect{tile->anchor.x(), tile->anchor.y(), tile->anchor.width(),
                                          tile->anchor.height()};
    }
    // Without a hovered tile the anchor is empty. The code below dereferences the tile whenever
    // there is a placement, so place() must give none for an empty anchor.
    const auto placement =
        GridHoverPlacement::place(showsInfo_, anchor, viewport()->width(), viewportHeight());
    if (!placement) {
        if (card_) {
            // Deletion is deferred because this can run from eventFilter(), while an event for the
            // card is still being delivered. Hiding takes it off the screen at once.
            card_->deleteLater();
            card_->hide();
        }
        card_ = nullptr;
        cardTile_ = nullptr;
        return;
    }
    // The same tile keeps its card, which is only measured and moved again; another tile gets a
    // new one.
    if (!card_ || cardTile_.data() != hoveredTile_.data()) {
        if (card_) {
            card_->deleteLater();
            card_->hide();
        }
        card_ = makeCard ? makeCard(*tile, viewport())
                         : new SummaryCard(*tile, hoveredTile_->inputs(), viewport());
        cardTile_ = hoveredTile_;
        passMouseThrough(*card_);
        // Lets eventFilter() see when the card's content asks for a new layout, for instance after
        // a score has arrived.
        card_->installEventFilter(this);
    }
    const int width = std::max(static_cast<int>(std::lround(placement->width)), 1);
    // Fixed before the height is measured, since wrapped text needs more lines at a smaller width.
    card_->setFixedWidth(width);
    // As high as its content at that width: wrapped lines counted at the
    // width it has, not at the width it would like.
    const int height =
        card_->hasHeightForWidth() ? card_->heightForWidth(width) : card_->sizeHint().height();
    card_->resize(width, std::max(height, card_->minimumSizeHint().height()));
    // The placement gives the vertical centre: a centre of 300 and a height of 120 put the top at
    // 240.
    card_->move(static_cast<int>(std::lround(placement->x)),
                static_cast<int>(std::lround(placement->centreY - height / 2.0)));
    card_->show();
    card_->raise();
}

// The event is only observed. It goes on to the base class, so the card still carries out its own
// layout.
bool PhotoGridView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && watched == card_.data()) {
        placeCard();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// The placed tiles in reading order, by row and then by column, as the map's order says nothing
// about position. Pooled tiles are not included.
std::vector<PhotoGridTile*> PhotoGridView::tiles() const {
    std::vector<PhotoGridTile*> result;
    for (const auto& [group, tile] : tiles_) {
        result.push_back(tile);
    }
    std::sort(result.begin(), result.end(), [](PhotoGridTile* a, PhotoGridTile* b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    return result;
}

// Searches the placed tiles only, so a photo outside the current band gives null even if it is in
// the list.
PhotoGridTile* PhotoGridView::tile(const std::string& path) const {
    for (const auto& [group, tile] : tiles_) {
        if (tile->inputs().photo.path == path) {
            return tile;
        }
    }
    return nullptr;
}

// The placed headers from top to bottom; pooled ones are left out.
std::vector<GridSectionHeader*> PhotoGridView::headers() const {
    std::vector<GridSectionHeader*> result;
    for (const auto& [key, header] : headers_) {
        result.push_back(header);
    }
    std::sort(result.begin(), result.end(),
              [](GridSectionHeader* a, GridSectionHeader* b) { return a->y() < b->y(); });
    return result;
}

} // namespace zorvik::app
