/*
 * Shows one photo of the grid as a stack of child widgets: the preview, an overlay with caption,
 * mark and border, and the quality badges. bind() is the entry point for data; it pushes the
 * inputs to the children and, when the photo changes, first replaces the score state and ends any
 * hover. Pointer events drive a small hover state: entering starts a delayed run, and only if the
 * pointer stays does the tile count as being read, which hoverChanged may report. A click selects
 * the photo in the tab and opens the detail screen, or hands the photo to openInTab when Control
 * is held.
 */
#include "ZorvikApp/Library/PhotoGridTile.h"

#include "ZorvikApp/Library/ThumbnailQualityBadges.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/Sources/SourcePaths.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <chrono>

namespace zorvik::app {
namespace {

constexpr int kCaptionLeading = 49;
constexpr int kCaptionTrailing = 4;
constexpr qreal kCheckSide = 21;
constexpr qreal kCheckPadding = 5;
constexpr qreal kMarkSide = 16;
constexpr qreal kMarkPadding = 6;

} // namespace

// Caption band, decision mark and border, painted over the preview; mouse
// events pass through to the tile.
class PhotoGridTile::Overlay final : public QWidget {
public:
    explicit Overlay(PhotoGridTile& tile) : QWidget(&tile), tile_(tile) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect band(0, height() - captionHeight, width(), captionHeight);
        painter.fillRect(band, QColor::fromRgbF(0, 0, 0, 0.5f));
        QFont font = painter.font();
        font.setPixelSize(13);
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // In a tile 200 wide the name gets 200 - 49 - 4 = 147 pixels; a longer one is shortened in
        // the middle, which keeps its beginning and its extension readable.
        const QRect text = band.adjusted(kCaptionLeading, 0, -kCaptionTrailing, 0);
        const QString name = ShellText::qText(SourcePaths::lastComponent(tile_.inputs_.photo.path));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(font).elidedText(name, Qt::ElideMiddle, text.width()));

        painter.setRenderHint(QPainter::Antialiasing);
        const std::string mark = tile_.markSymbol();
        if (mark == "checkmark.circle.fill") {
            // In a tile 200 wide the disc starts at x = 200 - 5 - 21 = 174, and the inset of 5
            // leaves the checkmark a square of 11.
            const QRectF disc(width() - kCheckPadding - kCheckSide, kCheckPadding, kCheckSide,
                              kCheckSide);
            painter.setPen(Qt::NoPen);
            painter.setBrush(PhotoUIStyle::cobalt());
            painter.drawEllipse(disc);
            Symbols::paint(painter, "checkmark", disc.adjusted(5, 5, -5, -5), Qt::white);
        } else if (!mark.empty()) {
            const QRectF box(width() - kMarkPadding - kMarkSide, kMarkPadding, kMarkSide,
                             kMarkSide);
            // A soft dark shadow keeps the white mark readable on light photos.
            Symbols::paint(painter, mark, box.adjusted(-1, -1, 1, 1),
                           QColor::fromRgbF(0, 0, 0, 0.33f));
            Symbols::paint(painter, mark, box, Qt::white);
        }

