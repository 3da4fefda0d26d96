#include "ZorvikApp/Images/FullJpegDecoder.h"

#include "ZorvikApp/Images/GuardedJpegDecode.h"

#include "ZorvikCore/Runtime/CancellationError.h"

#include <QColorSpace>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace zorvik::app::FullJpegDecoder {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;
// The most pixel memory one image may take: what Qt's reader allows the
// general road (QImageReader's allocation limit), so both roads refuse the
// same photos.
constexpr std::size_t largestImage = std::size_t{4096} << 20;

struct Mapping {
    void* start = nullptr;
    std::size_t length = 0;
};

void unmap(void* info) {
    const auto* mapping = static_cast<Mapping*>(info);
    ::munmap(mapping->start, mapping->length);
    delete mapping;
}

std::size_t roundUp(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Maps `bytes` of fresh memory; from one huge page up, starting on a huge
// page boundary and advised for huge pages, so the first touch of a
// 96 MB image faults a few dozen times instead of tens of thousands.
std::unique_ptr<Mapping> map(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (bytes < hugePage) {
        const std::size_t length = roundUp(bytes, page);
        void* start =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED) {
            return nullptr;
        }
        return std::make_unique<Mapping>(Mapping{start, length});
    }
    const std::size_t length = roundUp(bytes, hugePage);
    const std::size_t reserved = length + hugePage;
    void* base =
        ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t aligned = roundUp(first, hugePage);
    if (const std::size_t head = aligned - first; head > 0) {
        ::munmap(base, head);
    }
    if (const std::size_t tail = first + reserved - (aligned + length); tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    auto* start = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the memory works the same, slower.
    (void)::madvise(start, length, MADV_HUGEPAGE);
    return std::make_unique<Mapping>(Mapping{start, length});
}

// Where destination pixel (x, y) comes from: source column ax·x + ay·y + a0,
// row bx·x + by·y + b0.
struct SourceMap {
    int ax, ay, a0, bx, by, b0;
};

SourceMap sourceMap(int orientation, int width, int height) {
    const int right = width - 1;
    const int bottom = height - 1;
    switch (orientation) {
    case 2: // mirrored left to right
        return {-1, 0, right, 0, 1, 0};
    case 3: // half turn
        return {-1, 0, right, 0, -1, bottom};
    case 4: // mirrored top to bottom
        return {1, 0, 0, 0, -1, bottom};
    case 5: // transposed
        return {0, 1, 0, 1, 0, 0};
    case 6: // stored a quarter turn anticlockwise: turned clockwise
        return {0, 1, 0, -1, 0, bottom};
    case 7: // transverse
        return {0, -1, right, -1, 0, bottom};
    default: // 8: stored a quarter turn clockwise: turned anticlockwise
        return {0, -1, right, 1, 0, 0};
    }
}

} // namespace

QImage allocate(int width, int height, QImage::Format format) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(rowBytes, static_cast<std::size_t>(height), &bytes) ||
        bytes > largestImage) {
        return {};
    }
    std::unique_ptr<Mapping> mapping = map(bytes);
    if (!mapping) {
        return {};
    }
    auto* pixels = static_cast<uchar*>(mapping->start);
    QImage image(pixels, width, height, static_cast<qsizetype>(rowBytes), format, unmap,
                 mapping.get());
    if (image.isNull()) {
        return {};
    }
    (void)mapping.release();
    return image;
}

QImage orient(const QImage& image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.isNull() || image.depth() != 32) {
        return {};
    }
    const int width = image.width();
    const int height = image.height();
    const bool swaps = orientation >= 5;
    QImage upright = allocate(swaps ? height : width, swaps ? width : height, image.format());
    if (upright.isNull()) {
        return {};
    }
    const SourceMap m = sourceMap(orientation, width, height);
    const uchar* source = image.constBits();
    const qsizetype sourceRow = image.bytesPerLine();
    const qsizetype step = m.ax * 4 + m.bx * sourceRow;
    uchar* target = upright.bits();
    const qsizetype targetRow = upright.bytesPerLine();
    // Tiles keep the source rows a quarter turn walks down within the cache.
    constexpr int tile = 64;
    const int outWidth = upright.width();
    const int outHeight = upright.height();
    for (int ty = 0; ty < outHeight; ty += tile) {
        const int yEnd = std::min(outHeight, ty + tile);
        for (int tx = 0; tx < outWidth; tx += tile) {
            const int xEnd = std::min(outWidth, tx + tile);
            for (int y = ty; y < yEnd; ++y) {
                uchar* to = target + y * targetRow + static_cast<qsizetype>(tx) * 4;
                const uchar* from = source +
                                    static_cast<qsizetype>(m.ax * tx + m.ay * y + m.a0) * 4 +
                                    static_cast<qsizetype>(m.bx * tx + m.by * y + m.b0) * sourceRow;
                for (int x = tx; x < xEnd; ++x) {
                    std::memcpy(to, from, 4);
                    to += 4;
                    from += step;
                }
            }
        }
    }
    upright.setColorSpace(image.colorSpace());
    return upright;
}

