/*
 * Fills a card for one photo with its name, file kinds, analysis fault, histogram, quality scores
 * and capture details. setPhoto stores the photo and its score state, and refresh then writes
 * every part; changes of the project, the preferences or the scores run that same refresh.
 * Readable photos have a read request, which feeds the histogram and capture parts and also
 * decides whether the scores belong to this photo.
 */
#include "ZorvikApp/ReviewPanels/GridPhotoCard.h"

#include "ZorvikApp/Analysis/ThumbnailQualityState.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/ViewKit/PhotoFaultText.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"

#include "ZorvikCore/ProjectModel/RawEnum.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace zorvik::app {

// Joins the kinds in group order, in capitals, with " + " between them. No group gives an absent
// value, which hides the label; a group of sidecars alone gives an empty text instead.
std::optional<std::string> GridPhotoCard::memberKinds(const TabStore& tab, const Photo& photo) {
    const std::optional<PhotoAssetGroup> group = tab.project().assetGroup(photo);
    if (!group) {
        return std::nullopt;
    }
    std::string kinds;
    for (const PhotoAssetMember& member : group->members) {
        if (member.kind == AssetMemberKind::sidecar) {
            continue;
        }
        if (!kinds.empty()) {
            kinds += " + ";
        }
        // Only the letters a to z are changed, whatever the locale.
        for (const char c : rawValue(member.kind)) {
            kinds += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    return kinds;
}

GridPhotoCard::GridPhotoCard(const ReviewPanelServices& services, std::shared_ptr<TabStore> tab,
                             QWidget* parent)
    : QWidget(parent), services_(services), tab_(std::move(tab)), name_(new QLabel(this)),
      kinds_(new QLabel(this)), fault_(new QLabel(this)),
      histogram_(new CardHistogram(services, 56, this)), clarity_(new QualityReadout(false, this)),
      largestFace_(new QualityReadout(true, this)),
      capture_(new CaptureReadout(services, false, this)),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    setObjectName("grid.hover-card");
    QFont base = font();
    base.setPixelSize(11);
    setFont(base);

    auto row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto left = new QWidget(this);
    left->setFixedWidth(columnWidth);
    auto column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    // Copied after the card's own font is set, so the name inherits its 11-pixel size and adds
    // only the weight.
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    name_->setObjectName("grid.hover-card.name");
    fault_->setObjectName("grid.hover-card.fault");
    fault_->setWordWrap(true);
    ShellText::setTextColour(*fault_, ShellText::warning());
    fault_->hide();
    // The order of this list is the order down the left column.
    for (QWidget* part : std::initializer_list<QWidget*>{name_, kinds_, fault_, histogram_,
                                                         clarity_, largestFace_}) {
        part->setParent(left);
        column->addWidget(part);
    }
    column->addStretch(1);
    row->addWidget(left, 0, Qt::AlignTop);
    auto right = new QWidget(this);
    auto rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 8, 0, 0);
    capture_->setParent(right);
    rightColumn->addWidget(capture_);
    rightColumn->addStretch(1);
    row->addWidget(right, 1, Qt::AlignTop);

    auto shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 59));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);

    // Whether the photo can be read, its group and the language all come from these two, so either
    // change has to refresh the card.
    adapter_->watch(tab_->project().willChange);
    adapter_->watch(services_.preferences.changed);
}

GridPhotoCard::~GridPhotoCard() = default;

void GridPhotoCard::setPhoto(const Photo& photo, std::shared_ptr<ThumbnailQualityState> scores) {
    photo_ = photo;
    if (scores != scores_) {
        scores_ = std::move(scores);
        // The old adapter listens to the former score object. It is replaced only when that object
        // changes, and the pointer is cleared because no new one is made for null scores.
        delete scoreAdapter_;
        scoreAdapter_ = nullptr;
        if (scores_) {
            scoreAdapter_ = new RepaintAdapter(this, [this] { refresh(); });
            // The request is watched along with the scores, since scoresCurrent() depends on it.
            scoreAdapter_->watch(scores_->request);
            scoreAdapter_->watch(scores_->clarity);
            scoreAdapter_->watch(scores_->largestFace);
        }
    }
    // Runs even with the same score object, as the photo may be another one.
    refresh();
}

std::optional<AssetReadRequest> GridPhotoCard::request() const {
    // An unreadable photo has no request, so its histogram and capture parts get none and its
    // scores are not shown.
    if (!photo_ || !tab_->project().canRead(*photo_)) {
        return std::nullopt;
    }
    return photo_->readRequest;
}

bool GridPhotoCard::scoresCurrent() const {
    const auto own = request();
    // `own` is tested first, so that an absent request on both sides does not count as a match.
    return own && scores_ && scores_->request.value() == own;
}

void GridPhotoCard::refresh() {
    // Set before the check for a photo, so the titles follow the language on an empty card too.
    clarity_->setTitle(ShellText::pick(services_.preferences, "整体清晰度", "Clarity"));
    largestFace_->setTitle(ShellText::pick(services_.preferences, "最大人脸", "Largest face"));
    if (!photo_) {
        return;
    }
    const std::string file(SourcePaths::lastComponent(photo_->path));
    // Shortened in the middle, which keeps the start and the extension in view; the tooltip has
    // the full name.
    name_->setText(name_->fontMetrics().elidedText(QString::fromStdString(file), Qt::ElideMiddle,
                                                   columnWidth));
    name_->setToolTip(QString::fromStdString(file));
    const auto kinds = memberKinds(*tab_, *photo_);
    kinds_->setVisible(kinds.has_value());
    kinds_->setText(QString::fromStdString(kinds.value_or("")));
    fault_->setVisible(photo_->analysisError.has_value());
    fault_->setText(photo_->analysisError
                        ? ShellText::qText(PhotoFaultText::line(
                              photo_->path, *photo_->analysisError,
                              services_.preferences.text(UserPreferences::language)
                                  .value_or(std::string(defaultLanguagePreference))))
                        : QString());

    const auto own = request();
    histogram_->setInputs(own, DisplayResourceOwner{tab_->project().definition->id, tab_->id()},
                          HistogramMode::rgb);
    const bool current = scoresCurrent();
    // Scores made for another request are shown as absent, not as this photo's.
    clarity_->setValue(current ? scores_->clarity.value() : std::nullopt);
    largestFace_->setValue(current ? scores_->largestFace.value() : std::nullopt);
    capture_->setPhoto(*photo_, own);
}

void GridPhotoCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void GridPhotoCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 9, 9);
    QColor paper = PhotoUIStyle::paper();
    paper.setAlphaF(0.98F);
    painter.fillPath(shape, paper);
}

} // namespace zorvik::app