        if (tile_.bordered()) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            QPen pen(PhotoUIStyle::cobalt(), 2);
            pen.setJoinStyle(Qt::MiterJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // The 2-pixel pen is centred on the rectangle's edge, so the inset of 1 keeps the
            // whole stroke inside the widget; without it the outer half would be cut off.
            painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

private:
    PhotoGridTile& tile_;
};

// Only the two score members are moved out of services, so its images and clock can still be used
// for the children built afterwards.
PhotoGridTile::PhotoGridTile(std::shared_ptr<TabStore> tab, Services services, QWidget* parent)
    : QWidget(parent), tab_(std::move(tab)), main_(services.images.main), clock_(services.clock),
      modelScore_(std::move(services.modelScore)), faceScore_(std::move(services.faceScore)),
      image_(new PhotoImage(services.images, this)), overlay_(new Overlay(*this)),
      badges_(new ThumbnailQualityBadges(services.images.main, services.clock, this)),
      helpAdapter_(new RepaintAdapter(this, [this] { refreshHelp(); })) {
    image_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // paintEvent() covers the whole tile with an opaque ground, so the grid
    // need not paint its own background beneath every tile first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(false);
    // Comes last because it uses the score functions, the badges and the help adapter set up
    // above.
    freshState();
}

PhotoGridTile::~PhotoGridTile() {
    if (hoverTask_) {
        hoverTask_->cancel();
    }
}

// Drops everything that belonged to the previous photo: the pending hover run, the hover flags and
// the scores. bind() calls it after storing the new inputs, so a hoverChanged callback made from
// here already sees the new photo.
void PhotoGridTile::freshState() {
    if (hoverTask_) {
        hoverTask_->cancel();
        hoverTask_.reset();
    }
    // Read before the flags are cleared, since afterwards it could no longer be told whether a
    // withdrawal has to be reported.
    const bool offered = offersHover();
    hovering_ = false;
    reading_ = false;
    // Clearing has to come before the new watches are added. The badges and the accessible
    // description then follow the same new score object.
    helpAdapter_->clear();
    quality_ = std::make_shared<ThumbnailQualityState>(main_, modelScore_, faceScore_);
    helpAdapter_->watch(quality_->request);
    helpAdapter_->watch(quality_->clarity);
    helpAdapter_->watch(quality_->largestFace);
    badges_->setScores(quality_);
    if (offered && hoverChanged) {
        hoverChanged(*this, false);
    }
}

void PhotoGridTile::bind(Inputs inputs) {
    if (bound_ && inputs == inputs_) {
        return;
    }
    // Identity is the photo's id, not the whole input. A changed decision or language on the same
    // photo therefore keeps its scores and a hover in progress, while the children are still
    // updated below.
    const bool another = !bound_ || inputs.photo.id() != inputs_.photo.id();
    inputs_ = std::move(inputs);
    bound_ = true;
    if (another) {
        freshState();
    }
    setObjectName(QString::fromStdString("photo.grid." + inputs_.photo.path));
    refreshImage();
    badges_->setInputs({inputs_.photo.readRequest, inputs_.available, inputs_.modelEpoch,
                        inputs_.faceEpoch, inputs_.language});
    refreshHelp();
    update();
    overlay_->update();
}

void PhotoGridTile::refreshImage() {
    PhotoImage::Inputs image;
    image.path = inputs_.photo.path;
    image.request = inputs_.photo.readRequest;
    image.mode = PhotoContentMode::fit;
    image.available = inputs_.available;
    image.owner = DisplayResourceOwner{tab_->project().definition.value().id, tab_->id()};
    image.role = DisplayResourceRole::grid;
    // The image keeps this callback, so it holds the tab weakly and does not extend its life; the
    // photo is copied, so a size is recorded for the photo it was requested for even after the
    // tile is re-bound.
    std::weak_ptr<TabStore> weak = tab_;
    image.sizeLoaded = [weak, photo = inputs_.photo](CGSize size) {
        if (const auto tab = weak.lock()) {
            tab->recordDisplaySize(size, photo);
        }
    };
    image_->setInputs(std::move(image));
}

void PhotoGridTile::setOnScreen(bool visible) {
    badges_->setOnScreen(visible);
}

std::string PhotoGridTile::qualityHelp(const ThumbnailQualityState& quality, const Inputs& inputs) {
    std::optional<double> clarity;
    std::optional<double> face;
    // Scores count only while the request they are stored with equals the photo's current one.
    // Otherwise both labels are built without a value, so results for an earlier request are not
    // described as this photo's.
    if (inputs.available && quality.request.value() == inputs.photo.readRequest) {
        clarity = quality.clarity.value();
        face = quality.largestFace.value();
    }
    return ThumbnailQualityBadges::label(false, clarity, inputs.language) + "\n" +
           ThumbnailQualityBadges::label(true, face, inputs.language);
}

std::string PhotoGridTile::qualityHelp() const {
    return qualityHelp(*quality_, inputs_);
}

void PhotoGridTile::refreshHelp() {
    setAccessibleDescription(QString::fromStdString(qualityHelp()));
}

bool PhotoGridTile::bordered() const {
    return inputs_.isCurrent || hovering_ || inputs_.decision == PhotoDecision::selected;
}

// The order sets the precedence: selected hides a conflict, and a conflict hides skipped. A
// skipped photo with a conflict thus gets the triangle, and an undecided one without a conflict
// gets an empty string, for which the overlay paints no mark.
std::string PhotoGridTile::markSymbol(const std::optional<PhotoDecision>& decision, bool conflict) {
    if (decision == PhotoDecision::selected) {
        return "checkmark.circle.fill";
    }
    if (conflict) {
        return "exclamationmark.triangle.fill";
    }
    if (decision == PhotoDecision::skipped) {
        return "nosign";
    }
    return {};
}

std::string PhotoGridTile::markSymbol() const {
    return markSymbol(inputs_.decision, inputs_.photo.decisionConflict);
}

// Each real change cancels the pending run, so a pointer that leaves after 0.2 s never reaches the
// reading state. hoverChanged is called only when the value of offersHover() differs before and
// after the change.
void PhotoGridTile::setHovering(bool hovering) {
    if (hovering == hovering_) {
        return;
    }
    const bool offered = offersHover();
    hovering_ = hovering;
    if (!hovering) {
        reading_ = false;
    }
    if (hoverTask_) {
        hoverTask_->cancel();
        hoverTask_.reset();
    }
    if (hovering) {
        // The run gets a QPointer instead of the bare tile, because the tile may be destroyed
        // during the sleep; the pointer then reads as null.
        hoverTask_ = spawn(main_, rest(QPointer<PhotoGridTile>(this), clock_));
    }
    overlay_->update();
    if (offered != offersHover() && hoverChanged) {
        hoverChanged(*this, offersHover());
    }
}

Task<void> PhotoGridTile::rest(QPointer<PhotoGridTile> self, Clock& clock) {
    // Sweeping the pointer across the grid shows no cards: only a pointer
    // that rests 0.4 s offers the photo. A cancelled sleep throws and ends
    // the run without changing anything.
    co_await clock.sleep(std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(hoverDelaySeconds)));
    // Cancellation can arrive when the sleep has already completed and so no longer throws; the
    // token is checked again for that case.
    const std::stop_token token = co_await this_task::stopToken();
    if (!token.stop_requested() && !self.isNull()) {
        self->setReading(true);
    }
}

