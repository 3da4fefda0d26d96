/*
 * Builds the detail screen of one tab: a header with an options menu, a photo area with a canvas
 * and floating overlays, and a filmstrip below. The stores hold the state; menu actions and canvas
 * callbacks write to them, and the watches set up in the constructor lead back to refresh(), which
 * rereads everything and updates header, menu and body in that order. The canvas, card and dock
 * come from replaceable `Parts` functions. They have no layout, so layoutOverlays() places them,
 * and it must run again whenever the photo area or an overlay changes size.
 */
#include "ZorvikApp/Browser/PhotoDetailView.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Library/FilmstripResizeHandle.h"
#include "ZorvikApp/Library/PhotoFilmstrip.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/PhotoCanvas/DetailReadAhead.h"
#include "ZorvikApp/PhotoCanvas/PhotoDetailInteractions.h"
#include "ZorvikApp/PhotoCanvas/PhotoWheelZoom.h"
#include "ZorvikApp/ReviewPanels/ReviewDecisionDock.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/ReviewPanels/ReviewPhotoCard.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/BrowsingKeyHolder.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/FilmstripThumbnailSize.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace zorvik::app {

namespace {

// A plain child widget paints no background of its own, so the palette colour only shows once
// autoFillBackground is on as well.
void fillWithPaper(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, PhotoUIStyle::paper());
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QFrame* divider(int height, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(height);
    return line;
}

} // namespace

// Uses the shared canvas services and wraps the panel services in one shared pointer, then leaves
// the wiring to the overload below.
PhotoDetailView::Parts PhotoDetailView::Parts::program(const BrowserServices& services) {
    // One set of panel services for every review card the program shows.
    return program(services, DetailPhotoImage::Services::shared(),
                   std::make_shared<const ReviewPanelServices>(
                       ReviewPanelServices::shared(services.main, services.preferences)));
}

// Binds each hook to a concrete widget class. The hooks come in pairs: the update and show
// functions cast the plain QWidget back to the class their maker created, so replacing a maker
// means replacing its partner too.
PhotoDetailView::Parts
PhotoDetailView::Parts::program(const BrowserServices& services, DetailPhotoImage::Services canvas,
                                std::shared_ptr<const ReviewPanelServices> panels) {
    Parts parts;
    parts.makeCanvas = [canvas](QWidget* parent) -> QWidget* {
        return new DetailPhotoImage(canvas, parent);
    };
    // Copies the inputs field by field into a fresh Inputs on every call. A field added to
    // DetailCanvasInputs but not copied here reaches the canvas at its default value, with no
    // compile error.
    parts.updateCanvas = [](QWidget* canvas, const DetailCanvasInputs& from) {
        DetailPhotoImage::Inputs in;
        in.path = from.path;
        in.request = from.request;
        in.available = from.available;
        in.unreadableReason = from.unreadableReason;
        in.automaticFill = from.automaticFill;
        in.selectFace = from.selectFace;
        in.overlay = from.overlay;
        in.faceOverlay = from.faceOverlay;
        in.focusOverlay = from.focusOverlay;
        in.analysis = from.analysis;
        in.analysisLoading = from.analysisLoading;
        // The source field is only a yes or no, so a failure is passed on as a string without a
        // reason; otherwise the canvas field keeps its default.
        if (from.analysisError) {
            in.analysisError = std::string();
        }
        in.zoom = from.zoom;
        in.sourcePixels = from.sourcePixels;
        in.owner = from.owner;
        in.photoPan = from.photoPan;
        in.setPan = from.setPan;
        in.previewSize = from.previewSize;
        in.originalSize = from.originalSize;
        // Wrapped only when a handler is set. Wrapping an empty std::function would give the
        // canvas a handler that looks usable but throws when called.
        if (from.doubleClick) {
            in.doubleClick = [doubleClick = from.doubleClick](QPointF p) {
                doubleClick(p.x(), p.y());
            };
        }
        in.pinch = from.pinch;
        in.language = from.language;
        in.upcoming = from.upcoming;
        // The cast is unchecked and valid only for a widget that makeCanvas above returned.
        static_cast<DetailPhotoImage*>(canvas)->setInputs(std::move(in));
    };
    // The closures keep raw pointers, not the `services` argument itself, so the preferences and
    // the executor must outlive every dock made from these parts.
    UserPreferences* preferences = &services.preferences;
    Executor* main = &services.main;
    parts.dock = [preferences, main](const Tab& tab, const Photo& photo,
                                     QWidget* parent) -> QWidget* {
        return new ReviewDecisionDock(tab, photo, *preferences, *main, parent);
    };
    // The closure shares ownership of the panel services, so they live as long as these parts or a
    // copy of them, and every card made here uses the same set.
    parts.card = [panels = std::move(panels)](const Tab& tab, const Photo& photo,
                                              const Analysis& analysis,
                                              QWidget* parent) -> QWidget* {
        auto* card = new ReviewPhotoCard(*panels, tab, analysis, parent);
        card->setPhoto(photo);
        return card;
    };
    parts.wheelSteps = [](const QWheelEvent& event) {
        return PhotoWheelZoom::steps(event);
    };
    // Points an existing card at another photo without rebuilding it; refreshOverlays() calls this
    // once a card exists. The cast relies on the card hook above having made it.
    parts.showOnCard = [](QWidget* card, const Photo& photo) {
        static_cast<ReviewPhotoCard*>(card)->setPhoto(photo);
    };
    parts.showOnDock = [](QWidget* dock, const Photo& photo) {
        static_cast<ReviewDecisionDock*>(dock)->setPhoto(photo);
    };
    return parts;
}

