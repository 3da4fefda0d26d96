#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Images/DisplayResourceDescriptors.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/PhotoCanvas/PhotoAnalysisOverlay.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/PhotoPanState.h"
#include "ZorvikApp/ViewKit/PhotoFaultText.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/Runtime/SystemClock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace zorvik::app {

namespace {

// Size asked of the thumbnail service for the preview, which shows at zoom 1 and below, and above
// 1 until the full image has arrived.
constexpr int previewPixels = 2048;
// The file's own thumbnail as a stand-in: as large as the grid's (a RAW
// file's embedded preview is larger), small enough to keep a few read ahead.
constexpr int embeddedPixels = 512;

// The size in the image's own pixels; fit and pan limits are worked out from it, so two pictures
// of one photo at different resolutions give nearly the same limits.
CGSize sizeOf(const QImage& image) {
    return {static_cast<double>(image.width()), static_cast<double>(image.height())};
}

// The "Photo unavailable" placeholder: its symbol over its title.
class Placeholder final : public QWidget {
public:
    explicit Placeholder(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("photo.preview.unavailable"));
    }
    // The title, and a line under it naming the file and why it cannot be
    // shown (none when empty).
    void setTitle(const QString& title, const QString& reason) {
        // refresh() sets the title each time it runs, so unchanged text must leave here without a
        // repaint or another accessibility update.
        if (title == title_ && reason == reason_) {
            return;
        }
        title_ = title;
        reason_ = reason;
        setAccessibleName(title);
        setAccessibleDescription(reason);
        update();
    }
    const QString& reason() const noexcept { return reason_; }

protected:
    // Everything is placed from the centre: in a widget 600 high the symbol takes 260 to 304, the
    // title 310 to 334, and the reason starts at 340.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor secondary(0x6e, 0x6e, 0x73);
        const QPointF centre(width() / 2.0, height() / 2.0);
        Symbols::paint(painter, "photo.badge.exclamationmark",
                       QRectF(centre.x() - 22, centre.y() - 40, 44, 44), secondary);
        QFont font = painter.font();
        font.setPointSizeF(15);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(secondary);
        painter.drawText(QRectF(0, centre.y() + 10, width(), 24), Qt::AlignCenter, title_);
        if (!reason_.isEmpty()) {
            font.setPointSizeF(12);
            font.setBold(false);
            painter.setFont(font);
            // Leaves 24 pixels free on each side; the lower bound of 1 keeps the width positive in
            // a widget narrower than 49 pixels.
            const QRectF lines(24, centre.y() + 40, std::max(width() - 48, 1), height());
            painter.drawText(lines, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, reason_);
        }
    }

private:
    QString title_;
    QString reason_;
};

// The chip starts hidden and without text; refresh() fills it, fits its size to the text and
// decides whether it shows. The parent owns it.
QLabel* makeChip(QWidget* parent, const char* name) {
    auto* chip = new QLabel(parent);
    chip->setObjectName(QString::fromLatin1(name));
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    chip->setContentsMargins(10, 10, 10, 10);
    chip->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(245, 245, 247, 0.92); border-radius: 8px; color: #1d1d1f; }"));
    chip->hide();
    return chip;
}

} // namespace

DetailPhotoImage::Services DetailPhotoImage::Services::shared() {
    return {EngineRuntime::shared().main, SystemClock::shared(), ThumbnailService::shared(),
            FullImageService::shared(), DisplayResourceLedger::shared()};
}

// The child widgets get the canvas as parent, so Qt deletes them with it. pointer_ is built from
// services_, which therefore has to be declared before it in the class. No load starts here; that
// waits for the widget to be visible.
DetailPhotoImage::DetailPhotoImage(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), surface_(new PhotoLayerSurface(this)),
      overlay_(new PhotoAnalysisOverlay(this)), spinner_(new QProgressBar(this)),
      placeholder_(new Placeholder(this)), loadingChip_(makeChip(this, "photo.analysis.loading")),
      failureChip_(makeChip(this, "photo.analysis.failed")),
      pointer_(new PhotoPointerInput(services_.main, services_.clock, this)) {
    setObjectName(QStringLiteral("photo.canvas"));
    auto* bar = static_cast<QProgressBar*>(spinner_);
    // An empty range makes the bar a busy indicator without a percentage, as the loads report no
    // progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->hide();
    placeholder_->hide();
    overlay_->hide();
    pointer_->holdPreview().setEnvironment(
        PhotoHoldFullScreen::Environment::system(services_.clock, services_.ledger));
    pointer_->raise();
}

