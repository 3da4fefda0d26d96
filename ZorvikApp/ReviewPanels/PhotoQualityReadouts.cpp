/*
 * Draws three small readouts of a photo: its histogram, a coloured marker with a score in percent,
 * and a column of capture lines. The histogram and capture readouts share one scheme: the setter
 * stores the request and starts a load only while the widget is visible, showEvent catches up on
 * what was skipped, and refresh() first checks that a result was loaded for the present request.
 * The score readout loads nothing and follows its setters directly.
 */
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"

#include "ZorvikApp/ReviewPanels/HistogramPlot.h"
#include "ZorvikApp/ReviewPanels/PhotoFileInfoView.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zorvik::app {

namespace {

QColor secondaryInk() {
    QColor colour = PhotoUIStyle::graphite();
    colour.setAlphaF(0.55F);
    return colour;
}

// A wrapping label of at most `lines` lines at its width: a longer text
// ends its last line with "…" and is whole in the help text and the
// accessible name.
class LineLimitedLabel final : public QLabel {
public:
    LineLimitedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
        setWordWrap(true);
    }

    // The whole text, shown as its lines at the label's width allow.
    void setWholeText(const QString& text) {
        text_ = text;
        setAccessibleName(text);
        showLimited();
    }

    // Counts the lines of the whole text, not of the cut one on display, which was made for an
    // earlier width. With a limit of 2, a text of 5 lines gets the height of 2 plus the margins.
    int heightForWidth(int width) const override {
        const int lines =
            std::min(WholeText::lineCount(text_, font(), width, QTextOption::WordWrap), lines_);
        return lines * fontMetrics().lineSpacing() + contentsMargins().top() +
               contentsMargins().bottom();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        showLimited();
    }

private:
    void showLimited() {
        const QString shown = limited(contentsRect().width());
        // setText asks for a new layout, which can resize the label and lead back here; comparing
        // first ends that circle.
        if (shown != text()) {
            setText(shown);
        }
        setToolTip(shown == text_ ? QString() : text_);
    }

    // The first lines as they wrap, the last one shortened to the width.
    QString limited(int width) const {
        if (width <= 0 ||
            WholeText::lineCount(text_, font(), width, QTextOption::WordWrap) <= lines_) {
            return text_;
        }
        QTextLayout layout(text_, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QString shown;
        // The earlier lines are taken where the layout breaks them, without the space at the
        // break, and end in a line feed that fixes the break in the label. With a limit of 2 this
        // runs once.
        for (int index = 0; index < lines_ - 1; ++index) {
            QTextLine line = layout.createLine();
            line.setLineWidth(width);
            shown += text_.mid(line.textStart(), line.textLength()).trimmed() + QLatin1Char('\n');
        }
        QTextLine last = layout.createLine();
        last.setLineWidth(width);
        // Everything from the last line's start on, not only what fits there: elidedText adds its
        // "…" only to a text wider than the width.
        const QString rest = text_.mid(last.textStart());
        layout.endLayout();
        return shown + fontMetrics().elidedText(rest, Qt::ElideRight, width);
    }

    QString text_;
    const int lines_;
};

// The text label of a capture entry (the camera's is beside its symbol).
const QString kEntryText = QStringLiteral("capture.entry.text");

} // namespace

std::string pixelSizeText(std::int64_t width, std::int64_t height) {
    return numberText::integer(width) + " × " + numberText::integer(height);
}

// ---- CardHistogram ------------------------------------------------------------