// Builds the fixed widgets, subscribes to the stores, then fills everything through one refresh().
// Members are initialised in the order the class declares them, so empty_ has to be declared
// before emptyTitle_, which takes it as parent.
PhotoDetailView::PhotoDetailView(BrowserServices services, Parts parts,
                                 std::shared_ptr<WindowStore> window, Tab tab, Analysis analysis,
                                 QWidget* parent)
    : QWidget(parent), services_(std::move(services)), parts_(std::move(parts)),
      window_(std::move(window)), tab_(std::move(tab)), analysis_(std::move(analysis)),
      layout_(new QVBoxLayout(this)), viewportArea_(new QWidget(this)), empty_(new QWidget(this)),
      emptyTitle_(new QLabel(empty_)), adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    setObjectName(QStringLiteral("photo.detail"));
    // The screen itself holds the keys while it shows (a click on the photo
    // gives them back to it); its buttons never keep them.
    setFocusPolicy(Qt::StrongFocus);
    BrowsingKeyHolder::mark(*this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    buildHeader();
    layout_->addWidget(header_);

    viewportArea_->setObjectName(QStringLiteral("photo.viewport"));
    fillWithPaper(viewportArea_);
    // The photo area is a plain QWidget, so its resize, show, layout and wheel events are handled
    // in eventFilter() instead of in a subclass.
    viewportArea_->installEventFilter(this);
    layout_->addWidget(viewportArea_, 1);
    // The canvas is optional: without a maker the screen still works, and refreshBody() skips the
    // canvas inputs. It is created before the card and dock and sized by hand, since viewportArea_
    // has no layout.
    if (parts_.makeCanvas) {
        canvas_ = parts_.makeCanvas(viewportArea_);
        canvas_->setGeometry(viewportArea_->rect());
    }

    auto* emptyLayout = new QVBoxLayout(empty_);
    auto* emptyIcon = new QLabel(empty_);
    emptyIcon->setPixmap(
        Symbols::pixmap("photo", 44, PhotoUIStyle::graphite(), devicePixelRatioF()));
    emptyIcon->setAlignment(Qt::AlignHCenter);
    emptyTitle_->setAlignment(Qt::AlignHCenter);
    emptyTitle_->setObjectName(QStringLiteral("detail.empty.title"));
    QFont title = emptyTitle_->font();
    title.setPointSizeF(title.pointSizeF() * 1.4);
    title.setBold(true);
    emptyTitle_->setFont(title);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(emptyIcon);
    emptyLayout->addWidget(emptyTitle_);
    emptyLayout->addStretch(1);
    empty_->setObjectName(QStringLiteral("detail.empty"));
    fillWithPaper(empty_);
    // Same stretch as the photo area. refreshBody() shows exactly one of the two, so the visible
    // one takes all the space between header and filmstrip.
    layout_->addWidget(empty_, 1);

    // The watches say only that something changed; refresh() reads the values afresh. State newly
    // read by a refresh needs a watch here, or the screen stays stale until something else
    // triggers one.
    adapter_->watch(tab_->willChange);
    adapter_->watch(window_->willChange);
    adapter_->watch(tab_->project().willChange);
    adapter_->watch(analysis_->request);
    adapter_->watch(analysis_->heldAnalysis);
    adapter_->watch(analysis_->loading);
    adapter_->watch(analysis_->error);
    adapter_->watch(services_.preferences.changed);
    // The first call is taken to be the report of the present session on subscribing, which the
    // refresh() at the end of the constructor already covers. Only later calls schedule a refresh.
    // The flag lives in the closure's own copy, hence `mutable`.
    bool initial = true;
    subscriptions_.push_back(
        window_->observeSession([this, initial](const WindowSessionSnapshot&) mutable {
            if (!initial) {
                adapter_->schedule();
            }
            initial = false;
        }));
    refresh();
}

