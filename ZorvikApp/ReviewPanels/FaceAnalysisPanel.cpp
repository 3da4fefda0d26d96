/*
 * Shows header lines and a column of clickable rows for the face regions of one analysis, making
 * row widgets only as painting reaches them. setInputs stores the inputs; a changed analysis goes
 * through rebuild, which rewrites the header, puts the rows aside for reuse and clears the
 * measured row positions. Painting the rows' host then calls ensureRows, which places rows by the
 * same rowTops that give the layout the host's height. One preview bitmap, loaded by a cancellable
 * task while the panel is visible, serves the rows' thumbnails and counts only while its request
 * equals the current one. Hiding the panel or losing the regions drops it.
 */
#include "ZorvikApp/ReviewPanels/FaceAnalysisPanel.h"

#include "ZorvikApp/Images/DisplayResourceDescriptors.h"
#include "ZorvikApp/ReviewPanels/FaceRegionThumbnail.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zorvik::app {

namespace {

// A row: the thumbnail beside a column of five lines, padded all round.
constexpr int rowPadding = 10;
constexpr int rowGap = 10;
// rowTops adds this after each row, the last included, so heightForWidth and rowRect both take it
// off again.
constexpr int rowSpacing = 10;
constexpr int lineSpacing = 5;
// Must agree with the five texts rowTexts returns: the loops over lines index that array.
constexpr int lineCount = 5;
constexpr int symbolSide = 13;
// Has to equal the spacing symbolLine sets, because rowTops subtracts it to find the width the
// text wraps in.
constexpr int symbolGap = 5;
// The line that carries the clarity symbol before its text.
constexpr int symbolLineIndex = 2;
// The narrowest width a hint is measured at: a host not laid out yet is
// narrower than any embedder makes it, and would wrap every word.
constexpr int hintWidth = 222;

// The title at subheadline size and bold, the evidence at caption2, the
// rest at caption size.
QFont lineFont(QFont font, int line) {
    // rowTops measures with these fonts and makeRow sets them on the labels; a size changed in
    // only one of the two would cut text or leave gaps.
    font.setPixelSize(line == 0 ? 13 : (line == 4 ? 10 : 11));
    font.setBold(line == 0);
    return font;
}

// The height a word-wrapped plain-text QLabel asks for at `width`: the same
// measure QLabel takes, so a row made at this height shows every line whole.
int wrappedHeight(const QFont& font, const QString& text, int width) {
    // The 2000 is only room to lay text out in; the height returned is that of the wrapped lines.
    // A width of zero or less, as in a very narrow host, is measured as 1.
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, std::max(width, 1), 2000), Qt::AlignLeft | Qt::TextWordWrap, text)
        .height();
}

// " · %.2f" through to_chars, whatever the process locale.
std::string twoDecimals(double value) {
    char digits[64];
    // to_chars writes no terminating zero, so the string is built up to the end pointer it
    // returns. 0.5 becomes " · 0.50".
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2).ptr;
    return " · " + std::string(digits, end);
}

// The Chinese text comes before the English one; swapped arguments would still compile.
std::string pick(bool english, std::string_view chinese, std::string_view english_text) {
    return std::string(english ? english_text : chinese);
}

const QColor& green() {
    static const QColor colour(52, 199, 89);
    return colour;
}

const QColor& orange() {
    static const QColor colour(255, 149, 0);
    return colour;
}

// A label with a small symbol before its text.
QWidget* symbolLine(QWidget* parent, QLabel*& text) {
    // The caller gets the label through `text` and the whole line as the result. Later code
    // reaches the line again as the label's parentWidget(), so the label has to stay a direct
    // child of it.
    auto line = new QWidget(parent);
    auto row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto icon = new QLabel(line);
    // setSymbol finds the icon by this name.
    icon->setObjectName("symbol");
    icon->setFixedSize(symbolSide, symbolSide);
    // Keeps the icon beside the first line when the text wraps.
    row->addWidget(icon, 0, Qt::AlignTop);
    text = new QLabel(line);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return line;
}

void setSymbol(QLabel* text, std::string_view name, const QColor& colour) {
    // Takes the text label, not the line: the icon is looked up among the children of the label's
    // parent, so this works only for labels made by symbolLine.
    auto icon = text->parentWidget()->findChild<QLabel*>("symbol");
    icon->setPixmap(Symbols::pixmap(name, symbolSide, colour, text->devicePixelRatioF()));
}

} // namespace

