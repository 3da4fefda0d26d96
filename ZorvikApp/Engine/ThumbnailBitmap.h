#pragma once

#include <QImage>

#include <memory>

namespace zorvik::app {

// One decoded bitmap as every image service hands it to views: an immutable
// object shared by reference (std::shared_ptr<const ThumbnailBitmap>) between
// caches, services and views; the display resource ledger accounts for it by
// object identity. Safe to pass between threads: the image is never changed
// after construction (QImage copies share their pixels until written).
class ThumbnailBitmap {
public:
    explicit ThumbnailBitmap(QImage image) : image_(std::move(image)) {}

    static std::shared_ptr<const ThumbnailBitmap> make(QImage image) {
        return std::make_shared<const ThumbnailBitmap>(std::move(image));
    }

    const QImage& image() const noexcept { return image_; }

private:
    const QImage image_;
};

} // namespace zorvik::app