// A cancelled load can still resume after this; it then finds its stop token set or its pointer to
// the canvas null, and ends without touching the canvas.
DetailPhotoImage::~DetailPhotoImage() {
    stopLoads();
}

// Identifies a preview load. Availability is part of it, so a photo that becomes available again
// starts a new load under the same cache key: "k:false" turns into "k:true".
std::string DetailPhotoImage::previewKey() const {
    return (inputs_.request ? inputs_.request->cacheKey() : std::string("unavailable")) + ":" +
           (inputs_.available ? "true" : "false");
}

// Zoom counts only as above 1 or not: going from 1.5 to 3 keeps the key and the running load,
// while crossing 1 in either direction changes it.
std::string DetailPhotoImage::fullKey() const {
    return previewKey() + (inputs_.zoom > 1 ? ":full" : ":preview");
}

void DetailPhotoImage::setInputs(Inputs inputs) {
    // True while nothing has been started or is held, which is also the state after dropAll();
    // there is no drag or full image to clear then.
    const bool first = !previewStarted_ && !imageRequest_ && !image_;
    const bool photoChanged = !(inputs.request == inputs_.request);
    const bool zoomChanged = !(inputs.zoom == inputs_.zoom);
    // The file on show replaced on disk (the same photo, another version):
    // its last picture stays until the new version's preview answers, so a
    // copy over the photo never leaves the canvas empty for a decode.
    std::shared_ptr<const Holding> lastPicture;
    if (photoChanged && inputs.available && inputs.request && inputs_.request &&
        inputs.request->projectID == inputs_.request->projectID &&
        inputs.request->memberID == inputs_.request->memberID) {
        // Must be taken before inputs_ is replaced, since displayedHolding() matches each picture
        // against the current request and would find none for the new version.
        lastPicture = displayedHolding();
    }
    inputs_ = std::move(inputs);
    // A drag belongs to the photo it began on, so it ends here. If the full image was on show and
    // is to stay as the last picture, lastPicture keeps it alive past this reset.
    if (photoChanged && !first) {
        dragOrigin_.reset();
        dragTranslation_ = {};
        fullImage_.reset();
        fullImageRequest_.reset();
    }
    // While hidden only the inputs are stored; showEvent() makes the same comparisons and catches
    // up.
    if (isVisible()) {
        if (previewStarted_ != previewKey()) {
            restartPreview(std::move(lastPicture));
        }
        if (fullStarted_ != fullKey()) {
            restartFull();
        }
        askSize();
    }
    // The pan limits depend on the zoom and on the picture on show, so the clamp comes after the
    // new inputs are stored and the loads restarted. Zooming out shrinks the limits and can leave
    // the old pan outside them.
    if (zoomChanged) {
        clampPan(canvasSize());
    }
    refresh();
}

DetailPhotoImage::Bitmap DetailPhotoImage::displayedBitmap() const {
    const std::shared_ptr<const Holding> shown = displayedHolding();
    return shown ? shown->value() : nullptr;
}

std::shared_ptr<const DetailPhotoImage::Holding> DetailPhotoImage::displayedHolding() const {
    if (!inputs_.available) {
        return nullptr;
    }
    if (fullImage_ && fullImageRequest_ == inputs_.request && inputs_.zoom > 1) {
        return fullImage_;
    }
    if (image_ && imageRequest_ == inputs_.request) {
        return image_;
    }
    if (standIn_ && standInRequest_ == inputs_.request) {
        return standIn_;
    }
    return nullptr;
}

CGSize DetailPhotoImage::canvasSize() const {
    return {static_cast<double>(width()), static_cast<double>(height())};
}

// The pan lives in the shared photoPan state rather than in the canvas; without that state it
// counts as zero.
CGSize DetailPhotoImage::currentPan() const {
    return inputs_.photoPan ? inputs_.photoPan->value.value() : CGSize{};
}