// The rows' area: as tall as every row would be at its width, each row as
// tall as its wrapped lines; rows are made when the part of it on screen
// (what gets painted) reaches them.
class FaceAnalysisPanel::RowsHost final : public QWidget {
public:
    RowsHost(FaceAnalysisPanel* panel) : QWidget(panel), panel_(panel) {
        // Its height follows from its width alone: layouts ask
        // heightForWidth, and the hint below only stands in where one cannot.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const std::vector<int>& tops = panel_->rowTops(width);
        // The last entry is where a further row would start, one spacing below the last row. Tops
        // of {0, 120, 240} give a height of 230; without regions there is the single entry 0, and
        // the height is 0.
        return tops.size() < 2 ? 0 : tops.back() - rowSpacing;
    }
    QSize sizeHint() const override { return {0, heightForWidth(std::max(width(), hintWidth))}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    // Draws nothing itself: the exposed rectangle tells the panel which rows are needed, and the
    // rows are child widgets that paint themselves.
    void paintEvent(QPaintEvent* event) override { panel_->ensureRows(event->rect()); }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // A new width wraps the lines differently, so rows already made need new tops and heights.
        panel_->placeRows();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // The embedder's font arrives after the panel is made: lines measured
        // in the old one would be too short.
        if (event->type() == QEvent::FontChange) {
            // An empty list fails the size check in rowTops, which forces a new measure although
            // the width is the same. It has to come before updateGeometry and placeRows, which
            // lead back to rowTops.
            panel_->tops_.clear();
            updateGeometry();
            panel_->placeRows();
        }
    }

private:
    FaceAnalysisPanel* panel_;
};

std::string FaceAnalysisPanel::clarityLabel(const FaceAnalysisRegion& region, bool english) {
    // Tested first because the value is read below without a further check.
    if (!region.meanClarity) {
        return pick(english, "清晰度未知", "Clarity unknown");
    }
    // The verdict compares the unrounded value: 0.62 gives "Model: clear · 0.62" and 0.4 gives
    // "Model: soft, review · 0.40".
    const std::string verdict =
        *region.meanClarity >= 0.5
            ? pick(english, "模型判断：清晰", "Model: clear")
            : pick(english, "模型判断：偏虚，建议复核", "Model: soft, review");
    return verdict + twoDecimals(*region.meanClarity);
}

bool FaceAnalysisPanel::looksClear(const FaceAnalysisRegion& region) {
    // Keep the limit equal to the one in clarityLabel: fillRow colours that label's text by this
    // result.
    return region.meanClarity && *region.meanClarity >= 0.5;
}

std::string FaceAnalysisPanel::confidenceText(const FaceAnalysisRegion& region, bool english) {
    return pick(english, "检测置信度", "Detection confidence") +
           twoDecimals(region.meanProbability);
}

std::string FaceAnalysisPanel::evidenceText(const FaceAnalysisRegion& region, bool english) {
    // From 0.99 up counts as all local detail and exactly 0 as overview alone; anything between,
    // such as 0.5, names both.
    if (region.nativeDetailFraction >= 0.99) {
        return pick(english, "清晰度依据：局部精扫", "Clarity evidence: local detail");
    }
    if (region.nativeDetailFraction == 0) {
        return pick(english, "清晰度依据：全图概览", "Clarity evidence: overview");
    }
    return pick(english, "清晰度依据：局部精扫与全图概览",
                "Clarity evidence: local detail and overview");
}

std::string FaceAnalysisPanel::countText(std::size_t count, bool english) {
    // Room for any 64-bit count, which has at most 20 digits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
    const std::string number(digits, end);
    return english ? number + " face candidates" : "识别到 " + number + " 个人脸候选";
}

