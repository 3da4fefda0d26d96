#pragma once

#include "ZorvikApp/Engine/CGSize.h"
#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Library/BrowserServices.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Published.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;
class QWheelEvent;

namespace zorvik::app {

class FilmstripResizeHandle;
class PhotoAnalysisState;
class PhotoFilmstrip;
class PhotoPanState;
class RepaintAdapter;
class TabStore;
class WindowStore;

// What the detail screen hands its photo canvas at every refresh, and where
// the canvas reports back. Every report ends in a tab store operation.
struct DetailCanvasInputs {
    std::string path;
    std::optional<AssetReadRequest> request;
    // The photos a step shows next (DetailReadAhead), nearest first.
    std::vector<AssetReadRequest> upcoming;
    bool available = false;
    // Why the photo cannot be shown, as the catalogue's analysis found it.
    std::optional<std::string> unreadableReason;
    bool automaticFill = false;
    bool overlay = false;
    bool faceOverlay = false;
    bool focusOverlay = true;
    std::shared_ptr<const FocusAnalysis> analysis;
    bool analysisLoading = false;
    bool analysisError = false;
    double zoom = 1;
    CGSize sourcePixels;
    std::optional<DisplayResourceOwner> owner;
    // The tab's live pan, which the canvas's surface and overlay follow.
    std::shared_ptr<PhotoPanState> photoPan;
    // The "language" preference.
    std::string language;
    std::function<void(const FaceAnalysisRegion&)> selectFace;
    std::function<void(CGSize)> setPan;
    std::function<void(CGSize)> previewSize;
    std::function<void(CGSize)> originalSize;
    // A double click at a viewport point (points, origin top-left).
    std::function<void(double, double)> doubleClick;
    std::function<void(double)> pinch;
};

// The detail screen of one tab, top to bottom: a header (back to the
// library, folder and file name, position, view options), the current photo
// on its canvas with the review card at the top right and the decision dock
// at the bottom, and, with the window's filmstrip on, the resize handle and
// the filmstrip. Without a current photo an empty state replaces canvas and
// filmstrip.
//
// Zoom, pan, overlays and the current photo live in the tab; the card and
// filmstrip switches in the window's session; the filmstrip size is the
// preference "filmstripThumbnailPixels" (absent: from the screen's width).
// The screen keeps only two hover flags: while the pointer is over the card
// or the dock, the wheel does not zoom the photo.
//
// The canvas, card and dock come from `Parts`, so the screen can be
// assembled from the program's views or from stand-ins. No Q_OBJECT (no
// signals or slots; moc cannot read the coroutine headers it includes).
// Main thread only.
class PhotoDetailView final : public QWidget {
public:
    using Tab = std::shared_ptr<TabStore>;
    using Analysis = std::shared_ptr<PhotoAnalysisState>;

    struct Parts {
        // The canvas, made once per screen and handed its inputs at every
        // refresh.
        std::function<QWidget*(QWidget* parent)> makeCanvas;
        std::function<void(QWidget* canvas, const DetailCanvasInputs& inputs)> updateCanvas;
        // The review card and the decision dock, made for the first photo
        // they show.
        std::function<QWidget*(const Tab&, const Photo&, const Analysis&, QWidget* parent)> card;
        std::function<QWidget*(const Tab&, const Photo&, QWidget* parent)> dock;
        // Wheel steps of an event over the photo; absent: not a zoom (a
        // momentum or horizontal-only event).
        std::function<std::optional<double>(const QWheelEvent&)> wheelSteps;
        // Hand the card or the dock another photo: a step keeps the widgets
        // it has (making them again for each photo took a good part of the
        // window's thread while stepping).
        std::function<void(QWidget* card, const Photo&)> showOnCard;
        std::function<void(QWidget* dock, const Photo&)> showOnDock;

        // The program's canvas, card and dock over the process-wide image
        // and panel services.
        static Parts program(const BrowserServices& services);
        // The same views over the given services (tests name their own, so
        // the screen they look at is assembled as the program assembles it).
        static Parts program(const BrowserServices& services, DetailPhotoImage::Services canvas,
                             std::shared_ptr<const ReviewPanelServices> panels);
    };

