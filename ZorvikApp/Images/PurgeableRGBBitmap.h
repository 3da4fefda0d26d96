#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace zorvik::app {

// A full-size 8-bit RGB raster (three bytes a pixel, rows without padding)
// from which display images are made on demand: the full image service keeps
// the developed RAW image in one.
//
// Linux has no memory the system purges behind its owner, so the pixels live
// in an anonymous private mapping that goes back to the system at once when
// the bitmap is released; they are never discarded while it lives (memory
// pressure frees them through the full image service, whose cache empties).
// The content-access protocol is kept: each image made counts as one access
// until the image's last copy goes. Thread-safe.
class PurgeableRGBBitmap : public std::enable_shared_from_this<PurgeableRGBBitmap> {
public:
    // A copy of `pixels`; null unless width >= 1, height >= 1, the sizes fit
    // in int64 and pixels holds exactly width x 3 x height bytes, or when the
    // mapping cannot be made.
    static std::shared_ptr<PurgeableRGBBitmap> make(std::span<const std::uint8_t> pixels,
                                                    std::int64_t width, std::int64_t height);
    ~PurgeableRGBBitmap();

    PurgeableRGBBitmap(const PurgeableRGBBitmap&) = delete;
    PurgeableRGBBitmap& operator=(const PurgeableRGBBitmap&) = delete;

    // An image over the pixels (Format_RGB888, width x 3 bytes a row, no
    // copy) that keeps the bitmap alive and ends its access when its last copy
    // goes; a null image when no access can begin.
    QImage makeImage();

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }
    std::int64_t bytesPerRow() const noexcept { return width_ * 3; }
    std::int64_t byteCount() const noexcept { return byteCount_; }
    // Images made and still alive.
    int accesses() const;

private:
    PurgeableRGBBitmap(std::uint8_t* pixels, std::int64_t width, std::int64_t height,
                       std::int64_t byteCount)
        : pixels_(pixels), width_(width), height_(height), byteCount_(byteCount) {}

    static void endAccess(void* holder);

    // Set at construction.
    std::uint8_t* const pixels_;
    const std::int64_t width_;
    const std::int64_t height_;
    const std::int64_t byteCount_;
    // Guarded by lock_.
    mutable std::mutex lock_;
    int accesses_ = 0;
};

} // namespace zorvik::app
