/*
 * Shows the tab's current photo as one scrolling column. refresh() fills the widgets from the tab
 * and project stores; it runs once at construction and again through the repaint adapter when the
 * tab, the project or the preferences announce a change. Clicks travel the other way, into the
 * tab. The scroll offset has its own path: the first show starts restore(), the bar's signals run
 * measure(), and restoring_ keeps measure() from saving until the saved offset is reached or
 * userTookHold() ends the wait.
 */
#include "ZorvikApp/ReviewPanels/PhotoInspector.h"

#include "ZorvikApp/ReviewPanels/HistogramPanel.h"
#include "ZorvikApp/ReviewPanels/PhotoFileInfoView.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/Sources/SourcePaths.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace zorvik::app {

namespace {

QColor secondaryInk() {
    QColor colour = PhotoUIStyle::graphite();
    colour.setAlphaF(0.6F);
    return colour;
}

QFrame* divider(QWidget* parent) {
    auto line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(36, 36, 38, 46);"));
    return line;
}

// Gives the row as its result and the label through `text`, as the constructor needs both from one
// call. conflictText_ is declared after conflict_, so it must stay without a default initializer:
// one would run later and wipe the pointer.
QWidget* symbolRow(QWidget* parent, std::string_view symbol, const QColor& colour, QLabel*& text) {
    auto row = new QWidget(parent);
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto icon = new QLabel(row);
    icon->setPixmap(Symbols::pixmap(symbol, 12, colour, row->devicePixelRatioF()));
    layout->addWidget(icon);
    text = new QLabel(row);
    text->setWordWrap(true);
    QFont font = text->font();
    font.setPixelSize(11);
    text->setFont(font);
    layout->addWidget(text, 1);
    return row;
}

// Zero for a negative, infinite or NaN value, so no offset below 0 reaches the snapshot.
double sane(double value) {
    return std::isfinite(value) && value > 0 ? value : 0;
}

} // namespace

std::string PhotoInspector::exposure(std::string_view verdict, bool english) {
    if (verdict == "good") {
        return english ? "Normal" : "正常";
    }
    if (verdict == "suspect") {
        return english ? "Review" : "待复核";
    }
    if (verdict == "bad") {
        return english ? "Possible issue" : "可能异常";
    }
    return english ? "Pending analysis" : "待分析";
}

std::string PhotoInspector::captureLine(std::string_view cameraModel, std::int64_t iso) {
    std::string line(cameraModel);
    if (iso >= 1) {
        // Room for any 64-bit number, at most 19 digits here, so to_chars cannot run out of space.
        // It writes no terminator; the string ends at the pointer it returns.
        char digits[24];
        line += (line.empty() ? "ISO " : " · ISO ") +
                std::string(digits, std::to_chars(digits, digits + sizeof digits, iso).ptr);
    }
    return line;
}

