#include "ZorvikApp/Library/PhotoFilmstrip.h"

#include "ZorvikApp/Library/FilmstripThumbnailButton.h"
#include "ZorvikApp/Library/FilmstripWheelInput.h"
#include "ZorvikApp/Library/StripThumbnail.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"

#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zorvik::app {

namespace {

// Scrolling that has not moved for this long has come to rest.
constexpr int restMilliseconds = 150;

} // namespace

PhotoFilmstrip::PhotoFilmstrip(BrowserServices services, std::shared_ptr<TabStore> tab,
                               QWidget* parent)
    : QAbstractScrollArea(parent), services_(std::move(services)), tab_(std::move(tab)),
      prefetch_(services_.main, services_.clock, services_.prefetch), state_(*tab_, prefetch_),
      wheel_(new FilmstripWheelInput(*this, [this](double delta) { onScroll(delta); })),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    setObjectName(QStringLiteral("filmstrip.scroll"));
    setFrameShape(QFrame::NoFrame);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, PhotoUIStyle::paper());
    palette.setColor(QPalette::Base, PhotoUIStyle::paper());
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    adapter_->watch(tab_->willChange);
    adapter_->watch(services_.preferences.changed);
    rest_.setSingleShot(true);
    rest_.setInterval(restMilliseconds);
    connect(&rest_, &QTimer::timeout, this,
            [this] { state_.phase(FilmstripScrollState::Phase::idle); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int) { geometryChanged(); });
    setMaximumSide(side_);
}

PhotoFilmstrip::~PhotoFilmstrip() {
    state_.disappear();
}

void PhotoFilmstrip::setMaximumSide(double side) {
    side_ = side;
    setFixedHeight(static_cast<int>(std::ceil(side)));
    refresh();
}

std::string PhotoFilmstrip::language() const {
    return services_.preferences.text(UserPreferences::language)
        .value_or(std::string(defaultLanguagePreference));
}

void PhotoFilmstrip::refresh() {
    const int width = viewport()->width();
    state_.evaluate(side_, width);
    const double maximum = state_.viewport().maximumOffset();
    settingValue_ = true;
    horizontalScrollBar()->setRange(0, static_cast<int>(std::ceil(maximum)));
    horizontalScrollBar()->setPageStep(std::max(width, 1));
    settingValue_ = false;
    const std::string key = state_.placementKey();
    if (key != placedKey_) {
        placedKey_ = key;
        // Lays the thumbnails out for the placement's range.
        place();
    } else {
        layoutThumbnails();
    }
}

void PhotoFilmstrip::place() {
    const double target = state_.beginPlacement();
    layoutThumbnails();
    // Let the new content be laid out first; a newer placement supersedes
    // this one.
    const std::uint64_t placement = ++placement_;
    pendingPlacement_ = target;
    QPointer<PhotoFilmstrip> self(this);
    services_.main.post([self, placement, target] {
        if (!self || self->placement_ != placement) {
            return;
        }
        self->pendingPlacement_.reset();
        if (self->state_.fresh()) {
            self->scrollTo(target);
        }
    });
}

void PhotoFilmstrip::scrollTo(double offset) {
    QScrollBar* bar = horizontalScrollBar();
    const int value = static_cast<int>(std::lround(offset));
    if (bar->value() == value) {
        // Already there: the report the move would have made.
        geometryChanged();
    } else {
        bar->setValue(value);
    }
}

void PhotoFilmstrip::onScroll(double delta) {
    const std::optional<double> target = state_.wheel(delta);
    if (!target) {
        return;
    }
    layoutThumbnails();
    scrollTo(*target);
    rest_.start();
}

void PhotoFilmstrip::geometryChanged() {
    if (settingValue_) {
        return;
    }
    state_.geometry(horizontalScrollBar()->value(), viewport()->width());
    layoutThumbnails();
}

void PhotoFilmstrip::clicked(std::int64_t item) {
    const double target = state_.click(item);
    layoutThumbnails();
    scrollTo(target);
}

std::vector<FilmstripThumbnailButton*> PhotoFilmstrip::thumbnails() const {
    std::vector<FilmstripThumbnailButton*> shown;
    for (FilmstripThumbnailButton* button : pool_) {
        if (!button->isHidden()) {
            shown.push_back(button);
        }
    }
    std::sort(shown.begin(), shown.end(),
              [](const auto* a, const auto* b) { return a->item() < b->item(); });
    return shown;
}

