#include "ZorvikApp/ViewKit/PhotoImage.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Images/DisplayResourceDescriptors.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/ViewKit/PreviewScaling.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QPainter>

#include <cmath>
#include <exception>

namespace zorvik::app {
namespace {

// The placeholder's symbol: the caption font's size.
constexpr qreal kPlaceholderSymbol = 14;

} // namespace

PhotoImage::Services PhotoImage::Services::shared() {
    return {EngineRuntime::shared().main, ThumbnailService::shared(),
            DisplayResourceLedger::shared()};
}

PhotoImage::PhotoImage(Services services, QWidget* parent)
    : QWidget(parent), main_(services.main), thumbnails_(services.thumbnails),
      ledger_(std::move(services.ledger)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

PhotoImage::~PhotoImage() {
    stop();
}

std::string PhotoImage::loadKey() const {
    return (inputs_.request ? inputs_.request->cacheKey() : std::string("unavailable")) + ":" +
           (inputs_.available ? "true" : "false");
}

void PhotoImage::setInputs(Inputs inputs) {
    // What the picture depends on: the request (its cache key), whether the
    // file can be read, and how the picture fills the frame. A parent hands
    // its inputs again at every re-evaluation (a strip at every step):
    // the same ones neither load nor repaint.
    const bool sameRequest = inputs.request == inputs_.request;
    const bool sameLoad =
        inputs.available == inputs_.available &&
        (sameRequest || (inputs.request && inputs_.request &&
                         inputs.request->cacheKey() == inputs_.request->cacheKey()));
    const bool samePicture = sameLoad && sameRequest && inputs.mode == inputs_.mode;
    inputs_ = std::move(inputs);
    if (isVisible() && !sameLoad) {
        restart();
    }
    if (!samePicture) {
        update();
    }
}

PhotoImage::Bitmap PhotoImage::shownBitmap() const {
    if (inputs_.available && image_ &&
        (imageRequest_ == inputs_.request || (standInFor_ && standInFor_ == inputs_.request))) {
        return image_->value();
    }
    return nullptr;
}

void PhotoImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (startedKey_ != loadKey()) {
        restart();
    }
}

void PhotoImage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stop();
    release();
    startedKey_.reset();
}

void PhotoImage::stop() {
    if (running_) {
        running_->cancel();
        running_.reset();
    }
    // A load already past its wait sees another run number and drops its
    // answer.
    ++run_;
}

void PhotoImage::release() {
    image_.reset();
    imageRequest_.reset();
    standInFor_.reset();
    scaled_ = QPixmap();
    scaledKey_ = {};
}

void PhotoImage::restart() {
    stop();
    // From here until the run ends the placeholder shows; the previous
    // preview's registration ends now.
    release();
    startedKey_ = loadKey();
    update();
    if (!inputs_.available || !inputs_.request) {
        return;
    }
    // The thumbnail memory holds shows in this very turn (a tile re-bound to
    // a photo shown a moment before keeps its picture), until the load
    // answers: with the proven picture, or with the failure.
    if (Bitmap held = thumbnails_.heldInMemory(*inputs_.request, previewPixels)) {
        image_ =
            Holding::make(held, inputs_.owner, inputs_.role, displayResources::of(*held), ledger_);
        standInFor_ = inputs_.request;
    }
    running_ = spawn(main_, load(QPointer<PhotoImage>(this), run_, *inputs_.request, thumbnails_));
}

Task<void> PhotoImage::load(QPointer<PhotoImage> self, std::uint64_t run, AssetReadRequest request,
                            ThumbnailService& thumbnails) {
    std::optional<ValidatedPreview> answer;
    try {
        answer = co_await thumbnails.preview(request, previewPixels, false, false);
    } catch (const std::exception&) {
        // A failed or cancelled load leaves the placeholder.
        answer.reset();
    }
    const std::stop_token token = co_await this_task::stopToken();
    if (token.stop_requested() || self.isNull()) {
        co_return;
    }
    self->finish(run, request, answer ? answer->bitmap : nullptr);
}

void PhotoImage::finish(std::uint64_t run, const AssetReadRequest& request, Bitmap bitmap) {
    if (run != run_) {
        return;
    }
    running_.reset();
    standInFor_.reset();
    if (!bitmap) {
        image_.reset();
        imageRequest_ = request;
        update();
        return;
    }
    if (!image_ || image_->value() != bitmap) {
        image_ = Holding::make(bitmap, inputs_.owner, inputs_.role, displayResources::of(*bitmap),
                               ledger_);
    }
    imageRequest_ = request;
    update();
    if (inputs_.sizeLoaded) {
        // A copy: the callback may replace this widget's inputs.
        const auto told = inputs_.sizeLoaded;
        told(CGSize{static_cast<double>(bitmap->image().width()),
                    static_cast<double>(bitmap->image().height())});
    }
}

const QPixmap& PhotoImage::scaledCopy(const QImage& image) {
    const qreal ratio = devicePixelRatioF();
    const QSize device(static_cast<int>(std::lround(width() * ratio)),
                       static_cast<int>(std::lround(height() * ratio)));
    const ScaledKey key{image.constBits(), device, ratio, inputs_.mode};
    if (key == scaledKey_ && !scaled_.isNull()) {
        return scaled_;
    }
    scaled_ =
        QPixmap::fromImage(scaledPreview(image, device, inputs_.mode == PhotoContentMode::fill));
    scaled_.setDevicePixelRatio(ratio);
    scaledKey_ = key;
    ++scaledCopies_;
    return scaled_;
}

void PhotoImage::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) {
        return;
    }
    QPainter painter(this);
    const Bitmap bitmap = shownBitmap();
    if (bitmap && !bitmap->image().isNull()) {
        const QPixmap& copy = scaledCopy(bitmap->image());
        const QSizeF drawn = copy.deviceIndependentSize();
        const QPointF origin((width() - drawn.width()) / 2, (height() - drawn.height()) / 2);
        painter.setClipRect(rect());
        painter.drawPixmap(origin, copy);
        return;
    }
    painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.06f));
    const QRectF box((width() - kPlaceholderSymbol) / 2, (height() - kPlaceholderSymbol) / 2,
                     kPlaceholderSymbol, kPlaceholderSymbol);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(painter, "photo", box, QColor::fromRgbF(1, 1, 1, 0.18f));
}

} // namespace zorvik::app