// Without a picture the image size is empty, so users of the geometry have to cope with a zero
// size.
PhotoRenderGeometry DetailPhotoImage::renderGeometry() const {
    const Bitmap bitmap = displayedBitmap();
    return {canvasSize(), bitmap ? sizeOf(bitmap->image()) : CGSize{}, inputs_.zoom, currentPan()};
}

// Keeps the picture's edges from being pulled inside the viewport. A 4000 by 3000 picture in a
// 1000 by 800 viewport has fit 0.25; at zoom 2 it covers 2000 by 1500, which gives limits of 500
// and 350, so an offset of (600, -400) becomes (500, -350). A side that does not exceed the
// viewport gets limit 0 and stays centred. With no picture or an empty size the offset comes back
// unchanged, so the pan survives a moment with nothing on show.
CGSize DetailPhotoImage::clampedPan(CGSize offset, CGSize viewport) const {
    const Bitmap bitmap = displayedBitmap();
    if (!bitmap) {
        return offset;
    }
    const CGSize b = sizeOf(bitmap->image());
    if (!(b.width > 0 && b.height > 0 && viewport.width > 0 && viewport.height > 0)) {
        return offset;
    }
    const double fit = std::min(viewport.width / b.width, viewport.height / b.height);
    const auto limit = [&](double side, double view) {
        const double l = std::max(0.0, (side * fit * inputs_.zoom - view) / 2);
        return std::isnan(l) ? 0.0 : l;
    };
    const double lx = limit(b.width, viewport.width);
    const double ly = limit(b.height, viewport.height);
    return {std::min(lx, std::max(-lx, offset.width)), std::min(ly, std::max(-ly, offset.height))};
}

// The setPan callback takes precedence; photoPan is written directly only when there is none.
void DetailPhotoImage::writePan(CGSize pan) {
    if (inputs_.setPan) {
        // Called through a copy: the callback may lead back to setInputs(), which replaces inputs_
        // and would destroy the function while it runs.
        const auto setPan = inputs_.setPan;
        setPan(pan);
    } else if (inputs_.photoPan) {
        inputs_.photoPan->update(pan);
    }
}

void DetailPhotoImage::clampPan(CGSize viewport) {
    const CGSize pan = currentPan();
    const CGSize clamped = clampedPan(pan, viewport);
    // A pan that is not finite is neither written back nor used to move the drag origin.
    if (!std::isfinite(pan.width) || !std::isfinite(pan.height)) {
        return;
    }
    // Writing only a changed value spares the owner a callback for a pan that is already within
    // its limits.
    if (!(clamped == pan)) {
        writePan(clamped);
    }
    // The origin is set so that origin plus translation gives the clamped pan. With the pan
    // clamped to 200 after a translation of 300 it becomes -100, and a next translation of 290
    // proposes 190.
    if (dragOrigin_) {
        // The next drag step continues from the clamped place, no jump.
        dragOrigin_ = CGSize{clamped.width - dragTranslation_.width,
                             clamped.height - dragTranslation_.height};
    }
}

// The translation is taken as counted from the start of the drag, so each step adds the whole of
// it to the origin instead of adding to the last pan. Movement beyond a limit is therefore not
// lost: the pointer has to come back by the same distance before the picture moves again.
void DetailPhotoImage::drag(const PhotoPointerInput::Drag& drag) {
    using Kind = PhotoPointerInput::Drag::Kind;
    switch (drag.kind) {
    case Kind::began:
        dragOrigin_ = currentPan();
        dragTranslation_ = {};
        return;
    case Kind::changed: {
        const CGSize t = drag.translation;
        if (!std::isfinite(t.width) || !std::isfinite(t.height)) {
            return;
        }
        // The origin is missing when setInputs() cleared it for a new photo during the drag.
        if (!dragOrigin_) {
            dragOrigin_ = currentPan();
        }
        dragTranslation_ = t;
        const CGSize proposed{dragOrigin_->width + t.width, dragOrigin_->height + t.height};
        writePan(clampedPan(proposed, canvasSize()));
        return;
    }
    case Kind::ended:
        dragOrigin_.reset();
        dragTranslation_ = {};
        return;
    }
}

