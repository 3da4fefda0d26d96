/*
 * Assembles the photo card and derives what it shows from the tab, the project and the shared
 * analysis state. Their change signals, setPhoto() and showing the card all lead to evaluate(),
 * which brings the record up to date, works out the card's read request and feeds the parts from
 * it. That request ties results to the photo: an analysis or a clarity score held for another
 * request is not shown. The score comes from a cancellable task that writes back into the card.
 * The height follows the contents, as layout requests of the inner widget lead to fitHeight().
 */
#include "ZorvikApp/ReviewPanels/ReviewPhotoCard.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/ReviewPanels/FaceAnalysisPanel.h"
#include "ZorvikApp/ReviewPanels/PhotoInspector.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/ViewKit/FloatingShadow.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/PopupPlacement.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>

namespace zorvik::app {

namespace {

QFrame* divider(QWidget* parent) {
    auto line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(36, 36, 38, 46);"));
    return line;
}

// Changes ASCII letters only, whatever the locale, so "raw" becomes "RAW" and the bytes of
// multi-byte characters pass unchanged.
std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

// The chip's capsule: cobalt at 0.15 (selected) or 0.03 over the card.
QString chipStyle() {
    const QColor cobalt = PhotoUIStyle::cobalt();
    const auto fill = [&cobalt](int alpha) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(cobalt.red())
            .arg(cobalt.green())
            .arg(cobalt.blue())
            .arg(alpha);
    };
    // The alphas are out of 255: 8 is about 0.03 for a chip at rest, 38 about 0.15 for the checked
    // one.
    return QStringLiteral("QPushButton { border: none; border-radius: 9px; padding: 2px 8px;"
                          " background: %1; font-weight: 500; }"
                          "QPushButton:checked { background: %2; }")
        .arg(fill(8), fill(38));
}

} // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// content_ therefore has to be declared ahead of the widgets made inside it, and
// largestFaceButton_ ahead of the read-out it holds.
ReviewPhotoCard::ReviewPhotoCard(const ReviewPanelServices& services, std::shared_ptr<TabStore> tab,
                                 std::shared_ptr<PhotoAnalysisState> analysis, QWidget* parent)
    : QWidget(parent), services_(services), tab_(std::move(tab)), analysis_(std::move(analysis)),
      scroll_(new QScrollArea(this)), content_(new QWidget), column_(new QVBoxLayout(content_)),
      histogram_(new CardHistogram(services, 72, content_)),
      clarity_(new QualityReadout(false, content_)), moreButton_(new QToolButton(content_)),
      largestFaceButton_(new QPushButton(content_)),
      largestFaceReadout_(new QualityReadout(true, largestFaceButton_)),
      faceBoxes_(new QCheckBox(content_)), focusPoint_(new QCheckBox(content_)),
      capture_(new CaptureReadout(services, true, content_)), chipRow_(new QWidget(content_)),
      facesDivider_(divider(content_)),
      faces_(new FaceAnalysisPanel(
          services, [this](const FaceAnalysisRegion& region) { focusFace(region); }, content_)),
      adapter_(new RepaintAdapter(this, [this] { evaluate(); })), scoreTask_(services.main, this) {
    setObjectName("review.card");
    setFixedWidth(cardWidth);

    column_->setContentsMargins(15, 15, 15, 15);
    column_->setSpacing(9);
    column_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    QFont base = content_->font();
    base.setPixelSize(15);
    content_->setFont(base);
    // The inner widget gets a LayoutRequest when the size needs of its parts change; the filter
    // uses it to fit the card's height.
    content_->installEventFilter(this);

    column_->addWidget(histogram_);

    auto clarityRow = new QHBoxLayout;
    clarityRow->setSpacing(0);
    clarityRow->addWidget(clarity_, 0, Qt::AlignVCenter);
    clarityRow->addStretch(1);
    moreButton_->setObjectName("review.more");
    moreButton_->setAutoRaise(true);
    moreButton_->setFixedSize(22, 18);
    moreButton_->setIcon(Symbols::icon("ellipsis", PhotoUIStyle::graphite()));
    connect(moreButton_, &QToolButton::clicked, this, [this] { setMore(!more_); });
    clarityRow->addWidget(moreButton_, 0, Qt::AlignVCenter);
    column_->addLayout(clarityRow);

    largestFaceButton_->setObjectName("review.largest-face");
    largestFaceButton_->setFlat(true);
    largestFaceButton_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"));
    auto faceRow = new QHBoxLayout(largestFaceButton_);
    faceRow->setContentsMargins(0, 0, 0, 0);
    faceRow->addWidget(largestFaceReadout_, 0, Qt::AlignVCenter);
    faceRow->addStretch(1);
    auto zoomIcon = new QLabel(largestFaceButton_);
    QColor secondary = PhotoUIStyle::graphite();
    secondary.setAlphaF(0.55F);
    zoomIcon->setPixmap(
        Symbols::pixmap("plus.magnifyingglass", 14, secondary, devicePixelRatioF()));
    faceRow->addWidget(zoomIcon, 0, Qt::AlignVCenter);
    // Without this the read-out and the icon would take the mouse events over them, and the button
    // would react only in the gaps.
    largestFaceReadout_->setAttribute(Qt::WA_TransparentForMouseEvents);
    zoomIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A push button derives its size hint from its own text and icon, not from a layout placed
    // inside it, so the height of the read-out has to be set by hand.
    largestFaceButton_->setMinimumHeight(largestFaceReadout_->sizeHint().height());
    // The face is looked up at the click, so it comes from the analysis shown at that moment and
    // not from one of an earlier photo.
    connect(largestFaceButton_, &QPushButton::clicked, this, [this] {
        if (const auto face = largestFace()) {
            focusFace(*face);
        }
    });
    column_->addWidget(largestFaceButton_);

    column_->addWidget(divider(content_));

    auto switches = new QHBoxLayout;
    switches->setSpacing(14);
    faceBoxes_->setObjectName("review.face-boxes");
    focusPoint_->setObjectName("review.focus-point");
    for (QCheckBox* box : {faceBoxes_, focusPoint_}) {
        QFont caption = box->font();
        caption.setPixelSize(12);
        box->setFont(caption);
        switches->addWidget(box);
    }
    switches->addStretch(1);
    // `clicked` comes only from the user: syncing from the tab sends nothing.
    connect(faceBoxes_, &QCheckBox::clicked, this, [this](bool on) { tab_->setFaceOverlay(on); });
    connect(focusPoint_, &QCheckBox::clicked, this, [this](bool on) { tab_->setFocusOverlay(on); });
    column_->addLayout(switches);

    column_->addWidget(divider(content_));
    column_->addWidget(capture_);

    auto chipLayout = new QHBoxLayout(chipRow_);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(6);
    // The stretch stays last: rebuildChips() inserts the chips ahead of it, which keeps them to
    // the left.
    chipLayout->addStretch(1);
    column_->addWidget(chipRow_);

    column_->addWidget(facesDivider_);
    column_->addWidget(faces_);
    facesDivider_->hide();
    faces_->hide();

    scroll_->setWidget(content_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Viewport and scroll area leave their ground unpainted, so the rounded ground drawn by
    // paintEvent() shows through.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);

    new FloatingShadow(*this, {QColor(0, 0, 0, 38), 14, QPointF(0, 3), 10});

    adapter_->watch(tab_->willChange);
    adapter_->watch(tab_->project().willChange);
    // The epoch is part of the score's key, so a change of it makes evaluate() ask for the score
    // again.
    adapter_->watch(tab_->project().modelClarity().epoch);
    adapter_->watch(analysis_->request);
    adapter_->watch(analysis_->heldAnalysis);
    adapter_->watch(services_.preferences.changed);

    if (auto current = tab_->current()) {
        photo_ = std::move(current);
    }
    relabel();
    evaluate();
}

ReviewPhotoCard::~ReviewPhotoCard() {
    // Deleted while the card is still whole: its `destroyed` handler writes more_, and left to the
    // base class's clean-up of children it would run after the card's members are gone.
    delete popover_;
    // fetchScore() holds a plain pointer to the card and relies on this stop request to leave it
    // alone afterwards.
    scoreTask_.cancel();
}

void ReviewPhotoCard::setPhoto(const Photo& photo) {
    // The details popover is of the photo it was opened on: another photo
    // closes it, as a card of its own for each photo did.
    if (photo_ && (photo_->id() != photo.id() || photo_->path != photo.path)) {
        setMore(false);
    }
    photo_ = photo;
    evaluate();
}

// Swaps the held photo for the project's present record of the same group and member, so changes
// to the record reach the card without a new setPhoto(). A photo without these ids, or with ids
// that do not parse, stays as it was given.
void ReviewPhotoCard::followRecord() {
    if (!photo_ || !photo_->assetGroupID || !photo_->assetMemberID) {
        return;
    }
    const std::optional<GroupID> group = GroupID::parse(*photo_->assetGroupID);
    const std::optional<MemberID> member = MemberID::parse(*photo_->assetMemberID);
    if (!group || !member) {
        return;
    }
    std::optional<Photo> now = tab_->project().photo(*group, member);
    // The member id is compared again, so that the card does not move to another file of the group
    // should the lookup answer with one. An equal record is not taken over.
    if (now && now->assetMemberID == photo_->assetMemberID && *now != *photo_) {
        photo_ = std::move(now);
    }
}

// Absent without a photo or when the project cannot read it. The parts of the card take this as
// having nothing to load.
std::optional<AssetReadRequest> ReviewPhotoCard::cardRequest() const {
    if (!photo_ || !tab_->project().canRead(*photo_)) {
        return std::nullopt;
    }
    return photo_->readRequest;
}

std::shared_ptr<const FocusAnalysis> ReviewPhotoCard::shownAnalysis() const {
    const auto request = cardRequest();
    const auto& held = analysis_->heldAnalysis.value();
    // The analysis state is shared and may still be on another photo, so its request has to equal
    // the card's own before the held result counts. Until then the card shows no face values.
    if (!request || analysis_->request.value() != request || !held) {
        return nullptr;
    }
    return held->value();
}

std::optional<FaceAnalysisRegion> ReviewPhotoCard::largestFace() const {
    const auto analysis = shownAnalysis();
    if (!analysis) {
        return std::nullopt;
    }
    return FaceAnalysisRegion::largest(analysis->metadata.regions);
}

std::optional<double> ReviewPhotoCard::clarityValue() const {
    // Two absent requests compare equal too, but fetchScore() sets modelScore_ only together with
    // a present request and clears both at its start, so no old score comes through.
    return scored_ == cardRequest() ? modelScore_ : std::nullopt;
}

std::string ReviewPhotoCard::scoreKey() const {
    const auto request = cardRequest();
    // Large enough for any 64-bit integer, which takes at most 20 characters. A cache key "k" at
    // epoch 3 gives "k:3", and an absent request gives ":3".
    char digits[24];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, tab_->project().modelClarity().epoch.value())
            .ptr;
    return (request ? request->cacheKey() : std::string()) + ":" + std::string(digits, end);
}

