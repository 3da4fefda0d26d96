/*
 * Builds the dock's controls once in the constructor and afterwards only writes new texts and
 * states into them. A click handler asks the tab store for the change, or starts a detached undo
 * on the project store, and leaves the controls' texts and enabled states alone. The stores'
 * change signals then reach refresh() through the repaint adapter, which reads everything back.
 * Zoom goes through BrowserZoom in both directions: a slider position becomes a scale in
 * userMovedSlider(), and the tab's scale becomes a position again in refresh(). The popover's own
 * visibility is the open state, so there is no separate flag to keep in step.
 */
#include "ZorvikApp/ReviewPanels/ReviewDecisionDock.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/ViewKit/FloatingShadow.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/PopupPlacement.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/ProjectModel/BrowserZoom.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <exception>

namespace zorvik::app {

namespace {

constexpr int presets[] = {25, 50, 100, 200, 400};
// The slider works in integers, so the zoom position between 0 and 1 is spread over this many
// steps: position 500 stands for 0.5.
constexpr int sliderSteps = 1000;

// "%.0f%%" of the scale × 100.
QString percent(double scale) {
    // The last byte is kept back from to_chars, so the percent sign has room even if the digits
    // fill the rest. A scale of 0.333 is written as 33.3 without decimals and gives "33%".
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer - 1, scale * 100, std::chars_format::fixed, 0);
    *result.ptr = '%';
    // The length is passed explicitly and counts the percent sign, so the buffer needs no
    // terminator.
    return QString::fromLatin1(buffer, result.ptr + 1 - buffer);
}

QString presetText(int n) {
    // An int takes at most 11 characters with its sign, which leaves room for the percent sign.
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer - 1, n).ptr;
    *end = '%';
    return QString::fromLatin1(buffer, end + 1 - buffer);
}

// Whether the tab's current photo can be shown, as far as the tab knows: the
// project can read it, and the catalogue found no fault in it unless an
// image of it was shown all the same. The pixel scale of a photo that cannot
// be shown is a fallback, not a measure of anything on screen.
bool showable(const TabStore& tab) {
    const std::optional<Photo> photo = tab.current();
    if (!photo || !tab.project().canRead(*photo)) {
        return false;
    }
    return !photo->analysisError || tab.displaySizes->contains(photo->id());
}

// The form with alpha (#AARRGGBB) is needed in the style sheets: the plain form would turn the
// translucent ground and the faded disabled text opaque.
QString colourName(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

// The style sheet's colour reaches the text only, so the icon is tinted separately with the same
// content colour. The identifier becomes the object name.
QPushButton* decisionButton(QWidget* parent, const char* identifier, const char* symbol,
                            bool primary) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(identifier));
    const QColor content = primary ? QColor(Qt::white) : PhotoUIStyle::graphite();
    const QColor fill = primary ? PhotoUIStyle::cobalt() : PhotoUIStyle::raised();
    button->setIcon(Symbols::icon(symbol, content));
    button->setIconSize(QSize(15, 15));
    button->setMinimumSize(100, 39);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    // %3 is the content colour at alpha 110 of 255: a disabled button fades its label while its
    // fill stays as it is.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                       " padding: 0 17px; font-size: 16px; }"
                       "QPushButton:disabled { color: %3; }")
            .arg(colourName(fill), colourName(content),
                 colourName(QColor(content.red(), content.green(), content.blue(), 110))));
    return button;
}

QToolButton* iconButton(QWidget* parent, const char* identifier, const char* symbol) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(identifier));
    button->setIcon(Symbols::icon(symbol, PhotoUIStyle::graphite()));
    button->setIconSize(QSize(17, 17));
    button->setFixedSize(35, 32);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A plain QFrame line is drawn in the foreground colour, which is why the sheet sets `color` and
// not `background`.
QFrame* rule(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(24);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(colourName(PhotoUIStyle::line())));
    return line;
}

// The store is taken by value, so the coroutine's frame keeps it alive even when the dock goes
// before the undo has finished. The task is detached and has no caller to catch an exception, so a
// failure is handed to the store's report().
Task<void> undoLastDecision(std::shared_ptr<ProjectStore> project) {
    try {
        co_await project->undoLastDecision();
    } catch (...) {
        project->report(std::current_exception());
    }
}

} // namespace