// Only a reference to the services is kept, so they must outlive the panel. The header labels and
// the host are all made before the closing rebuild(), which uses each of them.
FaceAnalysisPanel::FaceAnalysisPanel(const ReviewPanelServices& services, SelectFace selectFace,
                                     QWidget* parent)
    : QWidget(parent), services_(services), selectFace_(std::move(selectFace)),
      title_(new QLabel(this)), host_(nullptr), task_(services.main, this) {
    setObjectName("face.panel");
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QFont headline = title_->font();
    headline.setPixelSize(14);
    headline.setBold(true);
    title_->setFont(headline);
    title_->setWordWrap(true);
    column->addWidget(title_);
    auto sourceLine = symbolLine(this, source_);
    sourceLine->setObjectName("face.focus-source");
    column->addWidget(sourceLine);
    count_ = new QLabel(this);
    count_->setObjectName("face.region-count");
    count_->setWordWrap(true);
    column->addWidget(count_);
    auto membershipLine = symbolLine(this, membership_);
    membershipLine->setObjectName("face.focus-membership");
    column->addWidget(membershipLine);
    host_ = new RowsHost(this);
    column->addWidget(host_);
    // A preference change may switch the language. Other texts wrap to other heights, so the rows
    // are measured and filled again, not just relabelled.
    auto adapter = new RepaintAdapter(this, [this] { rebuild(); });
    adapter->watch(services_.preferences.changed);
    // With no analysis yet, this hides every part until setInputs brings regions.
    rebuild();
}

FaceAnalysisPanel::~FaceAnalysisPanel() {
    // loadPreview holds a bare pointer to the panel and tests for a stop before using it, so the
    // stop has to be asked for here.
    task_.cancel();
}

bool FaceAnalysisPanel::english() const {
    return ShellText::english(services_.preferences);
}

std::size_t FaceAnalysisPanel::regionCount() const {
    // No analysis counts as no regions, which lets callers skip the null check.
    return analysis_ ? analysis_->metadata.regions.size() : 0;
}

bool FaceAnalysisPanel::showsContent() const {
    return regionCount() > 0;
}

std::shared_ptr<const ThumbnailBitmap> FaceAnalysisPanel::heldPreview() const {
    // After setInputs brings another request, the old bitmap is still held until the new load
    // starts, and this test keeps it from being shown with the wrong photo. A load that found no
    // bitmap leaves the requests equal but preview_ null.
    if (previewRequest_ != request_ || !preview_) {
        return nullptr;
    }
    return preview_->value();
}

void FaceAnalysisPanel::setInputs(std::shared_ptr<const FocusAnalysis> analysis,
                                  std::optional<AssetReadRequest> request,
                                  std::optional<DisplayResourceOwner> owner) {
    // The three comparisons have to come before the members are overwritten below.
    const bool requestChanged = request != request_;
    const bool hadContent = showsContent();
    // Compares pointers, not contents: another analysis object with equal regions still rebuilds
    // the rows.
    const bool analysisChanged = analysis != analysis_;
    analysis_ = std::move(analysis);
    request_ = std::move(request);
    owner_ = std::move(owner);
    if (analysisChanged) {
        // Needed before the thumbnails are updated, since it empties rows_; a changed request
        // alone leaves rows and heights as they are.
        rebuild();
    }
    if (!showsContent()) {
        // The shown content goes: its load stops and its preview is let go.
        dropPreview();
    } else if ((requestChanged || !hadContent || !loadStarted_) && isVisible()) {
        // Reached only while visible. For a hidden panel nothing is loaded here; showEvent starts
        // the load with whatever inputs are then current. A changed owner alone does not load
        // again.
        startLoading();
    }
    // With a new request heldPreview() is null at once, so the rows turn to placeholders without
    // waiting for the load to begin.
    updateThumbnails();
}

Task<void> FaceAnalysisPanel::loadPreview(FaceAnalysisPanel* panel,
                                          ReviewPanelServices::Preview preview,
                                          std::shared_ptr<DisplayResourceLedger> ledger,
                                          std::optional<AssetReadRequest> request,
                                          std::optional<DisplayResourceOwner> owner) {
    // A run starts on a later turn of the main executor: the panel may have
    // gone with its detail screen in between, its run stopped.
    if ((co_await this_task::stopToken()).stop_requested()) {
        // Returns before the first use of `panel`, which may no longer exist.
        co_return;
    }
    // The former preview is let go before the new one is read, so the two are not both held by the
    // panel during the load.
    panel->preview_.reset();
    panel->previewRequest_.reset();
    panel->updateThumbnails();
    if (!request) {
        co_return;
    }
    std::shared_ptr<const ThumbnailBitmap> bitmap = co_await preview(*request);
    // Asked again after the wait: the panel may have gone, been hidden or been given another
    // request meanwhile, and a stopped run must not write to it.
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return;
    }
    if (bitmap) {
        // Taken while `bitmap` is still filled; the next statement moves it away.
        const auto descriptors = displayResources::of(*bitmap);
        panel->preview_ = Preview::make(std::move(bitmap), owner, DisplayResourceRole::inspector,
                                        descriptors, std::move(ledger));
    }
    // Set even when no bitmap came, which records that this request has been answered. It comes
    // before updateThumbnails, because heldPreview() yields the new bitmap only once the two
    // requests agree.
    panel->previewRequest_ = std::move(request);
    panel->updateThumbnails();
}

