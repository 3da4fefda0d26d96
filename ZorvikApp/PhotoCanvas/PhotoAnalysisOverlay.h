#pragma once

#include "ZorvikApp/Engine/CGSize.h"
#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/FocusAnalysis.h"

#include "ZorvikCore/Runtime/Published.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::app {

class PhotoPanState;

// The analysis of the photo on show, drawn in register with the layer
// surface: the clarity mask stretched over the photo, cobalt corner brackets
// around each face and a crosshair at the focus point. Mask and brackets are
// painted under one transform (zoom about the viewport's centre, then the
// pan), so they follow the photo exactly; the marker keeps its 28-point size
// at every zoom. A published pan repaints this widget alone.
//
// For assistive technologies each bracket is a small child widget
// ("photo.face-box.<i>", labelled "Zoom to face <i + 1>") whose press action
// zooms to the face; without a face selection they are left out. The marker
// is a child "analysis.focus-source" labelled by where the point comes from.
// Nothing here takes mouse input. Main thread only.
class PhotoAnalysisOverlay final : public QWidget {
public:
    struct Configuration {
        std::shared_ptr<const FocusAnalysis> analysis;
        // Pixel size of the photo bitmap on show.
        CGSize source;
        // The photo area in points.
        CGSize viewport;
        double zoom = 1;
        bool overlay = false;
        bool faceOverlay = false;
        bool focusOverlay = false;
        // The "language" preference.
        std::string language;
        // Zooms the detail view onto a face; empty where that is not offered.
        std::function<void(const FaceAnalysisRegion&)> selectFace;
    };

    explicit PhotoAnalysisOverlay(QWidget* parent = nullptr);
    ~PhotoAnalysisOverlay() override;

    void configure(Configuration configuration);
    // Follows `pan` (held weakly); the same object again changes nothing.
    void observe(const std::shared_ptr<PhotoPanState>& pan);

    // Geometry as drawn now, in widget points, for tests and the children.
    // The transform of the zoomed layer (laid out at zoom 1).
    QTransform zoomedTransform() const;
    // The clarity mask's rectangle on screen, or empty without a mask.
    QRectF maskRect() const;
    // The bracket of face `index` at zoom 1 (before the transform).
    QRectF faceFrame(std::size_t index) const;
    // The focus marker's centre on screen.
    QPointF focusPoint() const;
    // The stroke width of the brackets before the transform.
    double bracketWidth() const;
    // How many clarity masks were converted to the paint format (once per
    // mask, however often zoom and pan change).
    int maskConversions() const noexcept { return maskConversions_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CGSize fittedSize() const;
    CGSize pan() const;
    void layoutChildren();
    void rebuildChildren();
    void prepareMask();

    Configuration configuration_;
    // The analysis' mask as given (its identity) and in the paint format.
    QImage maskSource_;
    QImage mask_;
    int maskConversions_ = 0;
    std::weak_ptr<PhotoPanState> observed_;
    CGSize pan_;
    Subscription subscription_;
    std::vector<QWidget*> faceBoxes_;
    QWidget* marker_ = nullptr;
};

// The crosshair of the focus marker, centred in a 28 x 28 point box.
void paintFocusMarker(class QPainter& painter, QPointF centre);

} // namespace zorvik::app
