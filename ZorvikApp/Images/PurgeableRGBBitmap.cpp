/*
 * Copies RGB pixels into a mapping of their own, makes it read-only and hands out QImages that
 * read it without a copy. Each image owns a small heap holder with a shared pointer to the bitmap.
 * Qt passes the holder to endAccess when the image's last copy goes, so the unmapping waits for
 * the last owner and the last image.
 */
#include "ZorvikApp/Images/PurgeableRGBBitmap.h"

#include <cstring>
#include <limits>
#include <sys/mman.h>

namespace zorvik::app {

namespace {

// Keeps the bitmap alive for as long as an image reads its pixels.
struct Access {
    std::shared_ptr<PurgeableRGBBitmap> bitmap;
};

} // namespace

std::shared_ptr<PurgeableRGBBitmap> PurgeableRGBBitmap::make(std::span<const std::uint8_t> pixels,
                                                             std::int64_t width,
                                                             std::int64_t height) {
    constexpr std::int64_t kMaximum = std::numeric_limits<std::int64_t>::max();
    // Dividing first keeps the checks themselves from overflowing: once width passes the first
    // bound, width * 3 is exact, and the second bound then covers the full product.
    if (width < 1 || height < 1 || width > kMaximum / 3 || width * 3 > kMaximum / height) {
        return nullptr;
    }
    const std::int64_t count = width * 3 * height;
    if (static_cast<std::uint64_t>(count) != pixels.size() ||
        width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max()) {
        return nullptr;
    }
    void* mapped =
        ::mmap(nullptr, pixels.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    std::memcpy(mapped, pixels.data(), pixels.size());
    // Never written again: an image that is changed copies its pixels first.
    ::mprotect(mapped, pixels.size(), PROT_READ);
    return std::shared_ptr<PurgeableRGBBitmap>(
        new PurgeableRGBBitmap(static_cast<std::uint8_t*>(mapped), width, height, count));
}

PurgeableRGBBitmap::~PurgeableRGBBitmap() {
    ::munmap(pixels_, static_cast<std::size_t>(byteCount_));
}

QImage PurgeableRGBBitmap::makeImage() {
    {
        std::lock_guard guard(lock_);
        ++accesses_;
    }
    auto* access = new Access{shared_from_this()};
    // The const pointer makes QImage copy the pixels before any write, which would fault on the
    // read-only mapping. The row length is stated because QImage otherwise assumes rows aligned to
    // 4 bytes: 5 pixels are 15 bytes here, not 16.
    return QImage(static_cast<const uchar*>(pixels_), static_cast<int>(width_),
                  static_cast<int>(height_), static_cast<qsizetype>(width_ * 3),
                  QImage::Format_RGB888, &PurgeableRGBBitmap::endAccess, access);
}

void PurgeableRGBBitmap::endAccess(void* holder) {
    auto* access = static_cast<Access*>(holder);
    {
        // The guard must end before the delete below, which may drop the last reference and
        // destroy the bitmap together with this mutex.
        std::lock_guard guard(access->bitmap->lock_);
        --access->bitmap->accesses_;
    }
    delete access;
}

int PurgeableRGBBitmap::accesses() const {
    std::lock_guard guard(lock_);
    return accesses_;
}

} // namespace zorvik::app