void FaceAnalysisPanel::startLoading() {
    // Stays true after the load ends, with or without a bitmap, so that the same inputs are not
    // loaded again; dropPreview resets it.
    loadStarted_ = true;
    task_.restart(request_ ? request_->cacheKey() : std::string(),
                  loadPreview(this, services_.preview, services_.ledger, request_, owner_));
}

void FaceAnalysisPanel::dropPreview() {
    // Stopped first, so that a run still waiting cannot put a preview back. The thumbnails are not
    // touched here: both callers follow with updateThumbnails.
    task_.cancel();
    loadStarted_ = false;
    preview_.reset();
    previewRequest_.reset();
}

void FaceAnalysisPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // hideEvent has reset loadStarted_, so a panel shown again loads its preview afresh.
    if (showsContent() && !loadStarted_) {
        startLoading();
    }
}

void FaceAnalysisPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    dropPreview();
    // Each thumbnail shares ownership of the bitmap, so the rows have to give it up as well.
    updateThumbnails();
}

void FaceAnalysisPanel::relabel() {
    const bool en = english();
    title_->setText(QString::fromStdString(pick(en, "人脸与焦点", "Faces and focus")));
    title_->setToolTip(QString::fromStdString(
        pick(en, "检测框与清晰度仅供复核；相机记录焦点不等于实际合焦。",
             "Boxes and clarity are review hints; a recorded focus point does not prove sharp "
             "focus.")));
    // The title needs only the language; everything below reads the analysis.
    if (!analysis_) {
        return;
    }
    const auto& metadata = analysis_->metadata;
    source_->setText(QString::fromStdString(
        metadata.cameraRecorded
            ? pick(en, "焦点来源：RAW 相机记录", "Focus source: RAW camera record")
            : pick(en, "焦点来源：模型推断", "Focus source: model")));
    // The line that holds symbol and text carries the name, not the label inside it.
    source_->parentWidget()->setAccessibleName(source_->text());
    setSymbol(source_, "viewfinder", PhotoUIStyle::graphite());
    count_->setText(QString::fromStdString(countText(metadata.regions.size(), en)));
    count_->setAccessibleName(count_->text());
    membership_->setText(QString::fromStdString(
        metadata.focusOnFace ? pick(en, "焦点落在人脸框内", "Focus falls inside a face box")
                             : pick(en, "焦点未落在人脸框内", "Focus is outside face boxes")));
    membership_->parentWidget()->setAccessibleName(membership_->text());
    setSymbol(membership_, metadata.focusOnFace ? "checkmark.circle" : "minus.circle",
              metadata.focusOnFace ? green() : orange());
}

void FaceAnalysisPanel::rebuild() {
    // Comes first because the language or the analysis may have changed; it copes with a missing
    // analysis.
    relabel();
    // The rows are kept for the next analysis (the next photo of a step
    // through the photos) and filled again as they come into view, the
    // first row first.
    for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) {
        (*row)->hide();
        // Going backwards puts the first row at the end, where makeRow takes from: rows A, B, C
        // are stored as C, B, A, and A is handed out first.
        spareRows_.push_back(*row);
    }
    rows_.clear();
    const bool content = showsContent();
    for (QWidget* part : std::initializer_list<QWidget*>{title_, source_->parentWidget(), count_,
                                                         membership_->parentWidget(), host_}) {
        // For the two symbol lines the parent is switched, so that icon and text go together.
        part->setVisible(content);
    }
    // Needed even when the count stays the same: rowTops would otherwise accept the old heights,
    // though the new texts may wrap differently.
    tops_.clear();
    host_->updateGeometry();
    // The host may keep its size, and then only this request brings the paint that makes the rows.
    host_->update();
}