PhotoDetailView::~PhotoDetailView() = default;

// Falls back to the default language while no preference is stored, so callers always have a value
// to pass to localized().
std::string PhotoDetailView::language() const {
    return services_.preferences.text(UserPreferences::language)
        .value_or(std::string(defaultLanguagePreference));
}

// ---- Sizes ------------------------------------------------------------------

void PhotoDetailView::setDisplayScale(std::optional<double> scale) {
    displayScale_ = scale;
    refresh();
}

// A scale set through setDisplayScale() wins over the widget's device pixel ratio; passing nullopt
// there returns to the device's own.
double PhotoDetailView::displayScale() const {
    return displayScale_ ? *displayScale_ : devicePixelRatioF();
}

// Derives the thumbnail size from the stored preference, this view's width and the display scale.
// It is computed on each call, so a resize or a scale change needs only a refresh, with no cached
// size to clear.
double PhotoDetailView::filmstripPixels() const {
    return PhotoDetailInteractions::filmstripPixels(
        PhotoDetailInteractions::storedFilmstripPixels(
            services_.preferences.value(UserPreferences::filmstripThumbnailPixels)),
        width(), displayScale());
}

void PhotoDetailView::setFilmstripPixels(double pixels) {
    // Qt's settings coalesce the disk writes of a drag.
    services_.preferences.setValue(UserPreferences::filmstripThumbnailPixels, pixels);
}

// Converts the pixel size to the units widgets are laid out in, using the same scale that
// filmstripPixels() used; mixing two scales would give the strip a wrong side length.
double PhotoDetailView::filmstripPoints() const {
    return FilmstripThumbnailSize::points(filmstripPixels(), displayScale());
}

// ---- Header and menu ----------------------------------------------------------

void PhotoDetailView::buildHeader() {
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("detail.header"));
    header_->setFixedHeight(headerHeight);
    fillWithPaper(header_);
    QFont font = header_->font();
    font.setPixelSize(15);
    header_->setFont(font);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);

    back_ = new QToolButton(header_);
    back_->setObjectName(QStringLiteral("detail.back"));
    back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back_->setAutoRaise(true);
    back_->setIcon(Symbols::icon("chevron.left", PhotoUIStyle::cobalt()));
    connect(back_, &QToolButton::clicked, this, [this] { backToLibrary(); });
    row->addWidget(back_);
    row->addWidget(divider(15, header_));

    folder_ = new QLabel(header_);
    folder_->setObjectName(QStringLiteral("detail.folder"));
    QPalette secondary = folder_->palette();
    QColor grey = PhotoUIStyle::graphite();
    grey.setAlphaF(0.6F);
    secondary.setColor(QPalette::WindowText, grey);
    folder_->setPalette(secondary);
    row->addWidget(folder_);
    auto* separator = new QLabel(header_);
    separator->setPixmap(Symbols::pixmap("chevron.right", 9, grey, devicePixelRatioF()));
    row->addWidget(separator);
    fileName_ = new QLabel(header_);
    fileName_->setObjectName(QStringLiteral("photo.filename"));
    // With the Ignored policy the label's text does not ask for width, so a long file name cannot
    // push the other header items aside. refreshHeader() then shortens the name to the width the
    // label was given.
    fileName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fileName_->setMinimumWidth(40);
    row->addWidget(fileName_, 1);

    position_ = new QLabel(header_);
    position_->setObjectName(QStringLiteral("photo.position"));
    QFont digits = position_->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    position_->setFont(digits);
    row->addWidget(position_);
    row->addWidget(divider(16, header_));

    options_ = new QToolButton(header_);
    options_->setObjectName(QStringLiteral("review.options"));
    options_->setIcon(Symbols::icon("square.grid.2x2", PhotoUIStyle::graphite()));
    options_->setAutoRaise(true);
    options_->setPopupMode(QToolButton::InstantPopup);
    options_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    buildMenu();
    options_->setMenu(menu_);
    row->addWidget(options_);
}

