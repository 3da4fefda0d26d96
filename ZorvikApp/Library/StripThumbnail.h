#pragma once

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/PhotoCanvas/PhotoImage.h"

#include <QWidget>

#include <memory>
#include <string>

namespace zorvik::app {

class TabStore;

// The picture of one filmstrip thumbnail: the photo's 512-pixel preview
// filling the square, accounted under the tab with the role "filmstrip".
// Re-bound with the pooled button that holds it.
class StripThumbnail final : public QWidget {
public:
    explicit StripThumbnail(PhotoImage::Services images, QWidget* parent = nullptr);

    void bind(const std::shared_ptr<TabStore>& tab, const Photo& photo,
              const std::string& language);
    const Photo& photo() const noexcept { return photo_; }

    PhotoImage& image() const noexcept { return *image_; }

private:
    PhotoImage* image_;
    Photo photo_;
};

} // namespace zorvik::app
