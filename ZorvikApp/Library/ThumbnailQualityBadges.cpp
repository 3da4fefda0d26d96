#include "ZorvikApp/Library/ThumbnailQualityBadges.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <charconv>
#include <chrono>
#include <cmath>

namespace zorvik::app {
namespace {

constexpr qreal kBadge = 15;
constexpr qreal kGap = 5;
constexpr qreal kInset = 7;

} // namespace

ThumbnailQualityBadges::ThumbnailQualityBadges(Executor& main, Clock& clock, QWidget* parent)
    : QWidget(parent), main_(main), clock_(clock), clarityElement_(new QWidget(this)),
      faceElement_(new QWidget(this)), adapter_(new RepaintAdapter(this, [this] {
          refreshLabels();
          update();
      })) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* element : {clarityElement_, faceElement_}) {
        element->setAttribute(Qt::WA_TransparentForMouseEvents);
        element->setAttribute(Qt::WA_NoSystemBackground);
    }
    refreshLabels();
}

ThumbnailQualityBadges::~ThumbnailQualityBadges() {
    if (running_) {
        running_->cancel();
    }
}

void ThumbnailQualityBadges::setScores(std::shared_ptr<ThumbnailQualityState> scores) {
    if (scores == scores_) {
        return;
    }
    if (running_) {
        running_->cancel();
        running_.reset();
    }
    // Published values notify before they change: the badges read the
    // state once the change has landed, on the next turn of the event loop.
    adapter_->clear();
    scores_ = std::move(scores);
    if (scores_) {
        adapter_->watch(scores_->request);
        adapter_->watch(scores_->clarity);
        adapter_->watch(scores_->largestFace);
    }
    demand_ = {};
    demandChanged();
}

void ThumbnailQualityBadges::setInputs(Inputs inputs) {
    if (inputs == inputs_) {
        return;
    }
    inputs_ = std::move(inputs);
    demandChanged();
    refreshLabels();
    update();
}

void ThumbnailQualityBadges::setOnScreen(bool visible) {
    if (visible == onScreen_) {
        return;
    }
    onScreen_ = visible;
    demandChanged();
}

void ThumbnailQualityBadges::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    demandChanged();
}

void ThumbnailQualityBadges::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    onScreen_ = false;
    if (running_) {
        running_->cancel();
        running_.reset();
    }
    demand_.visible = false;
    if (scores_) {
        scores_->release();
    }
}

void ThumbnailQualityBadges::demandChanged() {
    Demand next{inputs_.request, inputs_.available, onScreen_ && isVisible(), inputs_.modelEpoch,
                inputs_.faceEpoch};
    if (next == demand_ && running_) {
        return;
    }
    demand_ = std::move(next);
    if (running_) {
        running_->cancel();
        running_.reset();
    }
    if (!scores_ || !isVisible()) {
        return;
    }
    scores_->release();
    if (!demand_.available || !demand_.visible || !demand_.request) {
        return;
    }
    running_ = spawn(main_, run(scores_, clock_, *demand_.request));
}

Task<void> ThumbnailQualityBadges::run(std::shared_ptr<ThumbnailQualityState> scores, Clock& clock,
                                       AssetReadRequest request) {
    // A thumbnail that scrolls past within the delay asks for nothing.
    co_await clock.sleep(std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(loadDelaySeconds)));
    co_await scores->load(std::move(request));
}

std::optional<double> ThumbnailQualityBadges::shownClarity() const {
    if (!inputs_.available || !scores_ || scores_->request.value() != inputs_.request) {
        return std::nullopt;
    }
    return scores_->clarity.value();
}

std::optional<double> ThumbnailQualityBadges::shownFace() const {
    if (!inputs_.available || !scores_ || scores_->request.value() != inputs_.request) {
        return std::nullopt;
    }
    return scores_->largestFace.value();
}