// Creates the actions with empty titles and connects them to the stores. Titles and check marks
// are set by refreshMenu(), so the stores decide what is shown as checked.
void PhotoDetailView::buildMenu() {
    // Parented to the button because QToolButton::setMenu() does not take ownership.
    menu_ = new QMenu(options_);
    menu_->setObjectName(QStringLiteral("review.options.menu"));
    MenuItems& item = menuItems_;
    item.back = menu_->addAction(QString());
    connect(item.back, &QAction::triggered, this, [this] { backToLibrary(); });
    // Creates one checkable action, stores it through the reference and connects `apply` to it.
    // The signal is `triggered`, not `toggled`: setChecked() does not emit it, so the check marks
    // set in refreshMenu() do not write back to the stores.
    const auto toggle = [this](QAction*& action, const char* name, auto apply) {
        action = menu_->addAction(QString());
        action->setCheckable(true);
        if (name) {
            action->setObjectName(QString::fromLatin1(name));
        }
        connect(action, &QAction::triggered, this, apply);
    };
    // The session is written back as a whole, so it is read just before the change; only the
    // sidebar's visibility differs and the other fields keep their current values.
    toggle(item.card, "review.card-toggle", [this](bool on) {
        WindowSessionSnapshot session = window_->session();
        session.rightSidebar.visible = on;
        window_->setSession(session);
    });
    toggle(item.clarity, "review.clarity-toggle",
           [this](bool on) { tab_->setAnalysisOverlay(on); });
    toggle(item.faces, "review.faces-toggle", [this](bool on) { tab_->setFaceOverlay(on); });
    toggle(item.focus, "review.focus-toggle", [this](bool on) { tab_->setFocusOverlay(on); });
    toggle(item.filmstrip, "filmstrip.toggle", [this](bool on) {
        WindowSessionSnapshot session = window_->session();
        session.filmstripVisible = on;
        window_->setSession(session);
    });
    item.size = menu_->addMenu(QString());
    item.size->setObjectName(QStringLiteral("filmstrip.size"));
    item.size->menuAction()->setObjectName(QStringLiteral("filmstrip.size"));
    item.automatic = item.size->addAction(QString());
    item.automatic->setObjectName(QStringLiteral("filmstrip.size.automatic"));
    // Automatic is stored as the absence of a value, so choosing it removes the preference instead
    // of writing a size.
    connect(item.automatic, &QAction::triggered, this, [this] {
        services_.preferences.removeValue(UserPreferences::filmstripThumbnailPixels);
    });
    // Label and object name both use the preset's whole part: 160.0 would give "160 px" and
    // "filmstrip.size.160". The action captures the preset by value, as the loop variable is gone
    // by the time it is triggered.
    for (const double preset : sizePresets) {
        const QString label =
            ShellText::decimal(static_cast<std::int64_t>(preset)) + QStringLiteral(" px");
        QAction* action = item.size->addAction(label);
        action->setObjectName(QStringLiteral("filmstrip.size.") +
                              ShellText::decimal(static_cast<std::int64_t>(preset)));
        connect(action, &QAction::triggered, this, [this, preset] { setFilmstripPixels(preset); });
    }
}

