#pragma once

#include "ZorvikApp/Engine/CGRect.h"
#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"

#include <QWidget>

#include <memory>

namespace zorvik::app {

// One face out of the panel's shared preview: the face's square crop of the
// bitmap drawn into a 72-point square (the whole bitmap drawn scaled and
// shifted, clipped to the square; no pixels copied), or a faint placeholder
// with a spinner while there is no bitmap. Main thread.
class FaceRegionThumbnail final : public QWidget {
public:
    static constexpr int side = 72;

    explicit FaceRegionThumbnail(QWidget* parent = nullptr);

    void setBitmap(std::shared_ptr<const ThumbnailBitmap> bitmap);
    void setRegion(const FaceAnalysisRegion& region);

    const std::shared_ptr<const ThumbnailBitmap>& bitmap() const noexcept { return bitmap_; }
    const FaceAnalysisRegion& region() const noexcept { return region_; }
    // The square of the bitmap shown, in its pixels; absent without a bitmap.
    std::optional<CGRect> crop() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const ThumbnailBitmap> bitmap_;
    FaceAnalysisRegion region_;
};

} // namespace zorvik::app