QByteArray iccProfile(std::span<const std::uint8_t> jpeg) {
    static constexpr char signature[] = "ICC_PROFILE"; // with its NUL: 12 bytes
    const std::size_t size = jpeg.size();
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return {};
    }
    std::map<int, std::span<const std::uint8_t>> chunks;
    int count = 0;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (jpeg[at] != 0xFF) {
            break;
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            break; // the profile comes before the scan
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > size) {
            break;
        }
        if (marker == 0xE2 && length >= 2 + sizeof signature + 2 &&
            std::memcmp(jpeg.data() + at + 4, signature, sizeof signature) == 0) {
            const std::size_t header = at + 4 + sizeof signature;
            const int number = jpeg[header];
            const int total = jpeg[header + 1];
            if (number == 0 || total == 0 || number > total || (count != 0 && total != count) ||
                chunks.contains(number)) {
                return {};
            }
            count = total;
            chunks[number] = jpeg.subspan(header + 2, length - 2 - sizeof signature - 2);
        }
        at += 2 + length;
    }
    if (count == 0 || chunks.size() != static_cast<std::size_t>(count)) {
        return {};
    }
    QByteArray profile;
    for (const auto& [number, chunk] : chunks) {
        profile.append(reinterpret_cast<const char*>(chunk.data()),
                       static_cast<qsizetype>(chunk.size()));
    }
    return profile;
}

bool isJpeg(std::span<const std::uint8_t> jpeg) {
    return jpeg.size() >= 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8;
}

std::optional<QImage> decode(std::span<const std::uint8_t> jpeg, int orientation,
                             const NativeFocusRequest* cancellation) {
    if (!isJpeg(jpeg)) {
        return std::nullopt;
    }
    // Qt's reader gives nothing for these either, once it has decoded all.
    if (orientation < 1 || orientation > 8) {
        return QImage();
    }
    GuardedJpegDecode::Options options;
    options.allocate = [](QSize size, QImage::Format format) {
        return allocate(size.width(), size.height(), format);
    };
    if (cancellation != nullptr) {
        options.cancelled = [cancellation] {
            return cancellation->canceled();
        };
    }
    // Asked again after the pixels too, before the turn (a pass over the
    // whole picture) and before the image is handed over: a stop that came
    // after the last row of blocks ends the decode as one that came during it.
    const auto throwIfCancelled = [cancellation] {
        if (cancellation != nullptr && cancellation->canceled()) {
            throw CancellationError();
        }
    };
    GuardedJpegDecode::Decoded decoded = GuardedJpegDecode::decode(jpeg, options);
    if (decoded.outcome == GuardedJpegDecode::Outcome::cancelled) {
        throw CancellationError();
    }
    if (decoded.outcome != GuardedJpegDecode::Outcome::decoded) {
        return QImage();
    }
    QImage image = std::move(decoded.image);
    const QByteArray profile = iccProfile(jpeg);
    const QColorSpace own =
        profile.isEmpty() ? QColorSpace() : QColorSpace::fromIccProfile(profile);
    // Qt reads RGB profiles only: any other leaves the image in sRGB.
    image.setColorSpace(own.isValid() ? own : QColorSpace(QColorSpace::SRgb));
    if (orientation != 1) {
        throwIfCancelled();
        image = orient(image, orientation);
    }
    throwIfCancelled();
    return image;
}

} // namespace zorvik::app::FullJpegDecoder