// Sets all titles in the current language and copies the check marks from the window session and
// the tab. It runs on every refresh, so a switch changed elsewhere shows here too.
void PhotoDetailView::refreshMenu() {
    const std::string lang = language();
    const auto text = [&lang](std::string_view chinese, std::string_view english) {
        return ShellText::qText(localized(lang, chinese, english));
    };
    MenuItems& item = menuItems_;
    options_->setAccessibleName(text("显示选项", "View options"));
    options_->setToolTip(options_->accessibleName());
    item.back->setText(text("返回图库", "Back to library"));
    item.card->setText(text("照片信息卡", "Information card"));
    item.clarity->setText(text("清晰度遮罩", "Clarity overlay"));
    item.faces->setText(text("人脸检测框", "Face boxes"));
    item.focus->setText(text("对焦点", "Focus point"));
    item.filmstrip->setText(text("照片条", "Filmstrip"));
    item.size->setTitle(text("照片条尺寸", "Filmstrip size"));
    item.automatic->setText(text("自动", "Automatic"));
    item.card->setChecked(window_->session().rightSidebar.visible);
    item.clarity->setChecked(tab_->analysisOverlay());
    item.faces->setChecked(tab_->faceOverlay());
    item.focus->setChecked(tab_->focusOverlay());
    item.filmstrip->setChecked(window_->session().filmstripVisible);
}

void PhotoDetailView::refreshHeader() {
    const std::string lang = language();
    back_->setText(ShellText::qText(localized(lang, "图库", "Library")));
    folder_->setText(ShellText::qText(SourcePaths::lastComponent(tab_->project().rootPath())));
    const std::optional<Photo> current = tab_->current();
    // Without a current photo the name is a dash and the position below starts at 0.
    const QString name =
        current ? ShellText::qText(SourcePaths::lastComponent(current->path)) : QStringLiteral("—");
    // The label may still have no width before its first layout, so at least 40 pixels are
    // assumed, matching its minimum width. The full name stays available in the tooltip and the
    // accessible name.
    fileName_->setText(fileName_->fontMetrics().elidedText(name, Qt::ElideMiddle,
                                                           std::max(fileName_->width(), 40)));
    fileName_->setToolTip(name);
    fileName_->setAccessibleName(name);
    const std::optional<std::int64_t> index = tab_->currentIndex();
    const auto count = static_cast<long long>(tab_->presentation->visiblePhotos.size());
    // The index counts from 0 and the display from 1: index 2 of 120 visible photos reads "3 /
    // 120". No index gives "0 / 120".
    position_->setText(ShellText::qText(numberText::integer(index ? *index + 1 : 0) + " / " +
                                        numberText::integer(count)));
}

// Changes only the mode in a copy of the tab's snapshot and stores it. No widget is touched here;
// the body that holds this view picks grid or detail by that mode.
void PhotoDetailView::backToLibrary() {
    TabSnapshot snapshot = tab_->snapshot();
    snapshot.mode = BrowserMode::grid;
    tab_->setSnapshot(std::move(snapshot));
}

// ---- Body ------------------------------------------------------------------------

void PhotoDetailView::refresh() {
    refreshHeader();
    refreshMenu();
    refreshBody();
}

