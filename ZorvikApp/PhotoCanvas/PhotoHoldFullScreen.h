#pragma once

#include "ZorvikApp/Engine/CGSize.h"
#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/PhotoRenderGeometry.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/DisplayResourceHolding.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Published.h"

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QEvent;
class QMouseEvent;
class QTimer;
class QWidget;

namespace zorvik::app {

class PhotoAnalysisOverlay;
class PhotoLayerSurface;
class PhotoPanState;
class PhotoPointerInput;

// Press and hold the left button still on the detail photo for 0.4 s and
// the photo opens over the whole screen; release and it closes. While the
// button stays down, moving the pointer pans the full-screen picture and the
// pan is carried back to the detail view (so after the release the detail
// view shows the region last looked at). Escape and the application losing
// the active state close it too.
//
// This value is what the detail canvas hands to the pointer input on every
// refresh; the Coordinator below recognises the hold and owns the window.
struct PhotoHoldFullScreen {
    // The bitmap the detail view shows now; without it nothing is armed.
    std::shared_ptr<const ThumbnailBitmap> bitmap;
    // The detail view's geometry of the same refresh.
    PhotoRenderGeometry geometry;
    // Pixel size of the source file; a side of 0 or less means unknown.
    CGSize sourcePixels;
    // Keep the on-screen magnification and pan instead of filling the screen
    // (never beyond one source pixel per device pixel).
    bool preserveMagnification = false;
    std::optional<DisplayResourceOwner> owner;
    // The tab's pan, read at the press.
    std::shared_ptr<PhotoPanState> photoPan;
    std::shared_ptr<const FocusAnalysis> analysis;
    bool overlay = false;
    bool faceOverlay = false;
    bool focusOverlay = false;
    std::string languageCode;
    // Once, when the window opens: the detail pan at the press.
    std::function<void(CGSize)> onActivate;
    // While the window pans: its pan mapped into the detail geometry.
    std::function<void(CGSize)> onPan;

    // The hold gesture: where the press was (window points) and when the
    // window is due; `showing` while it is open.
    struct Recognition {
        std::optional<QPointF> origin;
        std::optional<Clock::TimePoint> deadline;
        bool showing = false;
    };

    // What the coordinator reads of the world, replaceable in tests.
    struct Environment {
        // The continuous clock the deadline is taken on.
        Clock* clock = nullptr;
        // Where the open window's bitmaps are accounted (role fullscreen).
        std::shared_ptr<DisplayResourceLedger> ledger;
        // The mouse buttons held now.
        std::function<Qt::MouseButtons()> mouseButtons;
        // Calls its argument whenever the application stops being active,
        // until the answered subscription goes.
        std::function<Subscription(std::function<void()>)> observeResignActive;

        // The program's: QGuiApplication's buttons and state changes.
        static Environment system(Clock& clock, std::shared_ptr<DisplayResourceLedger> ledger);
    };

    class Coordinator;
};

// Recognises the hold, owns the full-screen window and handles the events
// while a hold is pending or open. The pointer input creates one, calls
// start(), hands it every press that begins a drag (begin), replaces
// `configuration` on every refresh, dismisses on a photo change and stops it
// when it goes.
//
// The window: a frameless top-level over the whole screen of the detail
// window (QScreen::geometry, menu and panel areas included), black, above
// other windows, never focused and transparent for input, so every event
// still goes to the detail window; an application event filter watches what
// Qt delivers to windows (each input event once) for the left release, left
// drags, keys and wheels. It shows the bitmap decoded for the detail view
// (nothing is loaded to open it) with a geometry of its own and, with an
// overlay switch on, the analysis over it; a pan state of its own moves
// both. It is never refreshed while open: only the pan changes.
//
// Main thread only. The filter, the 20 ms timer and the state observer hold
// nothing but this object, which dies with its pointer input.
class PhotoHoldFullScreen::Coordinator final : public QObject {
public:
    explicit Coordinator(Environment environment);
    ~Coordinator() override;

    // Replaces what is read of the world; call before start().
    void setEnvironment(Environment environment);
    void setView(PhotoPointerInput* view);

    // The latest configuration.
    std::optional<PhotoHoldFullScreen> configuration;

    // Installs the event filter and the state observer.
    void start();
    // A left press on the pointer view: may arm a hold.
    void begin(QMouseEvent& event);
    // Closes whatever is open or pending and clears the preview's state;
    // safe at any time, any number of times. Leaves the swallowing of drags
    // until the release as it was.
    void dismiss();
    // dismiss(), then removes the filter and the observer and forgets the
    // configuration.
    void stop();

    // What is open now, for tests and the program's screenshots.
    QWidget* window() const noexcept { return panel_; }
    PhotoLayerSurface* surface() const noexcept { return surface_; }
    PhotoAnalysisOverlay* overlay() const noexcept { return overlay_; }
    const std::shared_ptr<PhotoPanState>& previewPan() const noexcept { return previewPan_; }
    const Recognition& recognition() const noexcept { return recognition_; }
    bool swallowsDragsUntilRelease() const noexcept { return suppressDragUntilRelease_; }
    bool armed() const noexcept { return timer_ != nullptr; }
    // Timer steps taken so far (tests wait on it instead of on a delay).
    int ticks() const noexcept { return ticks_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using BitmapHolding = DisplayResourceHolding<std::shared_ptr<const ThumbnailBitmap>>;
    using AnalysisHolding = DisplayResourceHolding<std::shared_ptr<const FocusAnalysis>>;

    bool viewInWindow() const;
    bool handle(QEvent& event);
    void tick();
    void present();
    void dragPreview(QPointF p);

    // Set at construction (or replaced before start).
    Environment environment_;

    // Main thread only.
    QPointer<PhotoPointerInput> view_;
    bool filtering_ = false;
    Subscription resignObserver_;
    Recognition recognition_;
    QTimer* timer_ = nullptr;
    QWidget* panel_ = nullptr;
    PhotoLayerSurface* surface_ = nullptr;
    PhotoAnalysisOverlay* overlay_ = nullptr;
    std::shared_ptr<const BitmapHolding> holding_;
    std::shared_ptr<const AnalysisHolding> analysisHolding_;
    std::optional<CGSize> pressPan_;
    std::shared_ptr<PhotoPanState> previewPan_;
    std::optional<PhotoRenderGeometry> previewGeometry_;
    std::optional<PhotoRenderGeometry> sourceGeometry_;
    std::function<void(CGSize)> synchronizePan_;
    std::optional<QPointF> dragPosition_;
    // The pointer's last screen position seen in a press or a drag.
    std::optional<QPointF> lastPointer_;
    bool suppressDragUntilRelease_ = false;
    int ticks_ = 0;
};

} // namespace zorvik::app
