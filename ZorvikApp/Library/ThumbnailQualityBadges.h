#pragma once

#include "ZorvikApp/Analysis/ThumbnailQualityState.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace zorvik::app {

// The two clarity badges in the bottom-left corner of a thumbnail: a square
// for the photo's whole-image clarity and a circle with a face for its
// largest face, coloured from red (0) over yellow to green (1), gray while
// there is no score.
//
// Scores are loaded into the thumbnail's ThumbnailQualityState only for a
// thumbnail that is on screen (the owner says so with setOnScreen(), at
// least a tenth of it inside the viewport) and has stayed there 0.16 s;
// every change of the demand (request, availability, visibility, either
// clarity store's epoch) releases the scores at once and loads them again
// 0.16 s later when the new demand allows. Hiding releases them. A state
// that holds another photo's scores is shown as holding none.
//
// The badges take no mouse events. Each is an accessibility element (a
// child widget named "photo.quality.clarity.<path>" and
// "photo.quality.face.<path>", "unavailable" without a request) labelled
// with its title and value. Main thread only.
class RepaintAdapter;

class ThumbnailQualityBadges final : public QWidget {
public:
    static constexpr double loadDelaySeconds = 0.16;

    struct Inputs {
        std::optional<AssetReadRequest> request;
        bool available = false;
        std::uint64_t modelEpoch = 0;
        std::uint64_t faceEpoch = 0;
        std::string language;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // The key of the loading task.
    struct Demand {
        std::optional<AssetReadRequest> request;
        bool available = false;
        bool visible = false;
        std::uint64_t modelEpoch = 0;
        std::uint64_t faceEpoch = 0;

        friend bool operator==(const Demand&, const Demand&) = default;
    };

    ThumbnailQualityBadges(Executor& main, Clock& clock, QWidget* parent = nullptr);
    ~ThumbnailQualityBadges() override;

    // The state the badges fill and show; kept by the owner.
    void setScores(std::shared_ptr<ThumbnailQualityState> scores);
    void setInputs(Inputs inputs);
    // Whether at least a tenth of the thumbnail lies in its viewport.
    void setOnScreen(bool visible);

    // "Unscored" / "无评分", or the rounded percentage ("88%").
    static std::string value(const std::optional<double>& score, std::string_view language);
    // Gray at 50 % without a valid score; hue s/3, saturation 0.88,
    // brightness 0.95 at 75 % otherwise.
    static QColor colour(const std::optional<double>& score);
    // "<title> · <value>" of one badge.
    static std::string label(bool face, const std::optional<double>& score,
                             std::string_view language);

    // What the badges show now.
    std::optional<double> shownClarity() const;
    std::optional<double> shownFace() const;
    const Demand& demand() const noexcept { return demand_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What the kept image of the badges shows, and where.
    struct Look {
        quint64 clarity = 0;
        quint64 face = 0;
        qreal ratio = 1;
        QRect row;
        friend bool operator==(const Look&, const Look&) = default;
    };

    void demandChanged();
    void refreshLabels();
    QRectF clarityBadge() const;
    QRectF faceBadge() const;
    void paintBadges(QPainter& painter) const;
    static Task<void> run(std::shared_ptr<ThumbnailQualityState> scores, Clock& clock,
                          AssetReadRequest request);

    // Set at construction.
    Executor& main_;
    Clock& clock_;
    QWidget* const clarityElement_;
    QWidget* const faceElement_;
    RepaintAdapter* const adapter_;

    // Main thread only.
    std::shared_ptr<ThumbnailQualityState> scores_;
    Inputs inputs_;
    bool onScreen_ = false;
    Demand demand_;
    std::optional<SharedTask<void>> running_;
    std::optional<Look> drawn_;
    QPixmap badges_;
};

} // namespace zorvik::app