CardHistogram::CardHistogram(const ReviewPanelServices& services, double height, QWidget* parent)
    : QWidget(parent), services_(services),
      state_(std::make_shared<PhotoHistogramState>(services.main, services.histogram,
                                                   services.ledger)),
      plot_(new HistogramPlot(this)), task_(services.main, this) {
    // The height stays the same for plot, spinner and symbol, so a finished load does not move the
    // card's layout.
    setFixedHeight(static_cast<int>(std::lround(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    plot_->setObjectName("quality.histogram");
    plot_->hide();
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_);
    // The state announces before it changes: refresh once it has.
    auto adapter = new RepaintAdapter(this, [this] { refresh(); });
    adapter->watch(state_->request);
    adapter->watch(state_->heldHistogram);
    adapter->watch(state_->loading);
}

// A run still in progress shares ownership of the state, which can then outlive this widget;
// release() empties it now rather than when the run ends.
CardHistogram::~CardHistogram() {
    task_.cancel();
    state_->release();
}

void CardHistogram::setInputs(std::optional<AssetReadRequest> request,
                              std::optional<DisplayResourceOwner> owner, HistogramMode mode) {
    owner_ = std::move(owner);
    // Compared before request_ is replaced. A new owner or mode alone starts no load: refresh()
    // passes the mode to the plot, and the owner waits for the next load.
    const bool changed = request != request_ || !loadedOnce_;
    request_ = std::move(request);
    mode_ = mode;
    if (changed && isVisible()) {
        load();
    }
    refresh();
}

void CardHistogram::load() {
    // Needed beside loadedFor_: with no request both optionals are empty and compare equal, though
    // nothing was loaded yet.
    loadedOnce_ = true;
    loadedFor_ = request_;
    // The run keeps the state alive: the view may go while it waits.
    auto run = [](std::shared_ptr<PhotoHistogramState> state,
                  std::optional<AssetReadRequest> request,
                  std::optional<DisplayResourceOwner> owner) -> Task<void> {
        // The arguments are parameters, not captures: a coroutine keeps its parameters in its own
        // frame, while captures would die with the local `run`.
        co_await state->load(std::move(request), std::move(owner));
    };
    task_.restart(request_ ? request_->cacheKey() : std::string(), run(state_, request_, owner_));
}

// Needs a state working on this view's own request, something held and a histogram in it. When the
// request has just changed, the first test fails and the placeholder is painted instead of the
// last photo's plot.
bool CardHistogram::showsPlot() const {
    const auto& held = state_->heldHistogram.value();
    return state_->request.value() == request_ && held && held->value();
}

void CardHistogram::refresh() {
    if (showsPlot()) {
        const auto& histogram = state_->heldHistogram.value()->value();
        plot_->setHistogram(histogram, mode_);
        const QString label = QString::fromStdString(
            "sRGB · " + pixelSizeText(histogram->width(), histogram->height()));
        plot_->setAccessibleName(label);
        plot_->show();
    } else {
        plot_->setHistogram(nullptr, mode_);
        plot_->hide();
    }
    // Repainted only when what it paints changed: the card it sits in casts
    // a shadow, and any repaint inside the card renders the whole card again.
    const Look look{showsPlot(), state_->loading.value()};
    if (painted_ != look) {
        painted_ = look;
        update();
    }
}

void CardHistogram::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Loads when the request changed while hidden or hideEvent released the state. A load that
    // ended with nothing held is tried again at the next show; one still running is left alone.
    if (!task_.isRunning() && (loadedFor_ != request_ || !state_->request.value() || !loadedOnce_ ||
                               !state_->heldHistogram.value())) {
        load();
    }
}

void CardHistogram::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hidden: nothing held, nothing loading (the view task stops itself).
    state_->release();
    loadedOnce_ = false;
}