std::optional<DisplayResourceOwner> ReviewPhotoCard::owner() const {
    return DisplayResourceOwner{tab_->project().definition->id, tab_->id()};
}

FaceAnalysisPanel* ReviewPhotoCard::facesPanel() const noexcept {
    return faces_->showsContent() ? faces_ : nullptr;
}

void ReviewPhotoCard::focusFace(const FaceAnalysisRegion& region) {
    // The region alone is not enough: the tab also gets the size of the analysed image, so nothing
    // happens once that analysis is no longer shown.
    const auto analysis = shownAnalysis();
    if (!analysis) {
        return;
    }
    tab_->focusFace(region,
                    CGSize{static_cast<double>(analysis->metadata.imageWidth),
                           static_cast<double>(analysis->metadata.imageHeight)},
                    cardRequest());
}

PhotoInspector* ReviewPhotoCard::inspector() const noexcept {
    // Looked up in the popover each time, so no second pointer has to be cleared when the popover
    // goes.
    return popover_ ? popover_->findChild<PhotoInspector*>() : nullptr;
}

void ReviewPhotoCard::setMore(bool more) {
    if (more == more_) {
        return;
    }
    more_ = more;
    if (!more) {
        if (popover_) {
            popover_->close();
        }
        return;
    }
    // A new inspector at every opening; a click outside closes the popup,
    // which goes and clears `more`.
    popover_ = new QFrame(this, Qt::Popup);
    popover_->setAttribute(Qt::WA_DeleteOnClose);
    popover_->setFixedSize(PhotoInspector::popoverWidth, PhotoInspector::popoverHeight);
    auto layout = new QVBoxLayout(popover_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PhotoInspector(services_, tab_, popover_));
    // This runs for a click outside as well as for setMore(false), so the next press of the button
    // opens the popover again. Without it more_ would stay true and that press would only try to
    // close.
    connect(popover_, &QObject::destroyed, this, [this] { more_ = false; });
    popover_->move(PopupPlacement::nextTo(*moreButton_, popover_->size(), 0, 0));
    popover_->show();
}