// An empty function means that the point hits no face or that faces cannot be chosen now;
// otherwise the returned function selects the face when it is called.
std::function<void()> DetailPhotoImage::faceClick(QPointF point) const {
    if (!inputs_.faceOverlay || !inputs_.analysis || !inputs_.selectFace) {
        return {};
    }
    PhotoRenderGeometry geometry = renderGeometry();
    geometry.pan = currentPan();
    const FaceAnalysisRegion* region =
        geometry.face(CGPoint{point.x(), point.y()}, inputs_.analysis->metadata.regions);
    if (region == nullptr) {
        return {};
    }
    // Holds copies of the callback and the region, because inputs_ and its analysis may be
    // replaced before the function is called.
    return [select = inputs_.selectFace, face = *region] {
        select(face);
    };
}

void DetailPhotoImage::stopLoads() {
    if (previewRun_) {
        previewRun_.cancel();
        previewRun_ = {};
    }
    if (fullRun_) {
        fullRun_.cancel();
        fullRun_ = {};
    }
    if (standInRun_) {
        standInRun_.cancel();
        standInRun_ = {};
    }
    if (embeddedRun_) {
        embeddedRun_.cancel();
        embeddedRun_ = {};
    }
    if (sizeRun_) {
        sizeRun_.cancel();
        sizeRun_ = {};
    }
    for (SharedTask<void>& running : upcomingRuns_) {
        running.cancel();
    }
    upcomingRuns_.clear();
    // Moving both numbers on makes the Arrived methods turn away an answer from any earlier run.
    // The size load has no number; sizeArrived() compares the request instead.
    ++previewGeneration_;
    ++fullGeneration_;
}

void DetailPhotoImage::restartPreview(std::shared_ptr<const Holding> lastPicture) {
    if (previewRun_) {
        previewRun_.cancel();
        previewRun_ = {};
    }
    if (standInRun_) {
        standInRun_.cancel();
        standInRun_ = {};
    }
    if (embeddedRun_) {
        embeddedRun_.cancel();
        embeddedRun_ = {};
    }
    const std::uint64_t run = ++previewGeneration_;
    previewStarted_ = previewKey();
    image_.reset();
    imageRequest_.reset();
    standIn_.reset();
    standInRequest_.reset();
    imageFailed_ = false;
    if (!inputs_.available || !inputs_.request) {
        // With nothing to load there is no answer to wait for; the flag makes refresh() show the
        // placeholder instead of the spinner when the photo is available but has no request.
        imageFailed_ = true;
        return;
    }
    const QPointer<DetailPhotoImage> self(this);
    // A picture of the photo that memory holds shows in this very turn,
    // without waiting for the service's queue; only one that is not in memory
    // is looked for in the disk cache, beside the preview's load.
    if (Bitmap held = services_.thumbnails.heldInMemory(*inputs_.request)) {
        standIn_ = Holding::make(held, inputs_.owner, DisplayResourceRole::detailPreview,
                                 displayResources::of(*held), services_.ledger);
        standInRequest_ = inputs_.request;
    } else if (Bitmap own = services_.thumbnails.heldEmbedded(*inputs_.request)) {
        // Read ahead while the photo before it showed.
        standIn_ = Holding::make(own, inputs_.owner, DisplayResourceRole::detailPreview,
                                 displayResources::of(*own), services_.ledger);
        standInRequest_ = inputs_.request;
        standInRun_ =
            spawn(services_.main, loadStandIn(self, run, *inputs_.request, services_.thumbnails));
    } else if (lastPicture) {
        // Still accounted as it was (preview or full image) while it shows.
        standIn_ = std::move(lastPicture);
        standInRequest_ = inputs_.request;
    } else {
        // Memory holds nothing of it (a photo never shown, stepped onto
        // while the folder's analysis keeps every decoder busy): the file's
        // own small picture, read in a millisecond, shows until the 512-pixel
        // thumbnail is found in the disk cache or the preview answers.
        standInRun_ =
            spawn(services_.main, loadStandIn(self, run, *inputs_.request, services_.thumbnails));
        embeddedRun_ =
            spawn(services_.main, loadEmbedded(self, run, *inputs_.request, services_.thumbnails));
    }
    previewRun_ =
        spawn(services_.main, loadPreview(self, run, *inputs_.request, services_.thumbnails));
    // Comes last, so that the loads of the photo on show are spawned before those of its
    // neighbours.
    readUpcoming();
}