void PhotoFilmstrip::layoutThumbnails() {
    ++layoutPasses_;
    const IndexRange range = state_.renderedRange();
    const BrowserFilmstripViewport& viewport = state_.viewport();
    const BrowserFilmstripLayout& layout = viewport.layout();
    const double offset = horizontalScrollBar()->value();
    const std::string shownLanguage = language();
    const std::optional<std::int64_t> current = state_.currentItem();
    std::vector<std::pair<std::int64_t, Photo>> shown;
    for (std::int64_t item = range.lowerBound; item < range.upperBound; ++item) {
        // A group the presentation does not hold: its place stays empty.
        if (std::optional<Photo> photo = state_.photo(item)) {
            shown.emplace_back(item, std::move(*photo));
        }
    }
    // A thumbnail that shows a photo still in range stays with that photo,
    // wherever the strip moved it, and keeps its picture: stepping moves the
    // range by one, and re-binding every thumbnail to its neighbour's photo
    // would blank them all until their loads answered.
    std::unordered_map<std::string, FilmstripThumbnailButton*> kept;
    for (FilmstripThumbnailButton* button : pool_) {
        if (!button->isHidden()) {
            kept.emplace(button->photo().id(), button);
        }
    }
    std::vector<FilmstripThumbnailButton*> chosen(shown.size(), nullptr);
    std::unordered_set<FilmstripThumbnailButton*> taken;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto found = kept.find(shown[i].second.id());
        if (found != kept.end()) {
            chosen[i] = found->second;
            taken.insert(found->second);
            kept.erase(found);
        }
    }
    std::vector<FilmstripThumbnailButton*> free;
    for (FilmstripThumbnailButton* button : pool_) {
        if (!taken.contains(button)) {
            free.push_back(button);
        }
    }
    std::size_t nextFree = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& [item, photo] = shown[i];
        if (chosen[i] == nullptr && nextFree < free.size()) {
            chosen[i] = free[nextFree++];
        }
        if (chosen[i] == nullptr) {
            auto* made = new FilmstripThumbnailButton(
                new StripThumbnail(services_.images(), services_.main, services_.clock),
                this->viewport());
            wheel_->watch(*made);
            connect(made, &QAbstractButton::clicked, this, [this, made] { clicked(made->item()); });
            pool_.push_back(made);
            chosen[i] = made;
        }
        FilmstripThumbnailButton* button = chosen[i];
        const auto boundary = state_.boundaryTitle(item, shownLanguage);
        button->bind(item, photo, current == item,
                     boundary ? std::optional<std::string>(*boundary) : std::nullopt);
        button->content().bind(tab_, photo, shownLanguage);
        const auto at = static_cast<std::size_t>(item);
        button->setGeometry(static_cast<int>(std::lround(viewport.itemOffset(item) - offset)),
                            static_cast<int>(std::lround((side_ - layout.heights()[at]) / 2)),
                            static_cast<int>(std::lround(layout.widths()[at])),
                            static_cast<int>(std::lround(layout.heights()[at])));
        button->show();
        // The badges load only for a thumbnail at least a tenth inside.
        const QRect inside = button->geometry().intersected(this->viewport()->rect());
        const double area = static_cast<double>(button->width()) * button->height();
        button->content().setOnScreen(
            area > 0 && static_cast<double>(inside.width()) * inside.height() >= area * 0.1);
    }
    for (std::size_t i = nextFree; i < free.size(); ++i) {
        free[i]->hide();
    }
}

void PhotoFilmstrip::scrollContentsBy(int dx, int dy) {
    // Moves the thumbnails with their pixels, so a step repaints only the
    // sliver the move uncovers and the thumbnails whose frame changed, not
    // the whole strip. The scroll bar's offsets are whole points, so each
    // thumbnail lands where layoutThumbnails() would put it; the range
    // follows in geometryChanged(), once the bar reports the new offset.
    ++contentScrolls_;
    viewport()->scroll(dx, dy);
}

void PhotoFilmstrip::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    refresh();
    geometryChanged();
}

bool PhotoFilmstrip::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The user holds the strip: a programmatic scroll on its way is
        // abandoned.
        rest_.stop();
        state_.phase(FilmstripScrollState::Phase::tracking);
        break;
    case QEvent::MouseButtonRelease:
        state_.phase(FilmstripScrollState::Phase::idle);
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void PhotoFilmstrip::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    rest_.stop();
    state_.disappear();
}

} // namespace zorvik::app