void CardHistogram::paintEvent(QPaintEvent*) {
    if (showsPlot()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ground = PhotoUIStyle::graphite();
    ground.setAlphaF(0.06F);
    painter.fillRect(rect(), ground);
    const QPointF centre = QRectF(rect()).center();
    if (state_->loading.value()) {
        // A small spinner: three quarters of a ring.
        painter.setPen(QPen(secondaryInk(), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Angles count in sixteenths of a degree, counterclockwise: from twelve o'clock the arc
        // goes 270 degrees clockwise to nine o'clock, which leaves the upper left quarter open.
        painter.drawArc(QRectF(centre.x() - 6, centre.y() - 6, 12, 12), 90 * 16, -270 * 16);
    } else {
        Symbols::paint(painter, "chart.bar.xaxis", QRectF(centre.x() - 9, centre.y() - 9, 18, 18),
                       secondaryInk());
    }
}

// ---- QualityReadout -------------------------------------------------------------

class QualityReadout::Marker final : public QWidget {
public:
    Marker(bool face, QWidget* parent) : QWidget(parent), face_(face) { setFixedSize(10, 10); }
    void setColour(const QColor& colour) {
        if (colour == colour_) {
            return;
        }
        colour_ = colour;
        update();
    }
    const QColor& colour() const noexcept { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        if (face_) {
            painter.drawEllipse(QRectF(0, 0, 10, 10));
        } else {
            painter.drawRoundedRect(QRectF(0, 0, 10, 10), 1, 1);
        }
    }

private:
    const bool face_;
    QColor colour_;
};

// No value, NaN or infinity gives a dash. The percentage is not held to 100: 0.875 becomes 88 and
// 1.2 becomes 120, while the marker's colour stops at 1.
std::string QualityReadout::valueText(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
        return "—";
    }
    // llround rounds halves away from zero; the range keeps it defined.
    const double percent = std::clamp(*value * 100, -1e15, 1e15);
    return numberText::integer(std::llround(percent));
}

// A third of the value is the hue: 0 gives red, 0.5 gives 1/6, yellow, and 1 gives 1/3, green;
// values beyond take the nearer end. Grey goes with the dash of valueText().
QColor QualityReadout::markerColour(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
        return QColor(142, 142, 147);
    }
    const double hue = std::clamp(*value, 0.0, 1.0) / 3;
    return QColor::fromHsvF(static_cast<float>(hue), 0.85F, 0.92F, 1.0F);
}

QualityReadout::QualityReadout(bool face, QWidget* parent)
    : QWidget(parent), face_(face), marker_(new Marker(face, this)), title_(new QLabel(this)),
      value_label_(new QLabel(this)) {
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    row->addWidget(marker_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addWidget(value_label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    QFont font = value_label_->font();
    font.setWeight(QFont::DemiBold);
    font.setStyleHint(QFont::Monospace);
    value_label_->setFont(font);
    setValue(std::nullopt);
}

void QualityReadout::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
}

// Text, colour and accessible description change together here; the title is the accessible name,
// so a screen reader can give both.
void QualityReadout::setValue(std::optional<double> value) {
    value_ = value;
    value_label_->setText(QString::fromStdString(valueText(value)));
    marker_->setColour(markerColour(value));
    setAccessibleDescription(value_label_->text());
}

QString QualityReadout::title() const {
    return title_->text();
}

QString QualityReadout::valueLabel() const {
    return value_label_->text();
}

// ---- CaptureReadout ---------------------------------------------------------------

std::string CaptureReadout::exposureLine(const Photo& photo,
                                         const std::optional<PhotoCaptureInfo>& capture) {
    std::vector<std::string> items;
    if (capture && capture->focal) {
        items.push_back(*capture->focal);
    }
    if (capture && capture->aperture) {
        items.push_back(*capture->aperture);
    }
    // The record's ISO comes before the file's; below 1 it counts as unknown.
    if (photo.iso >= 1) {
        items.push_back("ISO " + numberText::integer(photo.iso));
    } else if (capture && capture->iso) {
        items.push_back("ISO " + numberText::integer(*capture->iso));
    }
    std::string line;
    for (const std::string& item : items) {
        if (!line.empty()) {
            // showLine() splits the line at exactly this text, two spaces on either side of the
            // dot. Change both together: with no match the whole line would count as one item and
            // could not wrap.
            line += "  ·  ";
        }
        line += item;
    }
    return line;
}

// Entries come in the order they are shown, those without a value left out; compact keeps only the
// exposure line.
std::vector<CaptureReadout::Line>
CaptureReadout::lines(const Photo& photo, const std::optional<PhotoCaptureInfo>& capture,
                      bool compact) {
    std::vector<Line> result;
    // The record's facts first; a photo the catalogue could not analyse has
    // none, and then the file's own EXIF stands in.
    if (!compact && !photo.cameraModel.empty()) {
        result.push_back({Entry::camera, photo.cameraModel});
    } else if (!compact && capture && capture->cameraModel) {
        result.push_back({Entry::camera, *capture->cameraModel});
    }
    if (!compact && capture && capture->lens) {
        result.push_back({Entry::lens, *capture->lens});
    }
    if (std::string exposure = exposureLine(photo, capture); !exposure.empty()) {
        result.push_back({Entry::exposure, std::move(exposure)});
    }
    if (!compact && capture && capture->shutter) {
        result.push_back({Entry::shutter, *capture->shutter});
    }
    if (!compact && !photo.captureTime.empty()) {
        result.push_back({Entry::captureTime, photo.captureTime});
    } else if (!compact && capture && capture->captureTime) {
        result.push_back({Entry::captureTime, *capture->captureTime});
    }
    if (!compact && photo.width >= 1) {
        result.push_back({Entry::pixelSize, pixelSizeText(photo.width, photo.height)});
    }
    return result;
}

CaptureReadout::CaptureReadout(const ReviewPanelServices& services, bool compact, QWidget* parent)
    : QWidget(parent), services_(services), compact_(compact), column_(new QVBoxLayout(this)),
      task_(services.main, this) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(5);
    refresh();
}

// Facts count only for the request they were read for: after a change of request the old ones stay
// in capture_ but are withheld until read() has stored the new.
std::optional<PhotoCaptureInfo> CaptureReadout::effectiveCapture() const {
    return loaded_ == request_ ? capture_ : std::nullopt;
}

void CaptureReadout::setPhoto(const Photo& photo, std::optional<AssetReadRequest> request) {
    photo_ = photo;
    const bool changed = request != request_ || !readOnce_;
    request_ = std::move(request);
    if (changed && isVisible()) {
        start();
    }
    refresh();
}

void CaptureReadout::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Unlike the histogram, finished facts survive hiding and are not read again. A read stopped
    // before its end left loaded_ unchanged, so it starts anew.
    if (!task_.isRunning() && (!readOnce_ || loaded_ != request_)) {
        start();
    }
}