// The arguments are taken by value because they have to live in the coroutine's frame, past the
// return of evaluate(). The card is a plain pointer, so it may be touched only after a stop check
// that follows the latest suspension.
Task<void> ReviewPhotoCard::fetchScore(ReviewPhotoCard* card, ReviewPanelServices::ModelScore score,
                                       std::optional<AssetReadRequest> request) {
    // A run starts on a later turn of the main executor: the card may have
    // gone with its detail screen in between (Esc typed right after the
    // photo opened), its run stopped.
    if ((co_await this_task::stopToken()).stop_requested()) {
        co_return;
    }
    // Cleared before the wait, so the read-out shows no value while the score for the new request
    // is on its way.
    card->modelScore_.reset();
    card->scored_.reset();
    card->clarity_->setValue(std::nullopt);
    if (!request) {
        co_return;
    }
    // The service gets a copy, as the request is needed afterwards to mark what the score belongs
    // to.
    std::optional<double> value = co_await score(*request);
    const std::stop_token stop = co_await this_task::stopToken();
    // The card may have gone, or a newer run may have replaced this one, while the score was
    // awaited; its members must not be touched then.
    if (stop.stop_requested()) {
        co_return;
    }
    // Score and request are set with no suspension between them, so they change together for
    // anything else on the main executor. The read-out goes through clarityValue(), which gives
    // nothing if the card has meanwhile moved to another request.
    card->modelScore_ = value;
    card->scored_ = std::move(request);
    card->clarity_->setValue(card->clarityValue());
}