// Ignored unless the pointer is over the tile, so reading_ is never set without hovering_.
void PhotoGridTile::setReading(bool reading) {
    if (reading == reading_ || !hovering_) {
        return;
    }
    const bool offered = offersHover();
    reading_ = reading;
    if (offered != offersHover() && hoverChanged) {
        hoverChanged(*this, offersHover());
    }
}

void PhotoGridTile::activate(bool openInNewTab) {
    if (openInNewTab) {
        if (openInTab) {
            openInTab(inputs_.photo);
        }
        return;
    }
    // The selection is made before the detail screen is switched on, so that screen does not open
    // on the previously selected photo.
    tab_->select(inputs_.photo);
    tab_->setShowDetail(true);
}

void PhotoGridTile::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void PhotoGridTile::mouseReleaseEvent(QMouseEvent* event) {
    // Needs both a left press on this tile and a left release within it; dragging off before
    // letting go does nothing.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) {
        activate(event->modifiers().testFlag(Qt::ControlModifier));
    }
}

QMenu* PhotoGridTile::makeContextMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    QAction* open = menu->addAction(QString::fromUtf8(
        std::string(localized(inputs_.language, "在新标签页打开", "Open in new tab")).c_str()));
    open->setObjectName(QStringLiteral("photo.open.new-tab"));
    // Photo and callback are copied, so a menu left open while the tile is re-bound still opens
    // the photo it was built for.
    const Photo photo = inputs_.photo;
    const auto callback = openInTab;
    QObject::connect(open, &QAction::triggered, menu, [callback, photo] {
        if (callback) {
            callback(photo);
        }
    });
    return menu;
}

void PhotoGridTile::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void PhotoGridTile::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void PhotoGridTile::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

// Hiding counts as leaving, so a run started before the tile was hidden cannot offer its photo
// afterwards.
void PhotoGridTile::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    setHovering(false);
}

void PhotoGridTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    image_->setGeometry(rect());
    overlay_->setGeometry(rect());
    badges_->setGeometry(rect());
    // Raising the overlay and then the badges fixes the stacking: preview at the bottom, overlay
    // above it, badges on top. Swapping the two calls would paint the caption band and border over
    // the badges.
    overlay_->raise();
    badges_->raise();
}

void PhotoGridTile::paintEvent(QPaintEvent*) {
    // The ground of the bars a fitted photo leaves: gray 0.12, opaque.
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.12f, 0.12f, 0.12f));
}

} // namespace zorvik::app