// Switches between photo area and empty notice, then feeds the canvas, the overlays and the
// viewport report for the current photo. With no photo it stops early; canvas, card and dock keep
// their last contents inside the hidden photo area.
void PhotoDetailView::refreshBody() {
    const std::string lang = language();
    emptyTitle_->setText(ShellText::qText(localized(lang, "没有匹配照片", "No matching photos")));
    viewportArea_->setToolTip(ShellText::qText(
        localized(lang, "按住照片临时全屏，松开返回；点击人脸框放大，拖动平移",
                  "Hold for fullscreen, release to return. Click a face to zoom, drag to pan")));
    const std::optional<Photo> current = tab_->current();
    viewportArea_->setVisible(current.has_value());
    empty_->setVisible(!current.has_value());
    // Called before the early return, so the filmstrip is also removed when no photo is left to
    // show.
    refreshFilmstrip(current.has_value() && window_->session().filmstripVisible);
    if (!current) {
        return;
    }
    const Photo& photo = *current;
    if (canvas_ && parts_.updateCanvas) {
        const TabSnapshot snapshot = tab_->snapshot();
        const WindowSessionSnapshot& session = window_->session();
        DetailCanvasInputs inputs;
        inputs.path = photo.path;
        inputs.request = photo.readRequest;
        // The index is checked for a negative value because it is cast to an unsigned type below,
        // where -1 would become a huge position.
        if (const std::optional<std::int64_t> index = tab_->currentIndex(); index && *index >= 0) {
            const PhotoList& shown = tab_->presentation->visiblePhotos;
            // The browsing direction comes from the last index seen: going from 4 to 5 sets
            // forward, from 5 to 3 sets backward. A refresh at the same index keeps the direction,
            // so unrelated changes do not flip the read-ahead.
            if (lastIndex_ && *lastIndex_ != *index) {
                forward_ = *index > *lastIndex_;
            }
            lastIndex_ = *index;
            for (const std::size_t at : DetailReadAhead::indices(
                     shown.size(), static_cast<std::size_t>(*index), forward_)) {
                // Neighbours without a read request, or which the project cannot read now, are
                // left out, so `upcoming` may be shorter than the list of indices.
                if (shown[at].readRequest && tab_->project().canRead(shown[at])) {
                    inputs.upcoming.push_back(*shown[at].readRequest);
                }
            }
        }
        inputs.available = tab_->project().canRead(photo);
        inputs.unreadableReason = photo.analysisError;
        inputs.automaticFill = snapshot.fillsDetail();
        inputs.overlay = snapshot.clarityOverlay;
        inputs.faceOverlay = snapshot.faceOverlay;
        inputs.focusOverlay = snapshot.showsFocusOverlay();
        inputs.analysis = PhotoDetailInteractions::currentAnalysis(*tab_, *analysis_);
        inputs.analysisLoading =
            PhotoDetailInteractions::analysisLoading(*tab_, session, *analysis_);
        inputs.analysisError =
            PhotoDetailInteractions::analysisError(*tab_, *analysis_).has_value();
        inputs.zoom = tab_->zoom();
        inputs.sourcePixels = {static_cast<double>(photo.width), static_cast<double>(photo.height)};
        inputs.owner = DisplayResourceOwner{tab_->project().definition->id, tab_->id()};
        inputs.photoPan = tab_->sharedPhotoPan();
        inputs.language = services_.preferences.text(UserPreferences::language)
                              .value_or(std::string(defaultLanguagePreference));
        // The canvas may keep these callbacks beyond this refresh. A weak pointer stops them from
        // keeping the tab alive, and a call after the tab is gone does nothing.
        std::weak_ptr<TabStore> weak = tab_;
        // Keeps the analysis the canvas is given now, so a clicked face region is handled with the
        // analysis it was drawn from, even if a newer one has replaced it in the state.
        const std::shared_ptr<const FocusAnalysis> shown = inputs.analysis;
        inputs.selectFace = [weak, shown](const FaceAnalysisRegion& region) {
            if (const auto tab = weak.lock()) {
                PhotoDetailInteractions::faceClick(*tab, region, shown);
            }
        };
        inputs.setPan = [weak](CGSize pan) {
            if (const auto tab = weak.lock()) {
                tab->setPan(pan);
            }
        };
        // Captures the photo by value: a size that arrives after the user has moved on is still
        // recorded for the photo it was asked for, not for the one current by then.
        inputs.previewSize = [weak, photo](CGSize size) {
            if (const auto tab = weak.lock()) {
                tab->recordDisplaySize(size, photo);
            }
        };
        inputs.originalSize = [weak, photo](CGSize size) {
            if (const auto tab = weak.lock()) {
                tab->recordOriginalSize(size, photo);
            }
        };
        // QPointer turns null when the widget is destroyed. The callback also reads the area's
        // size at the moment of the double click, not as it was at this refresh.
        QPointer<QWidget> area = viewportArea_;
        inputs.doubleClick = [weak, area](double x, double y) {
            const auto tab = weak.lock();
            if (tab && area) {
                PhotoDetailInteractions::doubleClick(
                    *tab, x, y,
                    {static_cast<double>(area->width()), static_cast<double>(area->height())});
            }
        };
        inputs.pinch = [weak](double factor) {
            if (const auto tab = weak.lock()) {
                PhotoDetailInteractions::pinch(*tab, factor);
            }
        };
        parts_.updateCanvas(canvas_, inputs);
    }
    // Overlays are created or updated first, since layoutOverlays() can only place those that
    // exist. The viewport is reported last.
    refreshOverlays(photo);
    layoutOverlays();
    reportViewport();
}

