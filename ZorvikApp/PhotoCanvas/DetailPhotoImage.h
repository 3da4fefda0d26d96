#pragma once

#include "ZorvikApp/Engine/CGSize.h"
#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/PhotoRenderGeometry.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/DisplayResourceHolding.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/PhotoCanvas/PhotoPointerInput.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace zorvik::app {

class FullImageService;
class PhotoAnalysisOverlay;
class PhotoLayerSurface;
class PhotoPanState;
class ThumbnailService;

// The canvas of the detail screen: one photo, zoomed and panned. At once a
// picture of the photo that memory holds (its preview, else its 512-pixel
// thumbnail, as after the grid or the filmstrip showed it), found in the
// same turn as the photo changes, whatever work the thumbnail service has
// queued; else the small picture the file carries itself (its Exif
// thumbnail, a RAW file's embedded preview), read in a millisecond, until
// its thumbnail from the disk cache is read; so stepping through photos
// never shows an empty canvas, also onto photos never shown while the
// folder's analysis keeps every decoder busy. Then a preview of at
// most 2048 pixels in its place: the stand-in shows only until the preview
// answers, and a failed preview (the file deleted or made unreadable since
// its thumbnail entered memory) shows "Photo unavailable", never the old
// picture. When the photo's file is replaced on disk (the same photo, a new
// version), the picture on show stays until the new version's preview
// answers, unless memory holds a picture of the new version: a copy over the
// photo never shows an empty canvas while the new file decodes. While the zoom is past fit (above
// 1) also the full-resolution image, shown in its place once it arrives and dropped as soon as the
// zoom returns to 1 or below. Each held bitmap is accounted in the display-resource ledger under
// the tab (detailPreview, detailFull) and shown only while the request it was loaded for is the
// current one, so a late answer for another photo never shows.
//
// Stacked back to front: the layer surface and, with an analysis, the
// overlay (or a spinner, or the "Photo unavailable" placeholder), the
// analysis chips in the top-left corner, and the pointer input on top. This
// view owns the pan arithmetic: drags become pan offsets written through
// `setPan`, clamped so the photo never leaves more of the canvas empty than
// it must; it never changes the zoom (double clicks and pinches go to the
// detail screen through its callbacks).
//
// Main thread only. The services are the program's shared ones unless a
// test names its own.
class DetailPhotoImage final : public QWidget {
public:
    using Bitmap = std::shared_ptr<const ThumbnailBitmap>;
    using Holding = DisplayResourceHolding<Bitmap>;

    struct Services {
        Executor& main;
        Clock& clock;
        ThumbnailService& thumbnails;
        FullImageService& fullImages;
        std::shared_ptr<DisplayResourceLedger> ledger;

        static Services shared();
    };

    struct Inputs {
        std::string path;
        std::optional<AssetReadRequest> request;
        bool available = false;
        // Why the photo cannot be shown (whole), as the catalogue's analysis
        // found it; the placeholder names the file with it, or the failure
        // chip when part of the photo shows (a JPEG cut short).
        std::optional<std::string> unreadableReason;
        // The tab fills the canvas automatically: the hold preview never
        // keeps the on-screen magnification.
        bool automaticFill = false;
        std::function<void(const FaceAnalysisRegion&)> selectFace;
        bool overlay = false;
        bool faceOverlay = false;
        bool focusOverlay = false;
        // The current photo's analysis, only when it belongs to this photo.
        std::shared_ptr<const FocusAnalysis> analysis;
        bool analysisLoading = false;
        std::optional<std::string> analysisError;
        double zoom = 1;
        CGSize sourcePixels;
        std::optional<DisplayResourceOwner> owner;
        // The tab's pan: read from `photoPan`, written through `setPan`
        // (which publishes on `photoPan`).
        std::shared_ptr<PhotoPanState> photoPan;
        std::function<void(CGSize)> setPan;
        std::function<void(CGSize)> previewSize;
        // Told the pixel size of each full image stored, and, while
        // `sourcePixels` is unusable (the catalogue knows no size because
        // the photo's analysis failed), the full image's size read from the
        // file's header as soon as the photo shows, so the zoom's scale
        // stands on the real pixel size before any full decode.
        std::function<void(CGSize)> originalSize;
        std::function<void(QPointF)> doubleClick;
        std::function<void(double)> pinch;
        // The "language" preference.
        std::string language;
        // The photos a step may show next (the next few in the direction of
        // the last step, and the one behind), nearest first: the pictures
        // their files carry are read ahead, after the photo on show's, so a
        // step onto one memory holds nothing else of shows it in the turn of
        // the step, also in a run of keys faster than previews decode.
        std::vector<AssetReadRequest> upcoming;
    };

    explicit DetailPhotoImage(Services services, QWidget* parent = nullptr);
    ~DetailPhotoImage() override;

    void setInputs(Inputs inputs);
    const Inputs& inputs() const noexcept { return inputs_; }