void ReviewPhotoCard::evaluate() {
    // This comes first because cardRequest() reads the held record: a request taken earlier could
    // belong to the outdated one.
    followRecord();
    relabel();
    const auto request = cardRequest();
    const TabSnapshot snapshot = tab_->snapshot();

    // Another photo starts at the top of the card.
    if (request != shownRequest_) {
        scroll_->verticalScrollBar()->setValue(0);
        shownRequest_ = request;
    }

    histogram_->setVisible(snapshot.histogramExpanded);
    histogram_->setInputs(request, owner(), snapshot.histogramMode);

    clarity_->setValue(clarityValue());
    const auto face = largestFace();
    // A face without a measured clarity shows the same dash as no face at all, yet the button
    // stays enabled because it can still be zoomed to.
    largestFaceReadout_->setValue(face ? face->meanClarity : std::nullopt);
    largestFaceButton_->setEnabled(face.has_value());

    faceBoxes_->setChecked(tab_->faceOverlay());
    focusPoint_->setChecked(tab_->focusOverlay());

    if (photo_) {
        capture_->setPhoto(*photo_, request);
    }
    rebuildChips();

    // The faces panel only once the shown analysis has faces.
    const auto shown = shownAnalysis();
    // An analysis that found no faces is treated like a missing one: the panel gets null and is
    // hidden together with its divider.
    const bool faces = shown && !shown->metadata.regions.empty();
    faces_->setInputs(faces ? shown : nullptr, request, owner());
    facesDivider_->setVisible(faces);
    faces_->setVisible(faces);

    const std::string key = scoreKey();
    // evaluate() runs for many reasons, and the key keeps a run for the same request and epoch
    // from being restarted each time. A change of language, for example, leaves the key as it was.
    // A hidden card starts no run and leaves scoreStarted_ unset, so the score is asked for when
    // the card is shown.
    if (isVisible() && scoreStarted_ != key) {
        scoreStarted_ = key;
        scoreTask_.restart(key, fetchScore(this, services_.modelScore, request));
    }
    // Last, since the values, chips and visibility set above decide the height.
    fitHeight();
}