// Works on a bare pointer, and the view may be gone when the facts arrive, so the stop token is
// asked before the pointer is used. `capture` and `request` are copies held by the coroutine.
Task<void> CaptureReadout::read(CaptureReadout* view, ReviewPanelServices::Capture capture,
                                std::optional<AssetReadRequest> request) {
    std::optional<PhotoCaptureInfo> facts = co_await capture(request);
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return;
    }
    view->capture_ = std::move(facts);
    // Stored with the facts, before refresh(), because effectiveCapture() compares it. A read that
    // found nothing is recorded too and not repeated for the same request.
    view->loaded_ = std::move(request);
    view->refresh();
}

void CaptureReadout::start() {
    // Set before the read ends, so a setPhoto() with the same request meanwhile does not restart
    // it.
    readOnce_ = true;
    task_.restart(request_ ? request_->cacheKey() : std::string(),
                  read(this, services_.capture, request_));
}

void CaptureReadout::refresh() {
    std::vector<Line> next = lines(photo_, effectiveCapture(), compact_);
    // The count is compared too, because entries are found by index below: column_ holds one
    // widget for each shown line, so no stretch or spacer may be added to it.
    if (next == shown_ && column_->count() == static_cast<int>(shown_.size())) {
        return;
    }
    // The same entries with other texts (the next photo of a step through
    // the photos): the texts change in place, no entry is made again.
    const bool sameEntries =
        column_->count() == static_cast<int>(shown_.size()) &&
        std::equal(next.begin(), next.end(), shown_.begin(), shown_.end(),
                   [](const Line& a, const Line& b) { return a.entry == b.entry; });
    shown_ = std::move(next);
    if (!sameEntries) {
        // takeAt gives the item up, but a layout item does not own its widget, so both are
        // deleted.
        while (QLayoutItem* item = column_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const Line& line : shown_) {
            column_->addWidget(makeEntry(line.entry));
        }
    }
    for (std::size_t index = 0; index < shown_.size(); ++index) {
        showLine(*column_->itemAt(static_cast<int>(index))->widget(), shown_[index]);
    }
}

// Decides the widget class for an entry; showLine() casts back by the same entry without a check,
// so the two must change together. The text is set there, not here.
QWidget* CaptureReadout::makeEntry(Entry entry) {
    if (entry == Entry::camera) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto* icon = new QLabel(row);
        icon->setPixmap(
            Symbols::pixmap("camera", 12, PhotoUIStyle::graphite(), devicePixelRatioF()));
        icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(icon, 0, Qt::AlignTop);
        // A long model wraps between its words; it was cut at the card's
        // edge ("Canon EOS DIGITAL REB").
        auto* label = new QLabel(row);
        label->setObjectName(kEntryText);
        label->setWordWrap(true);
        layout->addWidget(label, 1);
        return row;
    }
    if (entry == Entry::lens) {
        return new LineLimitedLabel(2, this);
    }
    // Every entry wraps rather than being cut at a narrow card's edge.
    auto* label = new QLabel(this);
    label->setWordWrap(true);
    return label;
}

void CaptureReadout::showLine(QWidget& shown, const Line& line) {
    const QString text = QString::fromStdString(line.text);
    switch (line.entry) {
    case Entry::camera:
        // Found by name because the row's icon is a QLabel too.
        shown.findChild<QLabel*>(kEntryText)->setText(text);
        shown.setAccessibleName(text);
        break;
    case Entry::lens:
        static_cast<LineLimitedLabel&>(shown).setWholeText(text);
        break;
    case Entry::exposure: {
        // The exposure line wraps between its items, never inside one
        // ("ISO" / "400").
        QStringList items = text.split(QStringLiteral("  ·  "));
        for (QString& item : items) {
            // With no-break spaces inside the items, the ordinary spaces around the dots are the
            // places left to wrap. The accessible name below keeps the text as it came.
            item.replace(QLatin1Char(' '), QChar(0x00a0));
        }
        auto& label = static_cast<QLabel&>(shown);
        label.setText(items.join(QStringLiteral("  ·  ")));
        label.setAccessibleName(text);
        break;
    }
    default:
        static_cast<QLabel&>(shown).setText(text);
        break;
    }
}

} // namespace zorvik::app