// Replaces the whole set of runs: one for a photo that is still upcoming is cancelled too, and
// spawned again unless its picture is in memory by now.
void DetailPhotoImage::readUpcoming() {
    for (SharedTask<void>& running : upcomingRuns_) {
        running.cancel();
    }
    upcomingRuns_.clear();
    for (const AssetReadRequest& request : inputs_.upcoming) {
        if (services_.thumbnails.heldInMemory(request) ||
            services_.thumbnails.heldEmbedded(request)) {
            continue;
        }
        upcomingRuns_.push_back(spawn(services_.main, readAhead(request, services_.thumbnails)));
    }
}

// The picture itself is discarded here; restartPreview() looks for it later with heldEmbedded().
// The request is taken by value because the task outlives the loop that spawned it.
Task<void> DetailPhotoImage::readAhead(AssetReadRequest request, ThumbnailService& thumbnails) {
    try {
        (void)co_await thumbnails.embeddedThumbnail(std::move(request), embeddedPixels, true);
    } catch (const std::exception&) {
        // Nothing read ahead: the step reads it then.
    }
}

void DetailPhotoImage::restartFull() {
    if (fullRun_) {
        fullRun_.cancel();
        fullRun_ = {};
    }
    const std::uint64_t run = ++fullGeneration_;
    fullStarted_ = fullKey();
    // At zoom 1 or below the full image is released, not kept for later, so zooming in again asks
    // the service again.
    if (!inputs_.available || !inputs_.request || !(inputs_.zoom > 1)) {
        fullImage_.reset();
        fullImageRequest_.reset();
        return;
    }
    fullRun_ = spawn(services_.main, loadFull(QPointer<DetailPhotoImage>(this), run,
                                              *inputs_.request, services_.fullImages));
}

// Static with a weak pointer, because the canvas can be deleted while the load is suspended. An
// exception and an empty answer both arrive as a null bitmap, which previewArrived() treats as the
// failure.
Task<void> DetailPhotoImage::loadPreview(QPointer<DetailPhotoImage> self, std::uint64_t run,
                                         AssetReadRequest request, ThumbnailService& thumbnails) {
    std::optional<ValidatedPreview> answer;
    try {
        answer = co_await thumbnails.preview(request, previewPixels, true, false);
    } catch (const std::exception&) {
        answer.reset();
    }
    // Checked after the wait, since both the cancelling and the end of the canvas can happen
    // during it.
    const std::stop_token token = co_await this_task::stopToken();
    if (token.stop_requested() || self.isNull()) {
        co_return;
    }
    self->previewArrived(run, request, answer ? answer->bitmap : nullptr);
}

Task<void> DetailPhotoImage::loadPicture(QPointer<DetailPhotoImage> self, std::uint64_t run,
                                         AssetReadRequest request, Task<Bitmap> reading,
                                         Arrived arrived) {
    Bitmap answer;
    try {
        answer = co_await std::move(reading);
    } catch (const std::exception&) {
        answer.reset();
    }
    const std::stop_token token = co_await this_task::stopToken();
    if (token.stop_requested() || self.isNull()) {
        co_return;
    }
    ((*self).*arrived)(run, request, std::move(answer));
}

Task<void> DetailPhotoImage::loadStandIn(QPointer<DetailPhotoImage> self, std::uint64_t run,
                                         AssetReadRequest request, ThumbnailService& thumbnails) {
    // Made in a statement of its own: the order in which call arguments are evaluated is not
    // fixed, so inside the call below the request could be moved away before it is read.
    Task<Bitmap> reading = thumbnails.cachedDisplayThumbnail(request);
    return loadPicture(std::move(self), run, std::move(request), std::move(reading),
                       &DetailPhotoImage::standInArrived);
}

Task<void> DetailPhotoImage::loadEmbedded(QPointer<DetailPhotoImage> self, std::uint64_t run,
                                          AssetReadRequest request, ThumbnailService& thumbnails) {
    Task<Bitmap> reading = thumbnails.embeddedThumbnail(request, embeddedPixels);
    return loadPicture(std::move(self), run, std::move(request), std::move(reading),
                       &DetailPhotoImage::embeddedArrived);
}

