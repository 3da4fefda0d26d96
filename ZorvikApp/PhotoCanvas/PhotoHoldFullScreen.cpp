/*
 * Opens the detail photo over the whole screen when the left button is held still on it, and
 * closes it on release. begin() records the press and starts a timer; tick() waits for the
 * deadline and calls present(), which builds the window, its picture and any overlay. An
 * application event filter feeds handle(), which pans the open preview through dragPreview() or
 * gives up a pending hold when the pointer strays. dismiss() is the common way out and empties the
 * gesture and preview state. start() has to run before the first press, or the filter sees neither
 * drags nor the release.
 */
#include "ZorvikApp/PhotoCanvas/PhotoHoldFullScreen.h"

#include "ZorvikApp/Images/DisplayResourceDescriptors.h"
#include "ZorvikApp/PhotoCanvas/PhotoAnalysisOverlay.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/PhotoCanvas/PhotoPointerInput.h"
#include "ZorvikApp/Stores/PhotoPanState.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zorvik::app {

namespace {

constexpr std::chrono::milliseconds holdDelay{400};
// The deadline is only checked on a tick, so the window opens on the first tick at or after 400
// ms, normally at most one interval late.
constexpr std::chrono::milliseconds tickInterval{20};
// A press that moves farther than this before the delay is a drag.
constexpr double holdSlop = 4;

// Keeps NaN and infinite coordinates out of the pan sum in dragPreview(); such a step leaves the
// offset as it was.
bool finite(QPointF p) {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// The window's own widget: black wherever the photo does not reach.
QWidget* makePanel(QScreen& screen) {
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput;
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (x11) {
        // Above panels and docks without a window manager's say.
        flags |= Qt::BypassWindowManagerHint;
    }
    auto* panel = new QWidget(nullptr, flags);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    // dismiss() alone deletes the panel. Deletion on close would leave panel_ pointing at a dead
    // widget if the system closed the window.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    panel->setWindowTitle(QStringLiteral("Zorvik Fullscreen Preview"));
    panel->setObjectName(QStringLiteral("photo.hold-fullscreen"));
    panel->setAccessibleName(panel->windowTitle());
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::black);
    panel->setPalette(palette);
    // The photo surface paints nothing outside the photo, so the black around it is this fill.
    panel->setAutoFillBackground(true);
    panel->setScreen(&screen);
    // Screen geometry is in virtual desktop coordinates: on a second monitor it carries that
    // monitor's origin, which places the window there.
    panel->setGeometry(screen.geometry());
    return panel;
}

} // namespace

PhotoHoldFullScreen::Environment
PhotoHoldFullScreen::Environment::system(Clock& clock,
                                         std::shared_ptr<DisplayResourceLedger> ledger) {
    Environment environment;
    // Only the address is kept, so the clock has to outlive each coordinator that uses this
    // environment.
    environment.clock = &clock;
    environment.ledger = std::move(ledger);
    environment.mouseButtons = [] {
        return QGuiApplication::mouseButtons();
    };
    environment.observeResignActive = [](std::function<void()> resigned) {
        // No receiver object is named that could end this connection early; the subscription
        // returned below is what disconnects it.
        const QMetaObject::Connection connection =
            QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged,
                             [resigned = std::move(resigned)](Qt::ApplicationState state) {
                                 // Inactive, hidden and suspended all count as resigning.
                                 if (state != Qt::ApplicationActive) {
                                     resigned();
                                 }
                             });
        return Subscription([connection] { QObject::disconnect(connection); });
    };
    return environment;
}

PhotoHoldFullScreen::Coordinator::Coordinator(Environment environment)
    : environment_(std::move(environment)) {}

// The panel has no Qt parent, so without stop() an open window would outlive its coordinator.
PhotoHoldFullScreen::Coordinator::~Coordinator() {
    stop();
}

void PhotoHoldFullScreen::Coordinator::setEnvironment(Environment environment) {
    // The present observer came from the old environment, so it is cancelled before that is
    // replaced and start() subscribes anew. The event filter stays installed throughout;
    // `filtering_` keeps start() from adding it again.
    const bool observing = static_cast<bool>(resignObserver_);
    resignObserver_.cancel();
    environment_ = std::move(environment);
    if (observing) {
        start();
    }
}