void PhotoDetailView::refreshOverlays(const Photo& photo) {
    // Made once and handed each photo after; the card goes only when it is
    // switched off.
    const bool cardShown = window_->session().rightSidebar.visible;
    // The key tells whether an overlay already shows this photo. With the same id and path nothing
    // is handed over, so frequent refreshes do not reset the card or dock.
    const std::string key = photo.id() + "|" + photo.path;
    // The hover flag must not outlive the card it describes. Clearing cardPhoto_ matters as well:
    // otherwise switching the card on again for the same photo would find a matching key and
    // create nothing.
    if (card_ && !cardShown) {
        overCard_ = false;
        delete card_;
        card_ = nullptr;
        cardPhoto_.reset();
    }
    if (cardShown && cardPhoto_ != key && parts_.card) {
        if (card_) {
            parts_.showOnCard(card_, photo);
        } else {
            card_ = parts_.card(tab_, photo, analysis_, viewportArea_);
            // The filter tracks the pointer entering and leaving the card. The explicit show() is
            // needed because Qt does not show a child added to a parent that is already visible.
            card_->installEventFilter(this);
            card_->show();
        }
        cardPhoto_ = key;
    }
    if (dockPhoto_ != key && parts_.dock) {
        if (dock_) {
            parts_.showOnDock(dock_, photo);
        } else {
            dock_ = parts_.dock(tab_, photo, viewportArea_);
            dock_->installEventFilter(this);
            dock_->show();
        }
        dockPhoto_ = key;
    }
}

// Creates or removes the resize handle and the strip together; filmstrip_ stands for both. When
// they exist already, only language, scale and size are updated.
void PhotoDetailView::refreshFilmstrip(bool shown) {
    if (!shown) {
        delete handle_;
        handle_ = nullptr;
        if (filmstrip_) {
            // The strip sits in a padded block, so the block is deleted and takes the strip with
            // it as its child. Deleting only the strip would leave an empty block in the layout.
            delete filmstrip_->parentWidget();
            filmstrip_ = nullptr;
        }
        return;
    }
    if (!filmstrip_) {
        // The handle reads and writes the size through these callbacks and keeps to the same
        // preference as the menu. It is added to the layout before the block, which puts it above
        // the strip.
        handle_ =
            new FilmstripResizeHandle([this] { return filmstripPixels(); },
                                      [this](double pixels) { setFilmstripPixels(pixels); }, this);
        layout_->addWidget(handle_);
        auto* block = new QWidget(this);
        block->setObjectName(QStringLiteral("filmstrip.block"));
        fillWithPaper(block);
        auto* padding = new QVBoxLayout(block);
        padding->setContentsMargins(8, 5, 8, 5);
        filmstrip_ = new PhotoFilmstrip(services_, tab_, block);
        padding->addWidget(filmstrip_);
        layout_->addWidget(block);
    }
    handle_->setLanguage(language());
    handle_->setDisplayScale(displayScale_);
    handle_->update();
    const double side = filmstripPoints();
    // The size is set only when it differs, so a refresh that leaves it alone does not make the
    // strip lay itself out again.
    if (filmstrip_->maximumSide() != side) {
        filmstrip_->setMaximumSide(side);
    }
}