// Asks for the photo's pixel size only when the inputs lack it and someone listens. sizeAsked_
// allows one question for each cache key, so a failed one is not repeated at every setInputs();
// dropAll() clears it, and the next show may ask again.
void DetailPhotoImage::askSize() {
    const CGSize known = inputs_.sourcePixels;
    if ((known.width > 0 && known.height > 0) || !inputs_.available || !inputs_.request ||
        !inputs_.originalSize) {
        return;
    }
    std::string key = inputs_.request->cacheKey();
    if (sizeAsked_ == key) {
        return;
    }
    sizeAsked_ = std::move(key);
    if (sizeRun_) {
        sizeRun_.cancel();
    }
    sizeRun_ = spawn(services_.main, loadSize(QPointer<DetailPhotoImage>(this), *inputs_.request,
                                              services_.fullImages));
}

Task<void> DetailPhotoImage::loadSize(QPointer<DetailPhotoImage> self, AssetReadRequest request,
                                      FullImageService& fullImages) {
    std::optional<QSize> size;
    try {
        size = co_await fullImages.uprightSize(request);
    } catch (const std::exception&) {
        size.reset();
    }
    const std::stop_token token = co_await this_task::stopToken();
    if (token.stop_requested() || self.isNull()) {
        co_return;
    }
    self->sizeArrived(request, size);
}

void DetailPhotoImage::sizeArrived(const AssetReadRequest& request, std::optional<QSize> size) {
    sizeRun_ = {};
    // This load has no run number, so the request decides whether the answer still belongs to the
    // photo on show.
    if (!size || !(inputs_.request == request) || !inputs_.originalSize) {
        return;
    }
    const auto told = inputs_.originalSize;
    told(CGSize{static_cast<double>(size->width()), static_cast<double>(size->height())});
}

Task<void> DetailPhotoImage::loadFull(QPointer<DetailPhotoImage> self, std::uint64_t run,
                                      AssetReadRequest request, FullImageService& fullImages) {
    Task<Bitmap> reading = fullImages.image(request);
    return loadPicture(std::move(self), run, std::move(request), std::move(reading),
                       &DetailPhotoImage::fullArrived);
}

void DetailPhotoImage::previewArrived(std::uint64_t run, const AssetReadRequest& request,
                                      Bitmap bitmap) {
    if (run != previewGeneration_) {
        return;
    }
    // Lets go of the run that is delivering this answer; it needs no cancelling.
    previewRun_ = {};
    // The stand-in shows only until the preview answers: a preview takes its
    // place, and a failure (the file deleted or made unreadable since its
    // thumbnail entered memory) shows as the failure, never as the old
    // picture. A lookup still running has nothing left to show.
    if (standInRun_) {
        standInRun_.cancel();
        standInRun_ = {};
    }
    if (embeddedRun_) {
        embeddedRun_.cancel();
        embeddedRun_ = {};
    }
    standIn_.reset();
    standInRequest_.reset();
    image_ = bitmap ? Holding::make(bitmap, inputs_.owner, DisplayResourceRole::detailPreview,
                                    displayResources::of(*bitmap), services_.ledger)
                    : nullptr;
    // Set for a failure as well: it tells standInArrived() and embeddedArrived() that the preview
    // has answered and that they must not show anything more.
    imageRequest_ = request;
    imageFailed_ = !bitmap;
    refresh();
    // The callback comes last, from a copy, because it may lead back to setInputs(); by then the
    // members are settled and the canvas is refreshed.
    if (bitmap && inputs_.previewSize) {
        const auto told = inputs_.previewSize;
        told(sizeOf(bitmap->image()));
    }
}

void DetailPhotoImage::fullArrived(std::uint64_t run, const AssetReadRequest& request,
                                   Bitmap bitmap) {
    if (run != fullGeneration_) {
        return;
    }
    fullRun_ = {};
    // A failed full load sets no failure flag: the pointer stays null and displayedHolding() falls
    // back to the preview.
    fullImage_ = bitmap ? Holding::make(bitmap, inputs_.owner, DisplayResourceRole::detailFull,
                                        displayResources::of(*bitmap), services_.ledger)
                        : nullptr;
    fullImageRequest_ = request;
    refresh();
    if (bitmap && inputs_.originalSize) {
        const auto told = inputs_.originalSize;
        told(sizeOf(bitmap->image()));
    }
}