    // What shows now: the full image while zoomed in and loaded for the
    // current request, else the preview loaded for it, else the thumbnail
    // found for it, else nothing.
    Bitmap displayedBitmap() const;
    PhotoRenderGeometry renderGeometry() const;
    // Per axis max(0, (displayed − canvas) / 2) for `viewport`; the offset
    // clamped by it, unchanged while nothing is shown.
    CGSize clampedPan(CGSize offset, CGSize viewport) const;
    // The pointer input's drag and face-click handling.
    void drag(const PhotoPointerInput::Drag& drag);
    std::function<void()> faceClick(QPointF point) const;

    const std::shared_ptr<const Holding>& previewHolding() const noexcept { return image_; }
    const std::shared_ptr<const Holding>& fullHolding() const noexcept { return fullImage_; }
    const std::shared_ptr<const Holding>& thumbnailHolding() const noexcept { return standIn_; }
    PhotoLayerSurface& surface() const noexcept { return *surface_; }
    PhotoAnalysisOverlay& overlay() const noexcept { return *overlay_; }
    PhotoPointerInput& pointer() const noexcept { return *pointer_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::string previewKey() const;
    std::string fullKey() const;
    // `lastPicture`: what showed of the photo before its file was replaced,
    // shown until the new version's preview answers when memory holds no
    // picture of that version.
    void restartPreview(std::shared_ptr<const Holding> lastPicture = nullptr);
    std::shared_ptr<const Holding> displayedHolding() const;
    void restartFull();
    void stopLoads();
    void dropAll();
    // Waits for `reading` (a failure reads as no picture) and hands what it
    // read to `arrived`, unless the load was stopped or the canvas is gone
    // meanwhile. The stand-in, the file's own picture and the full image
    // load through it.
    using Arrived = void (DetailPhotoImage::*)(std::uint64_t, const AssetReadRequest&, Bitmap);
    static Task<void> loadPicture(QPointer<DetailPhotoImage> self, std::uint64_t run,
                                  AssetReadRequest request, Task<Bitmap> reading, Arrived arrived);
    static Task<void> loadPreview(QPointer<DetailPhotoImage> self, std::uint64_t run,
                                  AssetReadRequest request, ThumbnailService& thumbnails);
    static Task<void> loadStandIn(QPointer<DetailPhotoImage> self, std::uint64_t run,
                                  AssetReadRequest request, ThumbnailService& thumbnails);
    void readUpcoming();
    static Task<void> readAhead(AssetReadRequest request, ThumbnailService& thumbnails);
    static Task<void> loadEmbedded(QPointer<DetailPhotoImage> self, std::uint64_t run,
                                   AssetReadRequest request, ThumbnailService& thumbnails);
    static Task<void> loadSize(QPointer<DetailPhotoImage> self, AssetReadRequest request,
                               FullImageService& fullImages);
    void askSize();
    void sizeArrived(const AssetReadRequest& request, std::optional<QSize> size);
    static Task<void> loadFull(QPointer<DetailPhotoImage> self, std::uint64_t run,
                               AssetReadRequest request, FullImageService& fullImages);
    void previewArrived(std::uint64_t run, const AssetReadRequest& request, Bitmap bitmap);
    void fullArrived(std::uint64_t run, const AssetReadRequest& request, Bitmap bitmap);
    void standInArrived(std::uint64_t run, const AssetReadRequest& request, Bitmap bitmap);
    void embeddedArrived(std::uint64_t run, const AssetReadRequest& request, Bitmap bitmap);
    CGSize currentPan() const;
    void writePan(CGSize pan);
    void clampPan(CGSize viewport);
    CGSize canvasSize() const;
    void refresh();

    // Set at construction.
    Services services_;
    PhotoLayerSurface* surface_;
    PhotoAnalysisOverlay* overlay_;
    QWidget* spinner_;
    QWidget* placeholder_;
    QLabel* loadingChip_;
    QLabel* failureChip_;
    PhotoPointerInput* pointer_;

    // Main thread only.
    Inputs inputs_;
    std::shared_ptr<const Holding> image_;
    std::shared_ptr<const Holding> fullImage_;
    std::optional<AssetReadRequest> imageRequest_;
    std::optional<AssetReadRequest> fullImageRequest_;
    bool imageFailed_ = false;
    // The picture shown until the preview arrives, with the request it was
    // found for: taken from memory at once, else looked up in the disk cache
    // beside the preview's load.
    std::shared_ptr<const Holding> standIn_;
    std::optional<AssetReadRequest> standInRequest_;
    SharedTask<void> standInRun_;
    // The read of the thumbnail the file carries itself, shown while
    // nothing better stands in.
    SharedTask<void> embeddedRun_;
    // The reads ahead of the upcoming photos' own thumbnails.
    std::vector<SharedTask<void>> upcomingRuns_;
    // The header read of the photo's size: the cache key it was asked for.
    std::optional<std::string> sizeAsked_;
    SharedTask<void> sizeRun_;
    std::optional<std::string> previewStarted_;
    std::optional<std::string> fullStarted_;
    SharedTask<void> previewRun_;
    SharedTask<void> fullRun_;
    std::uint64_t previewGeneration_ = 0;
    std::uint64_t fullGeneration_ = 0;
    // The drag in progress: the pan at its start and the last translation.
    std::optional<CGSize> dragOrigin_;
    CGSize dragTranslation_;
    std::optional<CGSize> lastBitmapSize_;
};

} // namespace zorvik::app
