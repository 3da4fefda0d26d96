#pragma once

#include "ZorvikApp/Engine/CGSize.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/DisplayResourceHolding.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvik::app {

class ThumbnailService;

// How a preview is scaled into its frame: whole inside (fit) or covering it
// with the overflow cut (fill).
enum class PhotoContentMode { fit, fill };

// The small picture of one photo: grid tiles, filmstrip thumbnails and the
// tab overview. It loads the photo's 512-pixel preview (never a larger cached
// one, so every view of a photo holds the same small bitmap), keeps it
// registered with the display-resource ledger under its owner and role while
// it holds it, and paints it scaled to fit or fill; otherwise a neutral
// placeholder. A photo that cannot be read keeps the placeholder; no error
// text is ever shown.
//
// The parent hands new inputs with setInputs() whenever it re-evaluates. A
// load runs while the widget is shown and is restarted whenever its key (the
// request's cache key and the availability) changes; hiding the widget
// releases the preview at once and drops a load still under way. A preview
// is shown only while the request it was loaded for equals the current
// one, so a previous photo's picture never appears after a switch. When a
// load starts, the 512-pixel thumbnail memory holds for the photo (the
// thumbnail service's heldInMemory) shows at once, until the load answers
// with the proven preview or with a failure (then the placeholder).
//
// Painting uses a device-pixel copy scaled once (smooth), remade only when
// the bitmap, the widget's size, the mode or devicePixelRatioF() changes:
// scaling sixty previews at every paint costs far more than a scroll frame.
//
// Main thread only. Loads run as tasks on `main`, which must be the thread
// the widget lives on; a load finishing after the widget is gone changes
// nothing.
class PhotoImage final : public QWidget {
public:
    using Bitmap = std::shared_ptr<const ThumbnailBitmap>;
    using Holding = DisplayResourceHolding<Bitmap>;

    static constexpr int previewPixels = 512;

    struct Services {
        // The widget's own thread as an executor.
        Executor& main;
        ThumbnailService& thumbnails;
        std::shared_ptr<DisplayResourceLedger> ledger;

        // The program's: the engine runtime's main executor, the shared
        // thumbnail service and the shared ledger.
        static Services shared();
    };

    struct Inputs {
        // Carried for the parent; not read here.
        std::string path;
        // Absent when the photo cannot be addressed.
        std::optional<AssetReadRequest> request;
        PhotoContentMode mode = PhotoContentMode::fit;
        // Whether the photo's file can be read now.
        bool available = false;
        // Whose preview this is; absent: held unaccounted.
        std::optional<DisplayResourceOwner> owner;
        DisplayResourceRole role = DisplayResourceRole::grid;
        // Told the pixel size of each preview stored, after it is stored.
        std::function<void(CGSize)> sizeLoaded;
    };

    explicit PhotoImage(Services services, QWidget* parent = nullptr);
    ~PhotoImage() override;
    PhotoImage(const PhotoImage&) = delete;
    PhotoImage& operator=(const PhotoImage&) = delete;

    // Takes the parent's current inputs; a new load key restarts the load
    // while shown, another request, availability or mode only repaints, and
    // inputs that change none of these neither load nor repaint.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const noexcept { return inputs_; }

    // "<cacheKey or unavailable>:<true|false>".
    std::string loadKey() const;
    // The preview on screen now, or null when the placeholder shows.
    Bitmap shownBitmap() const;
    // The request of the last finished load, whether it found a preview.
    const std::optional<AssetReadRequest>& imageRequest() const noexcept { return imageRequest_; }
    // The holding kept (with its ledger registration), whether shown or not.
    const std::shared_ptr<const Holding>& holding() const noexcept { return image_; }
    // How often the device-pixel copy was made (diagnostics and tests).
    std::uint64_t scaledCopies() const noexcept { return scaledCopies_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct ScaledKey {
        const void* bitmap = nullptr;
        QSize device;
        qreal ratio = 0;
        PhotoContentMode mode = PhotoContentMode::fit;
        friend bool operator==(const ScaledKey&, const ScaledKey&) = default;
    };

    void restart();
    void stop();
    void release();
    void finish(std::uint64_t run, const AssetReadRequest& request, Bitmap bitmap);
    static Task<void> load(QPointer<PhotoImage> self, std::uint64_t run, AssetReadRequest request,
                           ThumbnailService& thumbnails);
    const QPixmap& scaledCopy(const QImage& image);

    // Set at construction.
    Executor& main_;
    ThumbnailService& thumbnails_;
    const std::shared_ptr<DisplayResourceLedger> ledger_;

    // Main thread only.
    Inputs inputs_;
    std::shared_ptr<const Holding> image_;
    std::optional<AssetReadRequest> imageRequest_;
    // The request whose load `image_` stands in for, taken from memory when
    // the load started; absent once the load answered.
    std::optional<AssetReadRequest> standInFor_;
    // The key the running (or last) load was started for; absent while
    // hidden, so showing again always starts a run.
    std::optional<std::string> startedKey_;
    std::optional<SharedTask<void>> running_;
    std::uint64_t run_ = 0;
    QPixmap scaled_;
    ScaledKey scaledKey_;
    std::uint64_t scaledCopies_ = 0;
};

} // namespace zorvik::app
