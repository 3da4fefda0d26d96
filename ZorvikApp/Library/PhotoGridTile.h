#pragma once

#include "ZorvikApp/Analysis/ThumbnailQualityState.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/ViewKit/PhotoImage.h"

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <QMenu>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvik::app {

class TabStore;
class RepaintAdapter;
class ThumbnailQualityBadges;

// One cell of the photo grid: the photo's preview fitted on a dark gray
// ground, its file name in a dark band along the bottom, the decision mark
// top right, the clarity badges bottom left, and a cobalt border while the
// photo is current, hovered or selected. A click shows the photo in the
// tab's detail view; Ctrl-click or the context menu opens it in a new tab.
// Resting the pointer 0.4 s on the tile offers it to the grid's hover card.
//
// The grid keeps a small pool of tiles and binds each to the photo of one
// group identifier; a tile bound to another group starts afresh (a new
// score state, no hover), as a newly made tile would. Hiding the tile
// releases its preview and scores. Main thread only.
class PhotoGridTile final : public QWidget {
public:
    static constexpr double hoverDelaySeconds = 0.4;
    static constexpr int captionHeight = 29;

    struct Services {
        PhotoImage::Services images;
        Clock& clock;
        // Empty: the state's defaults (the shared clarity services).
        ThumbnailQualityState::ModelScore modelScore;
        ThumbnailQualityState::FaceScore faceScore;
    };

    // What the grid computes for the tile at every evaluation.
    struct Inputs {
        Photo photo;
        double height = 0;
        double width = 0;
        std::optional<PhotoDecision> decision;
        bool isCurrent = false;
        bool available = false;
        std::string language;
        std::uint64_t modelEpoch = 0;
        std::uint64_t faceEpoch = 0;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    PhotoGridTile(std::shared_ptr<TabStore> tab, Services services, QWidget* parent = nullptr);
    ~PhotoGridTile() override;

    // A different photo group than the bound one starts with fresh
    // view-local state; equal inputs change nothing.
    void bind(Inputs inputs);
    const Inputs& inputs() const noexcept { return inputs_; }
    // Whether at least a tenth of the tile lies in the grid's viewport.
    void setOnScreen(bool visible);

    // Opens a photo in a new tab (Ctrl-click, context menu).
    std::function<void(const Photo&)> openInTab;
    // Told whenever the tile starts or stops offering its photo to the
    // hover card (reading and hovering both true).
    std::function<void(PhotoGridTile&, bool offered)> hoverChanged;

    // The help text: both clarity values of this photo, "Unscored" for a
    // missing one or one the state holds for another photo.
    std::string qualityHelp() const;
    static std::string qualityHelp(const ThumbnailQualityState& quality, const Inputs& inputs);

    bool hovering() const noexcept { return hovering_; }
    bool reading() const noexcept { return reading_; }
    bool offersHover() const noexcept { return hovering_ && reading_; }
    const std::shared_ptr<ThumbnailQualityState>& quality() const noexcept { return quality_; }
    // Whether the cobalt border is drawn.
    bool bordered() const;
    // The symbol of the decision mark, empty for none.
    std::string markSymbol() const;
    static std::string markSymbol(const std::optional<PhotoDecision>& decision, bool conflict);
    PhotoImage& image() const noexcept { return *image_; }
    ThumbnailQualityBadges& badges() const noexcept { return *badges_; }

    // The context menu: one action, "photo.open.new-tab". The caller owns it.
    QMenu* makeContextMenu(QWidget* parent) const;

    // Simulates the pointer for tests and the accessibility action.
    void setHovering(bool hovering);
    void activate(bool openInNewTab);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Overlay;

    void freshState();
    void refreshImage();
    void refreshHelp();
    void setReading(bool reading);
    static Task<void> rest(QPointer<PhotoGridTile> self, Clock& clock);

    // Set at construction.
    const std::shared_ptr<TabStore> tab_;
    Executor& main_;
    Clock& clock_;
    const ThumbnailQualityState::ModelScore modelScore_;
    const ThumbnailQualityState::FaceScore faceScore_;
    PhotoImage* const image_;
    Overlay* const overlay_;
    ThumbnailQualityBadges* const badges_;
    // The help text follows the score state once its changes have landed.
    RepaintAdapter* const helpAdapter_;

    // Main thread only.
    Inputs inputs_;
    bool bound_ = false;
    std::shared_ptr<ThumbnailQualityState> quality_;
    bool hovering_ = false;
    bool reading_ = false;
    std::optional<SharedTask<void>> hoverTask_;
    bool pressed_ = false;
};

} // namespace zorvik::app
