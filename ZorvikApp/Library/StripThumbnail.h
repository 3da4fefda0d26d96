#pragma once

#include "ZorvikApp/Analysis/ThumbnailQualityState.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Library/ThumbnailQualityBadges.h"
#include "ZorvikApp/ViewKit/PhotoImage.h"

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Executor.h"

#include <QWidget>

#include <memory>
#include <string>

namespace zorvik::app {

class TabStore;

// The picture of one filmstrip thumbnail: the photo's 512-pixel preview
// filling the square, accounted under the tab with the role "filmstrip",
// with the clarity badges over it.
// Re-bound with the pooled button that holds it.
class StripThumbnail final : public QWidget {
public:
    StripThumbnail(PhotoImage::Services images, Executor& main, Clock& clock,
                   QWidget* parent = nullptr);

    void bind(const std::shared_ptr<TabStore>& tab, const Photo& photo,
              const std::string& language);
    const Photo& photo() const noexcept { return photo_; }

    PhotoImage& image() const noexcept { return *image_; }
    ThumbnailQualityBadges& badges() const noexcept { return *badges_; }
    // Whether at least a tenth of the thumbnail lies inside the strip.
    void setOnScreen(bool visible);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Executor& main_;
    PhotoImage* image_;
    ThumbnailQualityBadges* badges_;
    // The scores of the photo shown; a new one for every other photo.
    std::shared_ptr<ThumbnailQualityState> scores_;
    Photo photo_;
};

} // namespace zorvik::app