// Needs an analysis and an index below regionCount(). The order is fixed: entry 2 is the line with
// the symbol, and lineFont gives entries 0 and 4 their own sizes.
std::array<QString, 5> FaceAnalysisPanel::rowTexts(std::size_t index) const {
    const bool en = english();
    const FaceAnalysisRegion& region = analysis_->metadata.regions[index];
    char digits[24];
    // People count from one, so region 0 reads "Face candidate 1".
    const std::string shown(digits, std::to_chars(digits, digits + sizeof digits, index + 1).ptr);
    return {QString::fromStdString(pick(en, "人脸候选 ", "Face candidate ") + shown),
            QString::fromStdString(confidenceText(region, en)),
            QString::fromStdString(clarityLabel(region, en)),
            QString::fromStdString(region.containsFocus
                                       ? pick(en, "焦点：区域内", "Focus: inside")
                                       : pick(en, "焦点：区域外", "Focus: outside")),
            QString::fromStdString(evidenceText(region, en))};
}

const std::vector<int>& FaceAnalysisPanel::rowTops(int width) const {
    const std::size_t count = regionCount();
    // The list has one entry more than there are regions, so a cleared list never matches.
    if (topsWidth_ == width && tops_.size() == count + 1) {
        return tops_;
    }
    topsWidth_ = width;
    tops_.assign(1, 0);
    tops_.reserve(count + 1);
    // At a width of 222 this is 222 - 20 - 72 - 10 = 120 for the text, and 102 for the line with
    // the symbol. It can fall below zero in a narrow host; wrappedHeight handles that.
    const int textWidth = width - 2 * rowPadding - FaceRegionThumbnail::side - rowGap;
    // The same base font makeRow uses, so measured and shown lines agree.
    const QFont base = host_->font();
    std::array<QFont, lineCount> fonts;
    for (int line = 0; line < lineCount; ++line) {
        fonts[line] = lineFont(base, line);
    }
    for (std::size_t index = 0; index < count; ++index) {
        const std::array<QString, 5> texts = rowTexts(index);
        // Starts with the four gaps between the five lines.
        int column = (lineCount - 1) * lineSpacing;
        for (int line = 0; line < lineCount; ++line) {
            column += line == symbolLineIndex
                          ? std::max(symbolSide, wrappedHeight(fonts[line], texts[line],
                                                               textWidth - symbolSide - symbolGap))
                          : wrappedHeight(fonts[line], texts[line], textWidth);
        }
        // The taller of thumbnail and text decides. A text column of 90 gives 20 + 90 = 110, and
        // the next row starts 120 further down.
        const int height = 2 * rowPadding + std::max(FaceRegionThumbnail::side, column);
        tops_.push_back(tops_.back() + height + rowSpacing);
    }
    return tops_;
}

QRect FaceAnalysisPanel::rowRect(std::size_t index) const {
    const std::vector<int>& tops = rowTops(host_->width());
    // Tops of {0, 120, 240} put row 1 at 120 with a height of 240 - 120 - 10 = 110. The extra last
    // entry makes this work for the last row too.
    return {0, tops[index], host_->width(), tops[index + 1] - tops[index] - rowSpacing};
}

void FaceAnalysisPanel::placeRows() {
    // Position in rows_ is the region's index: rows are made from the first on without gaps.
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        rows_[index]->setGeometry(rowRect(index));
    }
}

void FaceAnalysisPanel::ensureRows(const QRect& visible) {
    const std::size_t count = regionCount();
    // The reference stays good through the loop, because makeRow measures at the same width and so
    // gets the kept list.
    const std::vector<int>& tops = rowTops(host_->width());
    // One page beyond what is painted, so a scroll finds its rows made.
    const int last = visible.bottom() + std::max(visible.height(), FaceRegionThumbnail::side);
    // Rows are made in order, so a jump far down also makes all the rows above it.
    while (rows_.size() < count && tops[rows_.size()] <= last) {
        rows_.push_back(makeRow(rows_.size()));
    }
}