void PhotoHoldFullScreen::Coordinator::setView(PhotoPointerInput* view) {
    view_ = view;
}

void PhotoHoldFullScreen::Coordinator::start() {
    // The filter and the observer have a guard each, so repeated calls add nothing and a call
    // after setEnvironment() restores only the observer.
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    if (!resignObserver_ && environment_.observeResignActive) {
        QPointer<Coordinator> self(this);
        resignObserver_ = environment_.observeResignActive([self] {
            if (self) {
                self->dismiss();
            }
        });
    }
}

void PhotoHoldFullScreen::Coordinator::stop() {
    dismiss();
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    resignObserver_.cancel();
    // Without a configuration begin() arms nothing, until the pointer input sets a new one.
    configuration.reset();
}

bool PhotoHoldFullScreen::Coordinator::viewInWindow() const {
    // `view_` turns null by itself when the view is destroyed. The window handle exists only once
    // the top-level has a native window, which present() needs to find the screen.
    return view_ && view_->isVisible() && view_->window()->windowHandle() != nullptr;
}

void PhotoHoldFullScreen::Coordinator::begin(QMouseEvent& event) {
    // Clears what a press whose release was never seen may have left behind. It also guarantees
    // that `timer_` is null when the new timer is created below.
    dismiss();
    suppressDragUntilRelease_ = false;
    if (!viewInWindow() || !configuration || !configuration->bitmap ||
        environment_.clock == nullptr) {
        return;
    }
    // Moves within the slop still reach the detail view and may pan it during the wait. The pan at
    // the press is kept so that present() can start from it and hand it back through onActivate.
    pressPan_ = configuration->photoPan ? configuration->photoPan->value.value() : CGSize{};
    recognition_ = {};
    // The pointer input has already told a double click's second press
    // apart and never hands it on; a press it hands on arms a hold.
    recognition_.origin = event.scenePosition();
    // The slop is measured in window points but panning in screen points, so the press is stored
    // in both.
    lastPointer_ = event.globalPosition();
    recognition_.deadline = environment_.clock->now() + holdDelay;
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(tickInterval);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start();
}

void PhotoHoldFullScreen::Coordinator::tick() {
    ++ticks_;
    // Asking for the buttons on each tick catches a release that never reached the filter. Without
    // a button source none counts as held, and the first tick dismisses.
    const Qt::MouseButtons buttons =
        environment_.mouseButtons ? environment_.mouseButtons() : Qt::MouseButtons();
    if (!(buttons & Qt::LeftButton) || !viewInWindow()) {
        dismiss();
        return;
    }
    if (recognition_.deadline && environment_.clock->now() >= *recognition_.deadline) {
        // The timer keeps running while the window is open, to watch the button. Clearing the
        // deadline is what stops later ticks from calling present() again.
        recognition_.deadline.reset();
        // Set before present(), which reads it after its callback to learn whether the hold was
        // dismissed meanwhile.
        recognition_.showing = true;
        present();
    }
}