std::string ThumbnailQualityBadges::value(const std::optional<double>& score,
                                          std::string_view language) {
    if (!score || !std::isfinite(*score)) {
        return std::string(localized(language, "无评分", "Unscored"));
    }
    // std::round rounds halves away from zero.
    const auto percent = static_cast<long long>(std::round(*score * 100));
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, percent).ptr;
    return std::string(digits, end) + "%";
}

QColor ThumbnailQualityBadges::colour(const std::optional<double>& score) {
    if (!score || !std::isfinite(*score) || *score < 0 || *score > 1) {
        QColor gray(142, 142, 147);
        gray.setAlphaF(0.5f);
        return gray;
    }
    QColor colour = QColor::fromHsvF(static_cast<float>(*score / 3), 0.88f, 0.95f);
    colour.setAlphaF(0.75f);
    return colour;
}

std::string ThumbnailQualityBadges::label(bool face, const std::optional<double>& score,
                                          std::string_view language) {
    const std::string_view title =
        face ? localized(language, "最大人脸清晰度", "Largest-face clarity")
             : localized(language, "全图清晰度", "Whole-image clarity");
    return std::string(title) + " · " + value(score, language);
}

void ThumbnailQualityBadges::refreshLabels() {
    const std::string key = inputs_.request ? inputs_.request->path : std::string("unavailable");
    clarityElement_->setObjectName(QString::fromStdString("photo.quality.clarity." + key));
    faceElement_->setObjectName(QString::fromStdString("photo.quality.face." + key));
    clarityElement_->setAccessibleName(
        QString::fromStdString(label(false, shownClarity(), inputs_.language)));
    faceElement_->setAccessibleName(
        QString::fromStdString(label(true, shownFace(), inputs_.language)));
}

QRectF ThumbnailQualityBadges::clarityBadge() const {
    return {kInset, height() - kInset - kBadge, kBadge, kBadge};
}

QRectF ThumbnailQualityBadges::faceBadge() const {
    return clarityBadge().translated(kBadge + kGap, 0);
}

void ThumbnailQualityBadges::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    clarityElement_->setGeometry(clarityBadge().toRect());
    faceElement_->setGeometry(faceBadge().toRect());
}

void ThumbnailQualityBadges::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    // At a fractional scale the row's whole points are not whole pixels: a
    // kept image would land between them.
    if (ratio != std::round(ratio)) {
        paintBadges(painter);
        return;
    }
    // The badges are drawn once per look and kept: each step through the
    // photos repaints every thumbnail of the filmstrip, and the antialiased
    // shapes cost more than the rest of the thumbnail. The row as the
    // badges, their outline and their shadow cover it, in whole points, so
    // the shapes fall on the pixels as they would drawn in place.
    const QRect row = clarityBadge().united(faceBadge()).adjusted(-1, -1, 1, 2).toAlignedRect();
    const Look look{colour(shownClarity()).rgba64(), colour(shownFace()).rgba64(), ratio, row};
    if (look != drawn_) {
        QPixmap image(row.size() * static_cast<int>(ratio));
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter into(&image);
        into.translate(-row.topLeft());
        paintBadges(into);
        into.end();
        badges_ = std::move(image);
        drawn_ = look;
    }
    painter.drawPixmap(row.topLeft(), badges_);
}

void ThumbnailQualityBadges::paintBadges(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor::fromRgbF(1, 1, 1, 0.35f), 0.5);
    const QRectF square = clarityBadge();
    const QRectF circle = faceBadge();

    // The row's shadow: black at half opacity one point below.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.5f * 0.5f));
    painter.drawRoundedRect(square.translated(0, 1), 2, 2);
    painter.drawEllipse(circle.translated(0, 1));

    painter.setPen(outline);
    painter.setBrush(colour(shownClarity()));
    painter.drawRoundedRect(square, 2, 2);
    painter.setBrush(colour(shownFace()));
    painter.drawEllipse(circle);
    Symbols::paint(painter, "face.smiling", circle.adjusted(2.5, 2.5, -2.5, -2.5),
                   QColor::fromRgbF(1, 1, 1, 0.8f));
}

} // namespace zorvik::app
