/*
 * Draws a collapsible histogram section whose expanded flag and mode live in the tab's snapshot
 * rather than in the widgets. Clicks write a changed snapshot; the watched tab, project, state and
 * preference signals lead back to refresh(), which sets the widgets from what it reads then.
 * refresh() also compares the present demand with the one last loaded and starts a run when they
 * differ; the run works on the shared histogram state, whose signals in turn lead to refresh(). A
 * held histogram is drawn only while its request equals the demand, so a late result for an
 * earlier photo stays off the screen.
 */
#include "ZorvikApp/ReviewPanels/HistogramPanel.h"

#include "ZorvikApp/ReviewPanels/HistogramPlot.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik::app {

namespace {

QColor secondaryInk() {
    QColor colour = PhotoUIStyle::graphite();
    colour.setAlphaF(0.6F);
    return colour;
}

// A 72-point row: a symbol (or a spinner) and a caption.
QWidget* statusRow(QWidget* parent, std::string_view symbol, QLabel*& text) {
    auto row = new QWidget(parent);
    row->setFixedHeight(72);
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto icon = new QLabel(row);
    icon->setPixmap(Symbols::pixmap(symbol, 14, secondaryInk(), row->devicePixelRatioF()));
    layout->addWidget(icon);
    // The caller gets the caption through the reference, because its words are set later, in
    // refresh(), in the chosen language.
    text = new QLabel(row);
    QFont font = text->font();
    font.setPixelSize(11);
    text->setFont(font);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, secondaryInk());
    text->setPalette(palette);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

// services is kept by reference and must outlive the panel. statusRow() fills unavailableText_ and
// loadingText_ while the rows declared just before them are initialised; giving these two pointers
// a default value such as nullptr in the header would run afterwards and wipe the labels.
HistogramPanel::HistogramPanel(const ReviewPanelServices& services, std::shared_ptr<TabStore> tab,
                               QWidget* parent)
    : QWidget(parent), services_(services), tab_(std::move(tab)),
      state_(std::make_shared<PhotoHistogramState>(services.main, services.histogram,
                                                   services.ledger)),
      header_(new QToolButton(this)), body_(new QWidget(this)), modes_(new QWidget(body_)),
      group_(new QButtonGroup(this)), luminance_(new QToolButton(modes_)),
      rgb_(new QToolButton(modes_)), plot_(new HistogramPlot(body_)), caption_(new QLabel(body_)),
      unavailable_(statusRow(body_, "chart.bar.xaxis", unavailableText_)),
      loading_(statusRow(body_, "circle", loadingText_)), task_(services.main, this) {
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    header_->setObjectName("histogram.expanded");
    header_->setAutoRaise(true);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setStyleSheet(QStringLiteral("QToolButton { text-align: left; border: none; }"));
    QFont title = header_->font();
    title.setPixelSize(12);
    header_->setFont(title);
    connect(header_, &QToolButton::clicked, this, [this] {
        // The click changes the snapshot alone. The widgets follow when the tab's signal leads to
        // refresh(), so a change of the flag from elsewhere takes the same path.
        TabSnapshot next = tab_->snapshot();
        next.histogramExpanded = !next.histogramExpanded;
        tab_->setSnapshot(std::move(next));
    });
    column->addWidget(header_);

    auto body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    modes_->setObjectName("histogram.mode");
    auto modeRow = new QHBoxLayout(modes_);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    for (QToolButton* button : {luminance_, rgb_}) {
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        modeRow->addWidget(button);
    }
    group_->setExclusive(true);
    // The button ids are the enum values, which lets the click handler cast an id straight back to
    // a mode.
    group_->addButton(luminance_, static_cast<int>(HistogramMode::luminance));
    group_->addButton(rgb_, static_cast<int>(HistogramMode::rgb));
    // Only the user's choice: the sync below blocks the group's signals.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        TabSnapshot next = tab_->snapshot();
        next.histogramMode = static_cast<HistogramMode>(id);
        tab_->setSnapshot(std::move(next));
    });
    body->addWidget(modes_);
    // As high as a status row, so the slot keeps its height when a status row gives way to the
    // plot.
    plot_->setFixedHeight(72);
    body->addWidget(plot_);
    caption_->setObjectName("histogram.source");
    QFont small = caption_->font();
    small.setPixelSize(10);
    caption_->setFont(small);
    QPalette palette = caption_->palette();
    palette.setColor(QPalette::WindowText, secondaryInk());
    caption_->setPalette(palette);
    body->addWidget(caption_);
    unavailable_->setObjectName("histogram.unavailable");
    body->addWidget(unavailable_);
    loading_->setObjectName("histogram.loading");
    body->addWidget(loading_);
    column->addWidget(body_);

    auto adapter = new RepaintAdapter(this, [this] { refresh(); });
    // These are the sources that demand(), value(), content() and the texts read. A new input to
    // one of them needs its own watch, or the panel keeps showing the old answer.
    adapter->watch(tab_->willChange);
    adapter->watch(tab_->project().willChange);
    adapter->watch(state_->request);
    adapter->watch(state_->heldHistogram);
    adapter->watch(state_->loading);
    adapter->watch(state_->error);
    adapter->watch(services_.preferences.changed);
    // Sets the first texts and visibilities. The panel is not visible during construction, so this
    // starts no run.
    refresh();
}