// The controls come first, then their connections, then the adapter and the first refresh:
// refresh() writes to nearly every control and needs them all to exist.
ReviewDecisionDock::ReviewDecisionDock(std::shared_ptr<TabStore> tab, Photo photo,
                                       UserPreferences& preferences, Executor& main,
                                       QWidget* parent)
    : QFrame(parent), tab_(std::move(tab)), preferences_(preferences), main_(main),
      photo_(std::move(photo)) {
    // The name holds a dot, which the selector below has to escape, as a bare dot would start a
    // class selector. Selecting by name also keeps the border and rounded ground off the child
    // frames, such as the separators and the popover, which are QFrames too.
    setObjectName(QStringLiteral("decision.dock"));
    setStyleSheet(QStringLiteral("QFrame#decision\\.dock { background: %1; border: 1px solid %2;"
                                 " border-radius: 12px; }")
                      .arg(colourName(QColor::fromRgbF(PhotoUIStyle::paper().redF(),
                                                       PhotoUIStyle::paper().greenF(),
                                                       PhotoUIStyle::paper().blueF(), 0.96f)),
                           colourName(PhotoUIStyle::line())));
    new FloatingShadow(*this, {QColor(0, 0, 0, 64), 12, QPointF(0, 2), 12});

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 9, 9, 9);
    row->setSpacing(14);
    pick_ = decisionButton(this, "decision.select", "checkmark", true);
    skip_ = decisionButton(this, "decision.skip", "xmark", false);
    clear_ = decisionButton(this, "decision.clear", "circle", false);
    undo_ = iconButton(this, "decision.undo", "arrow.uturn.backward");
    previous_ = iconButton(this, "photo.previous", "chevron.left");
    next_ = iconButton(this, "photo.next", "chevron.right");
    zoomValue_ = new QToolButton(this);
    zoomValue_->setObjectName(QStringLiteral("photo.zoom-value"));
    zoomValue_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Right-to-left order places the icon after the text, so the chevron stands to the right of
    // the percentage.
    zoomValue_->setLayoutDirection(Qt::RightToLeft);
    zoomValue_->setIcon(Symbols::icon("chevron.down", PhotoUIStyle::graphite()));
    zoomValue_->setIconSize(QSize(11, 11));
    zoomValue_->setFixedHeight(31);
    zoomValue_->setAutoRaise(true);
    zoomValue_->setStyleSheet(QStringLiteral("QToolButton { padding: 0 6px; font-size: 16px;"
                                             " font-family: monospace; }"));
    row->addWidget(pick_);
    row->addWidget(skip_);
    row->addWidget(clear_);
    row->addWidget(rule(this));
    row->addWidget(undo_);
    row->addWidget(rule(this));
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addWidget(rule(this));
    row->addWidget(zoomValue_);

    // The popover: a window of its own that closes on a click outside.
    popover_ = new QFrame(this, Qt::Popup);
    popover_->setObjectName(QStringLiteral("photo.zoom.popover"));
    popover_->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(popover_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    fitButton_ = new QPushButton(popover_);
    fitButton_->setObjectName(QStringLiteral("photo.fit"));
    column->addWidget(fitButton_, 0, Qt::AlignLeft);
    auto* zoomRow = new QHBoxLayout();
    zoomOut_ = iconButton(popover_, "photo.zoom.out", "minus");
    slider_ = new QSlider(Qt::Horizontal, popover_);
    slider_->setObjectName(QStringLiteral("photo.zoom"));
    slider_->setRange(0, sliderSteps);
    slider_->setFixedWidth(138);
    zoomIn_ = iconButton(popover_, "photo.zoom.in", "plus");
    zoomRow->addWidget(zoomOut_);
    zoomRow->addWidget(slider_);
    zoomRow->addWidget(zoomIn_);
    column->addLayout(zoomRow);
    auto* presetRow = new QHBoxLayout();
    for (const int n : presets) {
        auto* button = new QPushButton(presetText(n), popover_);
        button->setObjectName(QStringLiteral("photo.zoom.preset.") + QString::number(n));
        button->setAttribute(Qt::WA_MacSmallSize);
        // n is captured by value, one for each button. Dividing by 100.0 keeps the fraction: 25
        // becomes 0.25, where an integer division would give 0.
        connect(button, &QPushButton::clicked, this, [this, n] {
            tab_->setPixelScale(n / 100.0);
            setZoomOpen(false);
        });
        presetRow->addWidget(button);
    }
    column->addLayout(presetRow);

    // photo_ is read at the time of the click, so after setPhoto() the same connections decide on
    // the new photo.
    connect(pick_, &QPushButton::clicked, this,
            [this] { (void)tab_->decide(PhotoDecision::selected, photo_); });
    connect(skip_, &QPushButton::clicked, this,
            [this] { (void)tab_->decide(PhotoDecision::skipped, photo_); });
    connect(clear_, &QPushButton::clicked, this, [this] { (void)tab_->clearDecision(photo_); });
    connect(undo_, &QToolButton::clicked, this,
            [this] { spawnDetached(main_, undoLastDecision(tab_->projectStore())); });
    connect(previous_, &QToolButton::clicked, this, [this] { tab_->advance(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { tab_->advance(1); });
    connect(zoomValue_, &QToolButton::clicked, this, [this] { setZoomOpen(!zoomOpen()); });
    connect(fitButton_, &QPushButton::clicked, this, [this] { fit(); });
    // The two steps are inverse: from a scale of 1.0, zooming out asks for 0.8 and zooming in from
    // there asks for 1.0 again.
    connect(zoomOut_, &QToolButton::clicked, this,
            [this] { tab_->setPixelScale(tab_->pixelScale() / 1.25); });
    connect(zoomIn_, &QToolButton::clicked, this,
            [this] { tab_->setPixelScale(tab_->pixelScale() * 1.25); });
    // Only the user's moves: keyboard, page clicks and drags of the knob.
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        // SliderMove is left to the sliderMoved connection below, so a drag is not reported twice.
        // For the other actions the signal comes before value() is updated, so the new place has
        // to be read from sliderPosition().
        if (action != QAbstractSlider::SliderMove) {
            userMovedSlider(slider_->sliderPosition());
        }
    });
    connect(slider_, &QSlider::sliderMoved, this, [this](int value) { userMovedSlider(value); });

    // The adapter reacts to later changes only, hence the direct refresh() after the watches are
    // set.
    adapter_ = std::make_unique<RepaintAdapter>(this, [this] { refresh(); });
    adapter_->watch(tab_->willChange);
    adapter_->watch(tab_->project().willChange);
    adapter_->watch(preferences_.changed);
    refresh();
}