    static constexpr int headerHeight = 46;
    // The presets of the "Filmstrip size" menu, in device pixels.
    static constexpr double sizePresets[] = {128, 192, 256, 320, 384, 448, 512};

    PhotoDetailView(BrowserServices services, Parts parts, std::shared_ptr<WindowStore> window,
                    Tab tab, Analysis analysis, QWidget* parent = nullptr);
    ~PhotoDetailView() override;

    // Re-reads tab, window, analysis and preferences now.
    void refresh();

    // The filmstrip size: the stored preference as stored, else from the
    // screen's width; writing stores it.
    double filmstripPixels() const;
    void setFilmstripPixels(double pixels);
    // The filmstrip's thumbnail side in points.
    double filmstripPoints() const;
    // The display scale the sizes use; the window's device pixel ratio
    // unless set (tests set scales the offscreen screen cannot have).
    void setDisplayScale(std::optional<double> scale);
    double displayScale() const;

    // For tests.
    QWidget* header() const noexcept { return header_; }
    QLabel* fileName() const noexcept { return fileName_; }
    QLabel* position() const noexcept { return position_; }
    QLabel* folderName() const noexcept { return folder_; }
    QToolButton* optionsButton() const noexcept { return options_; }
    QMenu* optionsMenu() const noexcept { return menu_; }
    QWidget* viewportArea() const noexcept { return viewportArea_; }
    QWidget* canvas() const noexcept { return canvas_; }
    QWidget* card() const noexcept { return card_; }
    QWidget* dock() const noexcept { return dock_; }
    QWidget* emptyState() const noexcept { return empty_; }
    FilmstripResizeHandle* resizeHandle() const noexcept { return handle_; }
    PhotoFilmstrip* filmstrip() const noexcept { return filmstrip_; }
    bool overCard() const noexcept { return overCard_; }
    bool overDock() const noexcept { return overDock_; }
    // Whether the wheel zooms now (neither hover flag set).
    bool wheelZooms() const noexcept { return !overCard_ && !overDock_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Takes the keyboard focus as the grid does when it shows, so that no
    // button of the screen is left holding Return or Space.
    void showEvent(QShowEvent* event) override;

private:
    void buildHeader();
    void buildMenu();
    void refreshHeader();
    void refreshMenu();
    void refreshBody();
    void refreshOverlays(const Photo& photo);
    void refreshFilmstrip(bool shown);
    void layoutOverlays();
    void reportViewport();
    void backToLibrary();
    std::string language() const;

    // The options menu's items, relabelled and re-checked at every refresh.
    struct MenuItems {
        QAction* back = nullptr;
        QAction* card = nullptr;
        QAction* clarity = nullptr;
        QAction* faces = nullptr;
        QAction* focus = nullptr;
        QAction* filmstrip = nullptr;
        QMenu* size = nullptr;
        QAction* automatic = nullptr;
    };

    // Set at construction.
    const BrowserServices services_;
    const Parts parts_;
    const std::shared_ptr<WindowStore> window_;
    const Tab tab_;
    const Analysis analysis_;
    QVBoxLayout* layout_;
    QWidget* header_ = nullptr;
    QLabel* folder_ = nullptr;
    QLabel* fileName_ = nullptr;
    QLabel* position_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* options_ = nullptr;
    QMenu* menu_ = nullptr;
    MenuItems menuItems_;
    QWidget* viewportArea_;
    QWidget* empty_;
    QLabel* emptyTitle_;
    RepaintAdapter* adapter_;

    // Main thread only.
    QWidget* canvas_ = nullptr;
    QWidget* card_ = nullptr;
    QWidget* dock_ = nullptr;
    std::optional<std::string> cardPhoto_;
    std::optional<std::string> dockPhoto_;
    FilmstripResizeHandle* handle_ = nullptr;
    PhotoFilmstrip* filmstrip_ = nullptr;
    bool overCard_ = false;
    bool overDock_ = false;
    std::optional<double> displayScale_;
    std::optional<CGSize> reportedViewport_;
    // The index of the photo last on show, and whether the last step went
    // to a later photo: the canvas reads ahead in that direction.
    std::optional<std::int64_t> lastIndex_;
    bool forward_ = true;
    std::vector<Subscription> subscriptions_;
};

} // namespace zorvik::app