HistogramPanel::~HistogramPanel() {
    // A run holds its own reference to the state, so dropping the panel's pointer would not end
    // the work; it is cancelled and released explicitly.
    task_.cancel();
    state_->release();
}

// Worked out anew on each call and never stored, so it can be compared with the state's request
// and with loaded_ to notice a change. An empty result means that no histogram is wanted now.
std::optional<AssetReadRequest> HistogramPanel::demand() const {
    if (!tab_->snapshot().histogramExpanded) {
        return std::nullopt;
    }
    const auto phase = tab_->lifecycle().phase();
    if (phase != TabSuspensionState::Phase::active &&
        phase != TabSuspensionState::Phase::restoring) {
        return std::nullopt;
    }
    const auto current = tab_->current();
    if (!current || !tab_->project().canRead(*current)) {
        return std::nullopt;
    }
    return current->readRequest;
}

// After a switch from photo A to photo B the state may still hold A's histogram under A's request.
// The demand is then B, the two differ, and nothing is returned until the state has moved on to B.
std::shared_ptr<const PreviewHistogram> HistogramPanel::value() const {
    const auto& held = state_->heldHistogram.value();
    if (state_->request.value() != demand() || !held) {
        return nullptr;
    }
    return held->value();
}

// A demand the state has not taken up yet counts as loading even if the state is idle. Unavailable
// is left for no demand at all, or for a run on the wanted request that ended without a histogram
// to draw.
HistogramPanel::Content HistogramPanel::content() const {
    if (value()) {
        return Content::plot;
    }
    const auto wanted = demand();
    if (!wanted || (state_->request.value() == wanted && !state_->loading.value())) {
        return Content::unavailable;
    }
    return Content::loading;
}

void HistogramPanel::load() {
    const auto wanted = demand();
    // Noted before the run starts, so that a refresh() set off by the run finds the demand
    // unchanged and does not start another.
    loaded_ = wanted;
    std::optional<DisplayResourceOwner> owner =
        DisplayResourceOwner{tab_->project().definition->id, tab_->id()};
    // The run keeps the state alive: the panel may go while it waits.
    auto run = [](std::shared_ptr<PhotoHistogramState> state,
                  std::optional<AssetReadRequest> request,
                  std::optional<DisplayResourceOwner> owner) -> Task<void> {
        // The lambda captures nothing and takes its arguments by value: a coroutine copies its
        // parameters into its own frame, while captures would be gone once load() returns.
        co_await state->load(std::move(request), std::move(owner));
    };
    // An absent demand also starts a run, with an empty key and an empty request, so the state
    // hears that nothing is wanted.
    task_.restart(wanted ? wanted->cacheKey() : std::string(), run(state_, wanted, owner));
}

void HistogramPanel::refresh() {
    const auto text = [this](std::string_view chinese, std::string_view english) {
        return ShellText::pick(services_.preferences, chinese, english);
    };
    const TabSnapshot snapshot = tab_->snapshot();
    const bool expanded = snapshot.histogramExpanded;
    header_->setText(text("预览直方图", "Preview histogram"));
    header_->setIcon(
        Symbols::icon(expanded ? "chevron.down" : "chevron.right", PhotoUIStyle::graphite()));
    header_->setIconSize(QSize(10, 10));
    header_->setAccessibleName(header_->text());
    header_->setAccessibleDescription(expanded ? text("已展开", "Expanded")
                                               : text("已折叠", "Collapsed"));
    modes_->setAccessibleName(text("直方图模式", "Histogram mode"));
    luminance_->setText(text("亮度", "Luminance"));
    rgb_->setText(QStringLiteral("RGB"));
    {
        const QSignalBlocker blocker(group_);
        (snapshot.histogramMode == HistogramMode::luminance ? luminance_ : rgb_)->setChecked(true);
    }
    body_->setVisible(expanded);

    // A changed demand (collapsing, the background, another photo or file
    // version) starts a new run; none clears what is held.
    if (isVisible() && loaded_ != std::optional<std::optional<AssetReadRequest>>(demand())) {
        load();
    }

    // Read after load(), which may already have changed the state. While collapsed the demand is
    // empty and this is unavailable, but body_ is hidden then.
    const Content shown = content();
    const auto histogram = value();
    plot_->setVisible(shown == Content::plot);
    caption_->setVisible(shown == Content::plot);
    unavailable_->setVisible(shown == Content::unavailable);
    loading_->setVisible(shown == Content::loading);
    // Without a current histogram this passes null, so the plot lets go of the previous one.
    plot_->setHistogram(histogram, snapshot.histogramMode);
    plot_->setAccessibleName(header_->text());
    if (histogram) {
        const std::string size = pixelSizeText(histogram->width(), histogram->height());
        plot_->setAccessibleDescription(QString::fromStdString(size));
        caption_->setText(text("预览", "Preview") + QString::fromStdString(" · sRGB · " + size));
    }
    unavailableText_->setText(text("预览统计不可用", "Preview statistics unavailable"));
    // Without an error the tooltip is empty, and Qt shows none.
    unavailable_->setToolTip(QString::fromStdString(state_->error.value().value_or("")));
    loadingText_->setText(text("正在计算", "Computing"));
}

void HistogramPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The empty outer optional differs even from a stored "no request", so the refresh below
    // always sees a changed demand and starts a run.
    loaded_.reset();
    refresh();
}

void HistogramPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    state_->release();
    // Forgotten together with the released histogram, so the next showing asks for it again.
    loaded_.reset();
}

} // namespace zorvik::app