void DetailPhotoImage::standInArrived(std::uint64_t run, const AssetReadRequest& request,
                                      Bitmap bitmap) {
    if (run != previewGeneration_) {
        return;
    }
    standInRun_ = {};
    // Nothing to show, or the preview has answered already (with a picture
    // or with a failure).
    if (!bitmap || imageRequest_ == request) {
        return;
    }
    // Held as the preview is, for the few moments until the preview comes.
    standIn_ = Holding::make(bitmap, inputs_.owner, DisplayResourceRole::detailPreview,
                             displayResources::of(*bitmap), services_.ledger);
    standInRequest_ = request;
    refresh();
}

void DetailPhotoImage::embeddedArrived(std::uint64_t run, const AssetReadRequest& request,
                                       Bitmap bitmap) {
    if (run != previewGeneration_) {
        return;
    }
    embeddedRun_ = {};
    // Only in place of nothing: the thumbnail found in the disk cache is
    // sharper, and the preview's answer (a picture or a failure) is final.
    if (!bitmap || imageRequest_ == request || (standIn_ && standInRequest_ == request)) {
        return;
    }
    standIn_ = Holding::make(bitmap, inputs_.owner, DisplayResourceRole::detailPreview,
                             displayResources::of(*bitmap), services_.ledger);
    standInRequest_ = request;
    refresh();
}

// Clearing the started keys matters as much as dropping the pictures: an empty key differs from
// every real one, so the next showEvent() starts the loads afresh.
void DetailPhotoImage::dropAll() {
    stopLoads();
    previewStarted_.reset();
    fullStarted_.reset();
    sizeAsked_.reset();
    dragOrigin_.reset();
    dragTranslation_ = {};
    image_.reset();
    imageRequest_.reset();
    standIn_.reset();
    standInRequest_.reset();
    fullImage_.reset();
    fullImageRequest_.reset();
    lastBitmapSize_.reset();
    surface_->stop();
}

// Makes up for inputs set while hidden. No last picture is passed, as hiding has dropped them all.
void DetailPhotoImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (previewStarted_ != previewKey()) {
        restartPreview();
    }
    if (fullStarted_ != fullKey()) {
        restartFull();
    }
    askSize();
    refresh();
}

void DetailPhotoImage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    dropAll();
}

// The four children cover the canvas from its origin and so share its coordinates. The clamp is
// needed because the pan limits depend on the viewport: a larger canvas allows less pan at the
// same zoom if it grows in only the side that does not set the fit.
void DetailPhotoImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QRect area = rect();
    surface_->setGeometry(area);
    overlay_->setGeometry(area);
    placeholder_->setGeometry(area);
    pointer_->setGeometry(area);
    clampPan(canvasSize());
    refresh();
}