PhotoInspector::PhotoInspector(const ReviewPanelServices& services, std::shared_ptr<TabStore> tab,
                               QWidget* parent)
    : QWidget(parent), services_(services), tab_(std::move(tab)), scroll_(new QScrollArea(this)),
      column_(new QWidget), placeholder_(new QLabel(column_)),
      fileName_(new WholeText(QString(), 13, column_)), capture_(new QLabel(column_)),
      firstDivider_(divider(column_)), histogram_(new HistogramPanel(services, tab_, column_)),
      secondDivider_(divider(column_)), clarityOverlay_(new QCheckBox(column_)),
      faceBoxes_(new QCheckBox(column_)),
      fileInfo_(new PhotoFileInfoView(
          services.preferences, [this](const MemberID& id) { tab_->chooseMember(id); },
          [this](bool expanded) {
              // The snapshot is copied, one field changed and the copy set back, which leaves the
              // other fields as they were.
              TabSnapshot next = tab_->snapshot();
              next.fileInfoExpanded = expanded;
              tab_->setSnapshot(std::move(next));
          },
          column_)),
      exposureRow_(symbolRow(column_, "sun.max", PhotoUIStyle::graphite(), exposure_)),
      conflict_(symbolRow(column_, "exclamationmark.triangle", QColor(255, 149, 0), conflictText_)),
      task_(services.main, this) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PhotoUIStyle::paper());
    setPalette(palette);

    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_->setObjectName("analysis.inspector-scroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll_);

    auto column = new QVBoxLayout(column_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    QPalette secondary = placeholder_->palette();
    secondary.setColor(QPalette::WindowText, secondaryInk());
    placeholder_->setPalette(secondary);
    column->addWidget(placeholder_);
    // A long name wraps anywhere, a long camera model between its words: they
    // widened the content past the popover's edge.
    fileName_->setObjectName("photo.filename");
    QFont name = fileName_->font();
    name.setWeight(QFont::Medium);
    fileName_->setFont(name);
    column->addWidget(fileName_);
    QFont small = capture_->font();
    small.setPixelSize(11);
    capture_->setFont(small);
    capture_->setPalette(secondary);
    capture_->setWordWrap(true);
    column->addWidget(capture_);
    column->addWidget(firstDivider_);
    column->addWidget(histogram_);
    column->addWidget(secondDivider_);
    clarityOverlay_->setObjectName("analysis.overlay");
    faceBoxes_->setObjectName("face.overlay");
    column->addWidget(clarityOverlay_);
    column->addWidget(faceBoxes_);
    // `clicked` comes only from the user: syncing from the tab sends nothing.
    connect(clarityOverlay_, &QCheckBox::clicked, this,
            [this](bool on) { tab_->setAnalysisOverlay(on); });
    connect(faceBoxes_, &QCheckBox::clicked, this, [this](bool on) { tab_->setFaceOverlay(on); });
    column->addWidget(fileInfo_);
    column->addWidget(exposureRow_);
    QPalette orange = conflictText_->palette();
    orange.setColor(QPalette::WindowText, QColor(255, 149, 0));
    conflictText_->setPalette(orange);
    column->addWidget(conflict_);
    column->addStretch(1);
    // The column had no parent until now; the scroll area takes ownership of it. Qt wants the
    // column's layout in place before this call.
    scroll_->setWidget(column_);

    // The range matters as well as the value, because whether a restore has arrived depends on the
    // maximum. Dragging the slider causes no wheel or key event, so it ends the restore by its own
    // signal.
    QScrollBar* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { measure(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { measure(); });
    connect(bar, &QScrollBar::sliderPressed, this, [this] { userTookHold(); });
    scroll_->viewport()->installEventFilter(this);
    scroll_->installEventFilter(this);
    bar->installEventFilter(this);

    auto adapter = new RepaintAdapter(this, [this] { refresh(); });
    adapter->watch(tab_->willChange);
    adapter->watch(tab_->project().willChange);
    adapter->watch(services_.preferences.changed);
    refresh();
}

// The restore run holds a bare pointer to this widget; stopping it here lets its checks end it
// before it touches the pointer.
PhotoInspector::~PhotoInspector() {
    task_.cancel();
}

// Asks isHidden, not isVisible, so an item counts even while the popover is not on screen. The
// list has to follow the order in which the constructor fills the column.
std::vector<QWidget*> PhotoInspector::shownItems() const {
    std::vector<QWidget*> shown;
    for (QWidget* item :
         {static_cast<QWidget*>(placeholder_), static_cast<QWidget*>(fileName_),
          static_cast<QWidget*>(capture_), firstDivider_, static_cast<QWidget*>(histogram_),
          secondDivider_, static_cast<QWidget*>(clarityOverlay_), static_cast<QWidget*>(faceBoxes_),
          static_cast<QWidget*>(fileInfo_), exposureRow_, conflict_}) {
        if (!item->isHidden()) {
            shown.push_back(item);
        }
    }
    return shown;
}

void PhotoInspector::refresh() {
    const bool english = ShellText::english(services_.preferences);
    const auto text = [english](std::string_view chinese, std::string_view englishText) {
        return QString::fromUtf8(english ? englishText : chinese);
    };
    // Marks which generation these contents belong to; measure() refuses to save for any other.
    builtGeneration_ = tab_->lifecycle().generation();
    const std::optional<Photo> photo = tab_->current();
    placeholder_->setVisible(!photo);
    placeholder_->setText(text("选择一张照片", "Choose a photo"));
    for (QWidget* item : {static_cast<QWidget*>(fileName_), static_cast<QWidget*>(capture_),
                          firstDivider_, static_cast<QWidget*>(histogram_), secondDivider_,
                          static_cast<QWidget*>(fileInfo_), exposureRow_}) {
        item->setVisible(photo.has_value());
    }
    const bool detail = photo && tab_->snapshot().mode == BrowserMode::detail;
    clarityOverlay_->setVisible(detail);
    faceBoxes_->setVisible(detail);
    clarityOverlay_->setText(text("清晰度遮罩", "Clarity overlay"));
    faceBoxes_->setText(text("人脸检测框", "Face boxes"));
    clarityOverlay_->setChecked(tab_->analysisOverlay());
    faceBoxes_->setChecked(tab_->faceOverlay());
    conflict_->setVisible(photo && photo->decisionConflict);
    conflictText_->setText(
        text("旧决定存在冲突，请重新选择", "Conflicting legacy decisions; choose again"));
    conflict_->setAccessibleName(conflictText_->text());
    // The photo's widgets were hidden above, so the texts they still hold from the last photo are
    // not seen.
    if (!photo) {
        return;
    }
    const std::string file(SourcePaths::lastComponent(photo->path));
    fileName_->setText(QString::fromStdString(file));
    capture_->setText(QString::fromStdString(captureLine(photo->cameraModel, photo->iso)));

    const ProjectStore& project = tab_->project();
    const std::optional<PhotoAssetMember> member = project.member(*photo);
    const std::optional<PhotoAssetGroup> group = project.assetGroup(*photo);
    // The source path ends in the member's relative path when there is a member, else in the
    // photo's bare file name. Without a group the count is 0.
    PhotoFileInfoView::Inputs inputs{
        *photo,
        SourcePaths::join(project.definition->source.lastKnownPath,
                          member ? member->originalRelativePath : file),
        group ? static_cast<std::int64_t>(group->members.size()) : 0,
        member,
        tab_->currentMembers(),
    };
    fileInfo_->setInputs(std::move(inputs), tab_->snapshot().showsFileInfo());
    exposure_->setText(text("曝光", "Exposure") + QStringLiteral(" · ") +
                       QString::fromStdString(exposure(photo->exposure, english)));
    exposureRow_->setAccessibleName(exposure_->text());
}

void PhotoInspector::measure() {
    const QScrollBar* bar = scroll_->verticalScrollBar();
    const Metrics next{sane(bar->value()), sane(bar->maximum())};
    // metrics_ is empty at first, so the first call goes on. It is stored before the checks below,
    // so repeated numbers are dropped even if nothing was saved for them.
    if (metrics_ == next) {
        return;
    }
    metrics_ = next;
    // A tab in the background, or content of an older suspension, writes
    // nothing, not even the measured offset.
    const auto phase = tab_->lifecycle().phase();
    if ((phase != TabSuspensionState::Phase::active &&
         phase != TabSuspensionState::Phase::restoring) ||
        tab_->lifecycle().generation() != builtGeneration_) {
        return;
    }
    measured_ = next.offset;
    // Arrival is judged against the reachable target: with 300 saved and a maximum of 200, offset
    // 200 has arrived. The tolerance covers the rounding to whole steps: a saved 120.4 is set as
    // 120.
    if (restoreTarget_ && std::abs(next.offset - std::min(next.maximum, *restoreTarget_)) < 1) {
        restoring_ = false;
        restoreTarget_.reset();
    }
    // While a restore is pending, the offsets of a fresh layout must not overwrite the saved one.
    // On arrival the flag has just been cleared, so the reached offset is saved in the same call.
    if (!restoring_) {
        saveOffset(next.offset);
    }
}

void PhotoInspector::saveOffset(double offset) {
    TabSnapshot next = tab_->snapshot();
    next.inspectorOffsetPoints = offset;
    tab_->setSnapshot(std::move(next));
}

// Runs before the wheel turn or key reaches its receiver, or as the slider is pressed, so
// measure() can already save the movement that follows.
void PhotoInspector::userTookHold() {
    restoring_ = false;
    restoreTarget_.reset();
}

// Works on a bare pointer, so the stop token is asked at the start and after the yield, each time
// before the inspector is touched.
Task<void> PhotoInspector::restore(PhotoInspector* inspector) {
    // A run starts on a later turn of the main executor: the inspector may have
    // gone with its detail screen in between, its run stopped.
    if ((co_await this_task::stopToken()).stop_requested()) {
        co_return;
    }
    inspector->restoring_ = true;
    co_await this_task::yield();
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return;
    }
    const double saved = inspector->tab_->snapshot().inspectorOffsetPoints;
    // Within one step of the saved offset there is nothing to wait for: 0 saved and 0 measured
    // clears both flag and target, and saving is open at once.
    inspector->restoring_ = std::abs(inspector->measured_ - saved) >= 1;
    inspector->restoreTarget_ = inspector->restoring_ ? std::optional<double>(saved) : std::nullopt;
    // setValue clamps to the present range and, when the value changes, runs measure() before it
    // returns; flag and target must be set by then.
    inspector->scroll_->verticalScrollBar()->setValue(static_cast<int>(std::lround(saved)));
}

void PhotoInspector::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show restores; hiding and showing the same instance again leaves its offset
    // alone.
    if (!restoreStarted_) {
        restoreStarted_ = true;
        task_.restart("restore", restore(this));
    }
}

// Only watches: the base class returns false, so the event still reaches its receiver. Any key
// press counts, whether or not it scrolls.
bool PhotoInspector::eventFilter(QObject* watched, QEvent* event) {
    // The user takes hold: a wheel turn or a key that scrolls.
    if (event->type() == QEvent::Wheel || event->type() == QEvent::KeyPress) {
        userTookHold();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zorvik::app
