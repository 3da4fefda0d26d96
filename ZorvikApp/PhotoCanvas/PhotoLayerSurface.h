#pragma once

#include "ZorvikApp/Engine/PhotoRenderGeometry.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"

#include "ZorvikCore/Runtime/Published.h"

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

namespace zorvik::app {

class PhotoPanState;

// The one photo of the detail canvas (and of the hold preview): a raster
// widget that keeps the bitmap and paints only the part of it that falls
// into the widget, stretched to the place the render geometry gives it, with
// linear filtering. Zoom and pan never touch the pixels: the bitmap is
// converted to the paint format once per image (identity: the image's pixel
// data), and every later change only moves the target rectangle.
//
// A pan published by the followed PhotoPanState moves the photo at once (an
// update() of this widget alone), so a drag moves it frame by frame without
// the detail view being rebuilt. The widget never takes mouse events; the
// pointer input above it does.
//
// Main thread only.
class PhotoLayerSurface final : public QWidget {
public:
    explicit PhotoLayerSurface(QWidget* parent = nullptr);
    ~PhotoLayerSurface() override;

    // Shows `bitmap` placed by `geometry`. The same image (another wrapper
    // of the same pixels included) is not converted again; an equal
    // geometry changes nothing.
    void update(const std::shared_ptr<const ThumbnailBitmap>& bitmap,
                const PhotoRenderGeometry& geometry);
    // Follows `pan`: each published value replaces the applied geometry's
    // pan. Following the same object again changes nothing; held weakly.
    void observe(const std::shared_ptr<PhotoPanState>& pan);
    // Stops following and shows nothing until the next update.
    void stop();

    // What the surface draws, in widget points: the whole photo's rectangle
    // (also the parts outside the widget); absent while nothing is shown or
    // the geometry is not drawable.
    std::optional<QRectF> photoRect() const;
    const std::optional<PhotoRenderGeometry>& geometry() const noexcept { return geometry_; }
    // How many times a bitmap was converted to the paint format.
    int conversions() const noexcept { return conversions_; }
    // How many geometries were applied (equal ones are not).
    int applications() const noexcept { return applications_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(const PhotoRenderGeometry& geometry);

    // The image as given (its identity) and its copy in the paint format.
    QImage source_;
    QImage painted_;
    std::optional<PhotoRenderGeometry> geometry_;
    bool hidden_ = false;
    std::weak_ptr<PhotoPanState> observed_;
    Subscription subscription_;
    int conversions_ = 0;
    int applications_ = 0;
};

} // namespace zorvik::app