// Brings every child in line with the inputs and the pictures held. It starts no load and can run
// again at any time, so each change of state simply ends with it.
void DetailPhotoImage::refresh() {
    const Bitmap bitmap = displayedBitmap();
    const std::optional<CGSize> size =
        bitmap ? std::optional(sizeOf(bitmap->image())) : std::nullopt;
    if (size && lastBitmapSize_ && !(*size == *lastBitmapSize_)) {
        // Stored before the clamp, because its pan callback may come back here through setInputs()
        // and must not find the same change again.
        lastBitmapSize_ = size;
        clampPan(canvasSize());
    }
    lastBitmapSize_ = size;

    // Read after the clamp, so that the surface and the hold preview get the corrected pan.
    const PhotoRenderGeometry geometry = renderGeometry();
    if (bitmap) {
        surface_->observe(inputs_.photoPan);
        surface_->update(bitmap, geometry);
        surface_->show();
    } else {
        surface_->hide();
    }
    if (bitmap && inputs_.analysis) {
        overlay_->observe(inputs_.photoPan);
        // The pan is not among these values; the overlay gets the pan state itself through
        // observe().
        overlay_->configure({inputs_.analysis, geometry.image, geometry.viewport, inputs_.zoom,
                             inputs_.overlay, inputs_.faceOverlay, inputs_.focusOverlay,
                             inputs_.language, inputs_.selectFace});
        overlay_->show();
    } else {
        overlay_->hide();
    }
    // Exactly one of three shows: the picture, the spinner while an answer is still due, or the
    // placeholder once the photo is unavailable or its preview has failed.
    const bool waiting = !bitmap && inputs_.available && !imageFailed_;
    spinner_->setVisible(waiting);
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    placeholder_->setVisible(!bitmap && !waiting);
    const QString reason = inputs_.unreadableReason
                               ? ShellText::qText(PhotoFaultText::line(
                                     inputs_.path, *inputs_.unreadableReason, inputs_.language))
                               : QString();
    // The cast holds because the constructor creates placeholder_ as a Placeholder, a type known
    // only inside this file.
    static_cast<Placeholder*>(placeholder_)
        ->setTitle(ShellText::qText(localized(inputs_.language, "照片不可用", "Photo unavailable")),
                   reason);

    const bool raw = assetMemberKind(inputs_.path) == AssetMemberKind::raw;
    loadingChip_->setText(
        raw ? ShellText::qText(
                  localized(inputs_.language, "正在分析 RAW 内嵌预览…", "Analyzing RAW preview…"))
            : ShellText::qText(localized(inputs_.language, "正在分析照片…", "Analyzing photo…")));
    loadingChip_->adjustSize();
    loadingChip_->move(12, 12);
    loadingChip_->setVisible(inputs_.analysisLoading);
    // A file that shows in part (a JPEG cut short) names itself and its
    // fault here, as the placeholder does for a file that does not show.
    QStringList failure;
    if (inputs_.analysisError) {
        failure << ShellText::qText(
            localized(inputs_.language, "分析不可用", "Analysis unavailable"));
    }
    if (bitmap && !reason.isEmpty()) {
        failure << reason;
    }
    failureChip_->setText(failure.join(u'\n'));
    failureChip_->adjustSize();
    // The same corner as the loading chip; the stacking at the end puts this one over it when both
    // show.
    failureChip_->move(12, 12);
    failureChip_->setVisible(!failure.isEmpty());

    QPointer<DetailPhotoImage> self(this);
    PhotoPointerInput::Callbacks callbacks;
    callbacks.onDrag = [self](const PhotoPointerInput::Drag& drag) {
        if (self) {
            self->drag(drag);
        }
    };
    callbacks.doubleClick = inputs_.doubleClick;
    callbacks.pinch = inputs_.pinch;
    // The face is looked up when the click comes, with the geometry of that moment, not with the
    // one computed in this refresh.
    callbacks.faceClick = [self](QPointF point) -> std::function<void()> {
        return self ? self->faceClick(point) : std::function<void()>();
    };
    PhotoHoldFullScreen hold;
    hold.bitmap = bitmap;
    hold.geometry = geometry;
    hold.sourcePixels = inputs_.sourcePixels;
    // At zoom 2 this is true if the zoom was not an automatic fill; at zoom 1 it is false either
    // way.
    hold.preserveMagnification = !inputs_.automaticFill && inputs_.zoom > 1;
    hold.owner = inputs_.owner;
    hold.photoPan = inputs_.photoPan;
    hold.analysis = inputs_.analysis;
    hold.overlay = inputs_.overlay;
    hold.faceOverlay = inputs_.faceOverlay;
    hold.focusOverlay = inputs_.focusOverlay;
    hold.languageCode = inputs_.language;
    // Serves both activation and panning of the hold preview, and passes the offset to writePan()
    // without the clamping that drag() applies.
    const auto write = [self](CGSize offset) {
        if (self) {
            self->writePan(offset);
        }
    };
    hold.onActivate = write;
    hold.onPan = write;
    pointer_->configure(inputs_.request ? inputs_.request->cacheKey() : inputs_.path,
                        std::move(callbacks), std::move(hold));
    // The pointer input on top, the failure chip right under it. Raising the
    // chip and then the pointer would restack both at every refresh, and
    // each restacking repaints the whole canvas with all that lies over it;
    // raise() and stackUnder() leave an order that already holds alone.
    pointer_->raise();
    failureChip_->stackUnder(pointer_);
}

} // namespace zorvik::app