// Defined here, where RepaintAdapter is a complete type: the header only declares it, and the
// unique_ptr cannot delete an incomplete type.
ReviewDecisionDock::~ReviewDecisionDock() = default;

std::string ReviewDecisionDock::language() const {
    return preferences_.text(UserPreferences::language)
        .value_or(std::string(defaultLanguagePreference));
}

void ReviewDecisionDock::setPhoto(const Photo& photo) {
    // The zoom popover was opened over the photo before: another photo
    // closes it, as a dock of its own for each photo did.
    if (photo.id() != photo_.id() || photo.path != photo_.path) {
        setZoomOpen(false);
    }
    // Stored even when id and path are the same, so the next decision is made with the latest copy
    // of the record.
    photo_ = photo;
    refresh();
}

bool ReviewDecisionDock::zoomOpen() const {
    // Read from the widget itself, so a popover closed by a click outside counts as closed without
    // further bookkeeping.
    return popover_->isVisible();
}

void ReviewDecisionDock::setZoomOpen(bool open) {
    if (open == zoomOpen()) {
        return;
    }
    if (open) {
        // The order matters: the texts set by refresh() decide the popover's size, and the
        // placement below uses that size. The horizontal offset is half the difference in width,
        // so a button 80 wide and a popover 200 wide give -60, which centres one on the other.
        refresh();
        popover_->adjustSize();
        popover_->move(PopupPlacement::nextTo(*zoomValue_, popover_->size(),
                                              (zoomValue_->width() - popover_->width()) / 2, 6));
        popover_->show();
    } else {
        popover_->hide();
    }
}