void PhotoHoldFullScreen::Coordinator::present() {
    if (panel_ != nullptr || !configuration || !configuration->bitmap || !viewInWindow()) {
        dismiss();
        return;
    }
    QScreen* screen = view_->window()->screen();
    if (screen == nullptr) {
        dismiss();
        return;
    }
    // A copy, because onActivate below may lead to `configuration` being replaced or reset while
    // its values are still needed.
    const PhotoHoldFullScreen config = *configuration;
    const CGSize pan =
        pressPan_ ? *pressPan_ : (config.photoPan ? config.photoPan->value.value() : CGSize{});
    // With an unknown source size the image size of the detail geometry stands in, so the source
    // is then taken to be no larger than what is shown.
    const CGSize source = config.sourcePixels.width > 0 && config.sourcePixels.height > 0
                              ? config.sourcePixels
                              : config.geometry.image;
    const QRect frame = screen->geometry();
    PhotoRenderGeometry detail = config.geometry;
    detail.pan = pan;
    const std::optional<PhotoRenderGeometry> g =
        detail.fullscreen({static_cast<double>(frame.width()), static_cast<double>(frame.height())},
                          source, screen->devicePixelRatio(), config.preserveMagnification);
    if (!g) {
        dismiss();
        return;
    }

    // Take the press over from the detail view: its drag ends and the press
    // can no longer count as a click.
    view_->cancelDrag(true);
    if (config.onActivate) {
        config.onActivate(pan);
    }
    // dismiss() leaves this set. If Escape closes the window while the button is still down,
    // handle() goes on swallowing left drags, so the detail view does not start panning before the
    // release.
    suppressDragUntilRelease_ = true;
    // The callback may have changed everything (a new photo dismisses).
    if (!recognition_.showing || !viewInWindow()) {
        return;
    }

    // Built only after the last early return, so giving up above leaves no window behind.
    QWidget* panel = makePanel(*screen);
    auto* surface = new PhotoLayerSurface(panel);
    surface->setGeometry(0, 0, frame.width(), frame.height());
    surface->update(config.bitmap, *g);
    // One pan state drives both the surface and the overlay, which keeps them aligned. The surface
    // ignores a pan while it has no geometry, hence update() before observe().
    previewPan_ = std::make_shared<PhotoPanState>(g->pan);
    surface->observe(previewPan_);

    previewGeometry_ = g;
    // Panning continues from the last position seen, not from the press. With a press at x = 500
    // and a drift to 502 during the wait, a next move to 510 pans by 8, not 10.
    dragPosition_ = lastPointer_;
    // The detail geometry as it was at the press; dragPreview() maps each preview pan into it,
    // whatever the detail view does later.
    sourceGeometry_ = detail;
    synchronizePan_ = config.onPan;

    const std::optional<DisplayResourceOwner> owner = config.owner;
    const auto ledger = environment_.ledger;
    if (config.analysis && (config.overlay || config.faceOverlay || config.focusOverlay)) {
        overlay_ = new PhotoAnalysisOverlay(panel);
        overlay_->setGeometry(0, 0, frame.width(), frame.height());
        overlay_->observe(previewPan_);
        overlay_->configure({config.analysis,
                             g->image,
                             g->viewport,
                             g->zoom,
                             config.overlay,
                             config.faceOverlay,
                             config.focusOverlay,
                             config.languageCode,
                             {}});
        overlay_->raise();
        analysisHolding_ =
            AnalysisHolding::make(config.analysis, owner, DisplayResourceRole::fullscreen,
                                  displayResources::of(*config.analysis), ledger);
    }
    holding_ = BitmapHolding::make(config.bitmap, owner, DisplayResourceRole::fullscreen,
                                   displayResources::of(*config.bitmap), ledger);
    surface_ = surface;
    panel_ = panel;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Wayland gives clients no say over their position.
        panel_->showFullScreen();
    } else {
        panel_->show();
    }
}

bool PhotoHoldFullScreen::Coordinator::eventFilter(QObject* watched, QEvent* event) {
    // Qt hands an input event first to the window and then to the widget
    // under it: acting only on the window's delivery sees each event once.
    if (watched == nullptr || !watched->isWindowType()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // Answering true ends the delivery: neither the window nor the widget under the pointer
        // gets the event.
        return handle(*event);
    default:
        return false;
    }
}

bool PhotoHoldFullScreen::Coordinator::handle(QEvent& event) {
    switch (event.type()) {
    case QEvent::MouseButtonRelease: {
        if (static_cast<QMouseEvent&>(event).button() != Qt::LeftButton) {
            return false;
        }
        // The release is passed on even after a preview, so the detail view can finish its own
        // press.
        dismiss();
        suppressDragUntilRelease_ = false;
        return false;
    }
    case QEvent::MouseMove: {
        auto& mouse = static_cast<QMouseEvent&>(event);
        if (!(mouse.buttons() & Qt::LeftButton)) {
            return false;
        }
        if (recognition_.showing) {
            dragPreview(mouse.globalPosition());
            return true;
        }
        if (suppressDragUntilRelease_) {
            return true;
        }
        lastPointer_ = mouse.globalPosition();
        if (recognition_.origin) {
            const QPointF p = mouse.scenePosition();
            const double distance =
                std::hypot(p.x() - recognition_.origin->x(), p.y() - recognition_.origin->y());
            // From an origin of (100, 100), a move to (102, 103) is about 3.6 away and keeps the
            // hold; (103, 103) is about 4.2 away and ends it.
            if (distance > holdSlop) {
                recognition_ = {};
            }
        }
        // No deadline here means the hold was given up or never armed; dismiss() then stops the
        // timer. Further moves of the same drag come through here again, which changes nothing.
        if (!recognition_.deadline) {
            dismiss();
        }
        return false;
    }
    case QEvent::KeyPress:
        if (recognition_.showing && static_cast<QKeyEvent&>(event).key() == Qt::Key_Escape) {
            dismiss();
            return true;
        }
        return false;
    case QEvent::Wheel:
        // Swallowed while the preview is open, so the wheel cannot zoom the detail photo
        // underneath it.
        return recognition_.showing;
    default:
        return false;
    }
}