QPushButton* FaceAnalysisPanel::makeRow(std::size_t index) {
    if (!spareRows_.empty()) {
        QPushButton* row = spareRows_.back();
        spareRows_.pop_back();
        // A spare row keeps its child widgets and its click connection; only place and content are
        // new. Connecting again would report one click twice.
        row->setGeometry(rowRect(index));
        fillRow(row, index);
        row->show();
        return row;
    }
    auto row = new QPushButton(host_);
    row->setGeometry(rowRect(index));
    row->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 7px;"
                                      " background: rgba(255, 255, 255, 10); text-align: left; }"));
    row->setFlat(true);
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
    layout->setSpacing(rowGap);
    auto thumbnail = new FaceRegionThumbnail(row);
    // Clicks on the picture or the text have to reach the button underneath.
    thumbnail->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(thumbnail, 0, Qt::AlignTop);
    auto text = new QWidget(row);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto lines = new QVBoxLayout(text);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(lineSpacing);
    const QFont base = host_->font();
    for (int line = 0; line < lineCount; ++line) {
        QLabel* label = nullptr;
        if (line == symbolLineIndex) {
            // Sets `label` through the reference, so the name and font below apply to it as to the
            // plain lines.
            lines->addWidget(symbolLine(text, label));
        } else {
            label = new QLabel(text);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            lines->addWidget(label);
        }
        // fillRow finds the labels by these names.
        label->setObjectName(QStringLiteral("line%1").arg(line));
        label->setFont(lineFont(base, line));
    }
    // Keeps the lines together at the top when the thumbnail is taller than the text.
    lines->addStretch(1);
    layout->addWidget(text, 1);
    // The region the row shows when clicked: a row is filled again for
    // each analysis.
    connect(row, &QPushButton::clicked, this, [this, row] {
        // The position is looked up at the click, not captured when the row is made. A row that
        // has been put aside is not found and does nothing.
        const auto at = std::find(rows_.begin(), rows_.end(), row);
        if (selectFace_ && analysis_ && at != rows_.end()) {
            const auto index = static_cast<std::size_t>(at - rows_.begin());
            if (index < analysis_->metadata.regions.size()) {
                selectFace_(analysis_->metadata.regions[index]);
            }
        }
    });
    // Has to follow the building of the labels and thumbnail, which it looks up.
    fillRow(row, index);
    // A child added to a widget already on screen stays hidden until it is shown.
    row->show();
    return row;
}

// Has to set everything that depends on the region or language, since a reused row still carries
// its former content.
void FaceAnalysisPanel::fillRow(QPushButton* row, std::size_t index) {
    const bool en = english();
    const FaceAnalysisRegion& region = analysis_->metadata.regions[index];
    char digits[24];
    const std::string position(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
    const std::array<QString, 5> texts = rowTexts(index);
    // Counts from zero, unlike the title: "face.region.0" is "Face candidate 1".
    row->setObjectName(QString::fromStdString("face.region." + position));
    row->setAccessibleName(texts[0]);
    row->setAccessibleDescription(
        QString::fromStdString(pick(en, "放大并定位到此人脸", "Zoom and center on this face")));
    row->setToolTip(QString::fromStdString(pick(en, "放大查看此人脸", "Zoom to this face")));
    for (int line = 0; line < lineCount; ++line) {
        row->findChild<QLabel*>(QStringLiteral("line%1").arg(line))->setText(texts[line]);
    }
    auto clarity = row->findChild<QLabel*>(QStringLiteral("line%1").arg(symbolLineIndex));
    const QColor verdict = looksClear(region) ? green() : orange();
    clarity->setStyleSheet(QStringLiteral("color: %1;").arg(verdict.name()));
    setSymbol(clarity, "sparkle.magnifyingglass", verdict);
    auto thumbnail = row->findChild<FaceRegionThumbnail*>();
    thumbnail->setRegion(region);
    // A row made after the load has ended gets the bitmap here; one made earlier gets null now and
    // the bitmap later through updateThumbnails.
    thumbnail->setBitmap(heldPreview());
}

void FaceAnalysisPanel::updateThumbnails() {
    const auto bitmap = heldPreview();
    for (QPushButton* row : rows_) {
        row->findChild<FaceRegionThumbnail*>()->setBitmap(bitmap);
    }
}

} // namespace zorvik::app