void ReviewDecisionDock::userMovedSlider(int position) {
    // The cast keeps the division fractional: position 250 gives 0.25, where integers would give 0
    // for every position below the last.
    tab_->setPixelScale(BrowserZoom::scale(static_cast<double>(position) / sliderSteps));
}

void ReviewDecisionDock::fit() {
    // The snapshot is changed as a copy and handed back whole, so the tab receives the fit in one
    // step. The fill flag, the explicit pixel scale and the pan are cleared with it, or parts of
    // the earlier zoom would remain beside the fit flag.
    TabSnapshot snapshot = tab_->snapshot();
    snapshot.detailFit = true;
    snapshot.detailFill = false;
    snapshot.detailPixelScale.reset();
    snapshot.detailZoom = 1;
    snapshot.panXPoints = 0;
    snapshot.panYPoints = 0;
    tab_->setSnapshot(std::move(snapshot));
    setZoomOpen(false);
}

void ReviewDecisionDock::refresh() {
    // Read once, so that all texts of one pass are in the same language. An unset preference falls
    // back to the default.
    const std::string lang = language();
    const auto text = [&lang](std::string_view chinese, std::string_view english) {
        return ShellText::qText(localized(lang, chinese, english));
    };
    TabStore& tab = *tab_;
    ProjectStore& project = tab.project();

    pick_->setText(text("选入  P", "Pick  P"));
    skip_->setText(text("跳过  X", "Skip  X"));
    clear_->setText(text("清除  U", "Clear  U"));
    // These buttons carry an icon alone, so the name goes to the tooltip and to assistive
    // technology.
    const auto label = [](QToolButton* button, const QString& name) {
        button->setToolTip(name);
        button->setAccessibleName(name);
    };
    label(undo_, text("撤销", "Undo"));
    label(previous_, text("上一张", "Previous"));
    label(next_, text("下一张", "Next"));
    label(zoomOut_, text("缩小", "Zoom out"));
    label(zoomIn_, text("放大", "Zoom in"));
    slider_->setAccessibleName(text("缩放", "Zoom"));
    fitButton_->setText(text("适合窗口", "Fit to window"));

    // Decisions asked while earlier ones are saved queue behind them, and an
    // undo behind those: nothing waits for a save to be enabled.
    const bool decisionsDisabled = project.busy.value() && !project.scanning.value();
    // Busy alone disables the three decisions; busy while scanning leaves them enabled.
    pick_->setEnabled(!decisionsDisabled);
    skip_->setEnabled(!decisionsDisabled);
    clear_->setEnabled(!decisionsDisabled);
    // A decision still being saved is enough to enable undo, even before the project has one to
    // take back.
    undo_->setEnabled(project.canUndo() || tab.savingDecision.value());
    const std::optional<std::int64_t> index = tab.currentIndex();
    // Signed, so that an empty list gives -1 below and disables Next instead of wrapping to a huge
    // number. With five photos, index 4 fails 4 < 4 and Next is off. Without a current photo
    // Previous is off, while Next counts from 0 and needs at least two photos.
    const auto count = static_cast<std::int64_t>(tab.presentation.value().visiblePhotos.size());
    previous_->setEnabled(index && *index != 0);
    next_->setEnabled(index.value_or(0) < count - 1);

    const double scale = tab.pixelScale();
    // A photo that cannot be shown has no scale on screen to read out.
    zoomValue_->setText(showable(tab) ? percent(scale) : QStringLiteral("—"));
    // While the knob is held it belongs to the user, and a sync would pull it from under the
    // pointer. Otherwise signals are blocked, so the sync cannot return as a user's move.
    if (!slider_->isSliderDown()) {
        const QSignalBlocker quiet(slider_);
        // Rounded to the nearest step: 0.4996 gives 500, where a bare cast would cut it to 499.
        slider_->setValue(static_cast<int>(std::lround(BrowserZoom::slider(scale) * sliderSteps)));
    }
}

} // namespace zorvik::app