void PhotoDetailView::layoutOverlays() {
    const QRect area = viewportArea_->rect();
    if (canvas_) {
        canvas_->setGeometry(area);
    }
    // The size each overlay will really take (its own minimum and maximum
    // win over its hint), so it is placed by the edge it keeps to.
    const auto sizeOf = [](const QWidget& overlay) {
        return overlay.sizeHint()
            .expandedTo(overlay.minimumSize())
            .boundedTo(overlay.maximumSize());
    };
    if (card_) {
        // Leaves room around the card: in an area 800 high it gets at most 724, so starting at 12
        // it ends at 736 at the latest. This limit is applied last and wins over the card's own
        // minimum.
        const QSize size = sizeOf(*card_).boundedTo(area.size() - QSize(24, 24 + 52));
        // QRect::right() is the last pixel inside, one less than the width, hence the + 1. For an
        // area 1000 wide and a card of 300: 999 - 12 - 300 + 1 = 688, which leaves 12 pixels to
        // the right.
        card_->setGeometry(area.right() - 12 - size.width() + 1, 12, size.width(),
                           std::max(size.height(), 0));
    }
    if (dock_) {
        const QSize size = sizeOf(*dock_).boundedTo(area.size());
        // Centred, 12 pixels above the lower edge: a dock of 400 by 60 in an area of 1000 by 800
        // lands at 300, 728.
        dock_->setGeometry((area.width() - size.width()) / 2, area.height() - 12 - size.height(),
                           size.width(), size.height());
    }
    // Over the photo, the dock over the card. Raising the card and then the
    // dock would swap them at every refresh, and each swap repaints the
    // whole photo area with all that lies over it; raise() and stackUnder()
    // leave an order that already holds alone.
    if (dock_) {
        dock_->raise();
        if (card_) {
            card_->stackUnder(dock_);
        }
    } else if (card_) {
        card_->raise();
    }
}

// Tells the tab's interactions the photo area's size and scale. Nothing is reported while the area
// is hidden, as during the constructor's refresh; the Show event in eventFilter() makes up for it.
void PhotoDetailView::reportViewport() {
    if (!viewportArea_->isVisible()) {
        return;
    }
    const CGSize size{static_cast<double>(viewportArea_->width()),
                      static_cast<double>(viewportArea_->height())};
    PhotoDetailInteractions::reportViewport(*tab_, size, displayScale());
}

void PhotoDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The keys work at once, unless the user is typing somewhere: the grid
    // that held them is hidden, and Qt would hand them on to the next
    // button of the window.
    const QWidget* focused = window()->focusWidget();
    // Widgets that accept text input carry WA_InputMethodEnabled. Focus is left alone only if such
    // a widget holds it and is visible; a hidden editor does not count, since nobody can be typing
    // in it.
    if (focused == nullptr || !focused->testAttribute(Qt::WA_InputMethodEnabled) ||
        !focused->isVisible()) {
        setFocus(Qt::OtherFocusReason);
    }
}

// Refreshes the whole view, which also shortens the file name again for the new header width.
void PhotoDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The automatic filmstrip size follows the width.
    refresh();
}

// Handles the photo area's events and records whether the pointer is over the card or the dock.
// Apart from a wheel event used for zooming, events go on to their widget.
bool PhotoDetailView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewportArea_) {
        switch (event->type()) {
        // Show counts as well as Resize, because reportViewport() skips a hidden area and the size
        // may not change when it appears.
        case QEvent::Resize:
        case QEvent::Show:
            layoutOverlays();
            reportViewport();
            break;
        case QEvent::LayoutRequest:
            // An overlay's size changed (the card's contents grew or shrank):
            // the overlays are placed by hand, so place them again.
            layoutOverlays();
            break;
        case QEvent::Wheel:
            if (wheelZooms() && parts_.wheelSteps) {
                const auto* wheel = static_cast<QWheelEvent*>(event);
                if (const auto steps = parts_.wheelSteps(*wheel)) {
                    PhotoDetailInteractions::wheelZoom(*tab_, *steps);
                }
                // The event is consumed even if it yields no zoom steps, so a small wheel movement
                // does not travel on to a parent widget while the wheel is meant for zooming.
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
    const bool isCard = watched == card_;
    const bool isDock = watched == dock_;
    if (isCard || isDock) {
        bool& flag = isCard ? overCard_ : overDock_;
        switch (event->type()) {
        case QEvent::Enter:
            flag = true;
            break;
        case QEvent::Leave:
        // Hide clears the flag too, as an overlay hidden under the pointer should not go on
        // counting as hovered.
        case QEvent::Hide:
            flag = false;
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zorvik::app