// Called at each evaluation, which is how a changed language preference reaches the labels.
void ReviewPhotoCard::relabel() {
    const auto text = [this](std::string_view chinese, std::string_view english) {
        return ShellText::pick(services_.preferences, chinese, english);
    };
    clarity_->setTitle(text("清晰度", "Clarity"));
    largestFaceReadout_->setTitle(text("最大人脸", "Largest face"));
    moreButton_->setToolTip(text("照片详细信息", "Photo details"));
    moreButton_->setAccessibleName(moreButton_->toolTip());
    largestFaceButton_->setToolTip(text("放大面积最大的人脸", "Zoom to the largest face"));
    largestFaceButton_->setAccessibleName(largestFaceButton_->toolTip());
    faceBoxes_->setText(text("人脸框", "Face boxes"));
    focusPoint_->setText(text("对焦点", "Focus point"));
}

void ReviewPhotoCard::rebuildChips() {
    const std::vector<PhotoAssetMember> members = tab_->currentMembers();
    // Absent without a photo or a matching member; then no chip is checked.
    const std::optional<PhotoAssetMember> own =
        photo_ ? tab_->project().member(*photo_) : std::nullopt;
    // The chips are made again only for other kinds of files: the next
    // photo of the same kinds keeps them (a step through the photos would
    // otherwise make and destroy them every time).
    std::string signature;
    for (const PhotoAssetMember& member : members) {
        signature += std::string(rawValue(member.kind)) + ";";
    }
    // Refilled even when the buttons are kept, because a chip finds its member by index: the
    // second chip then stands for the second member of the new photo.
    chipMembers_.clear();
    for (const PhotoAssetMember& member : members) {
        chipMembers_.push_back(member.id);
    }
    if (signature != chipSignature_) {
        chipSignature_ = signature;
        // A chip may be the sender of the click being handled.
        for (QPushButton* chip : chips_) {
            // Hidden at once, so an old chip takes no room in the row until the event loop deletes
            // it.
            chip->hide();
            chip->deleteLater();
        }
        chips_.clear();
        auto layout = static_cast<QHBoxLayout*>(chipRow_->layout());
        for (const PhotoAssetMember& member : members) {
            const std::string kind(rawValue(member.kind));
            auto chip = new QPushButton(QString::fromStdString(upper(kind)), chipRow_);
            chip->setObjectName(QString::fromStdString("review.member." + kind));
            chip->setCheckable(true);
            chip->setStyleSheet(chipStyle());
            QFont font = chip->font();
            font.setPixelSize(12);
            font.setWeight(QFont::Medium);
            chip->setFont(font);
            // The chip remembers its place and not a member id, so a chip kept for the next photo
            // needs no new connection.
            const std::size_t index = chips_.size();
            connect(chip, &QPushButton::clicked, this, [this, index] {
                if (index >= chipMembers_.size()) {
                    return;
                }
                // The member the chip stood for when clicked.
                const MemberID id = chipMembers_[index];
                // The checked state follows the tab, not the click.
                evaluate();
                // The id is a copy made before evaluate(), which refills chipMembers_; reading the
                // list again here could give another member.
                tab_->chooseMember(id);
            });
            // The index counts the new chips only, so they land in order ahead of the stretch and
            // of old chips still waiting to be deleted.
            layout->insertWidget(static_cast<int>(chips_.size()), chip);
            chips_.push_back(chip);
        }
    }
    for (std::size_t i = 0; i < chips_.size() && i < members.size(); ++i) {
        chips_[i]->setChecked(own && own->id == members[i].id);
    }
}