void PhotoHoldFullScreen::Coordinator::dragPreview(QPointF p) {
    if (!previewGeometry_ || !previewPan_ || !dragPosition_) {
        return;
    }
    CGSize offset = previewPan_->value.value();
    if (finite(*dragPosition_) && finite(p)) {
        // Qt's screen y grows downwards like the pan's: both axes follow the
        // pointer.
        offset.width += p.x() - dragPosition_->x();
        offset.height += p.y() - dragPosition_->y();
        const PhotoRenderGeometry& g = *previewGeometry_;
        if (g.image.width > 0 && g.image.height > 0 && g.viewport.width > 0 &&
            g.viewport.height > 0) {
            const double fit =
                std::min(g.viewport.width / g.image.width, g.viewport.height / g.image.height);
            // The photo's edge never comes inside the screen's edge; a side
            // smaller than the screen stays centred.
            const auto limit = [&](double side, double view) {
                // Half of what overhangs the screen. A 3000 × 2000 image on 1500 × 900 at zoom 2
                // has fit 0.45 and is drawn 2700 × 1800, so the pan may reach ±600 across and ±450
                // down.
                const double l = std::max(0.0, (side * fit * g.zoom - view) / 2);
                return std::isnan(l) ? 0.0 : l;
            };
            const double lx = limit(g.image.width, g.viewport.width);
            const double ly = limit(g.image.height, g.viewport.height);
            // The limited value is what gets stored, so distance dragged past an edge is not
            // remembered and turning back moves the photo at once.
            offset = {std::min(lx, std::max(-lx, offset.width)),
                      std::min(ly, std::max(-ly, offset.height))};
        }
    }
    previewPan_->update(offset);
    if (sourceGeometry_) {
        const std::optional<CGSize> mapped =
            previewGeometry_->mappedPan(previewPan_->value.value(), *sourceGeometry_);
        if (mapped && synchronizePan_) {
            // Called through a copy: the callback may end in dismiss(), which clears
            // `synchronizePan_` while the function is still running.
            const auto synchronize = synchronizePan_;
            synchronize(*mapped);
        }
    }
    // A non-finite point is stored too, so the step after it is skipped as well; panning resumes
    // once two points in a row are finite.
    dragPosition_ = p;
}

void PhotoHoldFullScreen::Coordinator::dismiss() {
    if (timer_ != nullptr) {
        timer_->stop();
        // Possibly inside its own timeout: deleted once that returns.
        timer_->deleteLater();
        timer_ = nullptr;
    }
    // Clearing `showing` also tells present(), when its callback led here, not to build the
    // window.
    recognition_ = {};
    pressPan_.reset();
    if (surface_ != nullptr) {
        // Ends the surface's pan subscription now, since the widget itself lives on until the
        // panel's deferred deletion.
        surface_->stop();
        surface_ = nullptr;
    }
    // The overlay and the surface are children of the panel and are deleted with it; only the
    // pointers are dropped here.
    overlay_ = nullptr;
    if (panel_ != nullptr) {
        panel_->hide();
        // Qt may be delivering an event to it right now.
        panel_->deleteLater();
        panel_ = nullptr;
    }
    holding_.reset();
    analysisHolding_.reset();
    previewPan_.reset();
    previewGeometry_.reset();
    dragPosition_.reset();
    sourceGeometry_.reset();
    synchronizePan_ = nullptr;
}

} // namespace zorvik::app