int ReviewPhotoCard::measureContents() const {
    // Measured afresh each time, at the card's width: wrapped lines (capture
    // facts, the faces panel's texts) are only as tall as that width makes
    // them. The scroll area's own hint cannot stand in: it keeps the first
    // size it saw of the contents (taken before the read-outs, the histogram
    // or the faces were there) and never grows past 24 lines of text.
    if (content_->hasHeightForWidth()) {
        return content_->heightForWidth(cardWidth);
    }
    return content_->sizeHint().height();
}

void ReviewPhotoCard::fitHeight() {
    // As tall as the padded contents; the host may give less, then it scrolls.
    const int contents = measureContents();
    // This ends the cycle: setting the height can cause another layout request, which leads back
    // here with the same measure. An unset height equals no number, so the first call goes
    // through.
    if (contentHeight_ == contents) {
        return;
    }
    contentHeight_ = contents;
    // A maximum and not a fixed height, so the host can still make the card lower.
    scroll_->setMaximumHeight(contents);
    setMaximumHeight(contents);
    updateScrolling();
    // Tells the host (the card is placed by hand over the detail photo) that
    // the card's size changed, so it places the card again.
    updateGeometry();
}

void ReviewPhotoCard::updateScrolling() {
    // With room for the contents there is nothing to scroll. Left to the
    // scroll area, a bar shown while the card was lower stays: the contents
    // narrowed by it wrap into more lines, which then need the bar.
    const bool room = contentHeight_ && height() >= *contentHeight_;
    // With contents of 600 and a height of 600 the bar is off; at a height of 400 it may appear.
    // Until the contents have been measured it may appear as well.
    scroll_->setVerticalScrollBarPolicy(room ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void ReviewPhotoCard::resizeEvent(QResizeEvent* event) {
    // The host may change the height while the contents stay the same, so the room for them is
    // judged again here.
    QWidget::resizeEvent(event);
    updateScrolling();
}

QSize ReviewPhotoCard::sizeHint() const {
    return {cardWidth, contentHeight_.value_or(measureContents())};
}

void ReviewPhotoCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The constructor's evaluation ran while the card was not visible and so started no score;
    // this one does.
    evaluate();
}

void ReviewPhotoCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The score task stops with the card; shown again, it asks again.
    scoreStarted_.reset();
    setMore(false);
}

bool ReviewPhotoCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        // The event is only observed and goes on to the base class, so the inner widget still
        // carries out its own layout.
        fitHeight();
    }
    return QWidget::eventFilter(watched, event);
}

void ReviewPhotoCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is one pixel wide and centred on the path. Inset by half a pixel it covers whole
    // pixels inside the widget: at a width of 200 the path runs from 0.5 to 199.5 and the line
    // from 0 to 200.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 10, 10);
    QColor paper = PhotoUIStyle::paper();
    paper.setAlphaF(0.94F);
    painter.fillPath(shape, paper);
    painter.strokePath(shape, QPen(PhotoUIStyle::line(), 1));
}

} // namespace zorvik::app
