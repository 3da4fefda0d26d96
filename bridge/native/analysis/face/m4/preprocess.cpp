/*
 * Picks a canvas for a photo, works out the letterbox inside it, and checks the arguments before
 * handing the pixel work to detail::resample. A caller takes a shape from canvas(), passes it to
 * geometry() and gives the result to prepare(), which computes the same geometry again and accepts
 * only an exact match. The resampling pass does plain pointer arithmetic on these values, so the
 * checks have to come first. prepare() also floods the planes with the border value, which leaves
 * the pass only the photo's area to write.
 */
#include "native/analysis/face/m4/preprocess.h"

#include "native/analysis/face/m4/preprocess_resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace zorvik::face::m4 {

namespace {

constexpr int kMaxSide = 100'000;

double fitScale(Shape shape, int width, int height) {
    return std::min(static_cast<double>(shape.width) / width,
                    static_cast<double>(shape.height) / height);
}

// The nearest integer, halves to even (the default rounding mode), at least 1.
std::int32_t roundedSide(double value) {
    // The lower bound matters for extreme shapes: a 100,000 x 1 photo on the 1280-wide canvas has
    // scale 0.0128, so its height would round to 0 and leave no row to resample.
    return std::max<std::int32_t>(static_cast<std::int32_t>(std::nearbyint(value)), 1);
}

// Columns and rows are checked as a pair because resample() picks its block size from the columns
// alone.
bool validTile(ResizeTile tile) noexcept {
    for (const ResizeTile accepted : {ResizeTile{8, 32}, ResizeTile{16, 16}, ResizeTile{32, 8},
                                      ResizeTile{64, 4}, ResizeTile{128, 2}, ResizeTile{256, 1}}) {
        if (tile.columns == accepted.columns && tile.rows == accepted.rows) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void invalidBuffer() {
    throw std::invalid_argument("Invalid image/geometry/input buffer");
}

} // namespace

bool validShape(Shape shape) noexcept {
    return std::find(kShapes.begin(), kShapes.end(), shape) != kShapes.end();
}

Shape canvas(int width, int height) {
    if (width < 1 || height < 1) {
        throw std::invalid_argument("Invalid source dimensions");
    }
    Shape best = kShapes[0];
    double bestScale = -1;
    bool first = true;
    for (const Shape shape : kShapes) {
        const double scale = fitScale(shape, width, height);
        const auto pixels = static_cast<long long>(shape.width) * shape.height;
        const auto bestPixels = static_cast<long long>(best.width) * best.height;
        // Equal scales do occur: a 1000 x 1560 photo gets 0.8 on both 1248 x 832 and 1280 x 800
        // (height x width), and the later one wins with 1,024,000 pixels against 1,038,336.
        if (first || scale > bestScale || (scale == bestScale && bestPixels > pixels)) {
            best = shape;
            bestScale = scale;
            first = false;
        }
    }
    return best;
}

Geometry geometry(int width, int height, Shape canvas) {
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || !validShape(canvas)) {
        throw std::invalid_argument("Invalid source/canvas dimensions");
    }
    const double scale = fitScale(canvas, width, height);
    Geometry result;
    result.canvas = canvas;
    result.sourceWidth = width;
    result.sourceHeight = height;
    result.resizedWidth = roundedSide(scale * width);
    result.resizedHeight = roundedSide(scale * height);
    // An odd margin leaves its extra pixel at the right or bottom. For 4000 x 3000 on the
    // 1152-wide, 896-high canvas the scale is 0.288, the photo becomes 1152 x 864 and the offsets
    // are 0 and 16.
    result.offsetX = (canvas.width - result.resizedWidth) / 2;
    result.offsetY = (canvas.height - result.resizedHeight) / 2;
    return result;
}

void prepare(const std::uint8_t* pixels, std::uint64_t stride, const Geometry& given,
             NormalizationTable normalization, std::span<std::uint16_t> planes, bool vectorized,
             int orientation, std::span<const std::uint32_t> colorTable, ResizeTile tile) {
    // Also rejects source sides below 1, so the division by storedHeight further down cannot be by
    // zero.
    const Geometry expected = geometry(given.sourceWidth, given.sourceHeight, given.canvas);
    if (!validTile(tile)) {
        invalidBuffer();
    }
    if (!colorTable.empty() && colorTable.size() != kColorTableEntries) {
        invalidBuffer();
    }
    if (orientation < 1 || orientation > 8) {
        invalidBuffer();
    }
    if (pixels == nullptr) {
        invalidBuffer();
    }
    const bool transposed = orientation >= 5;
    const std::uint64_t storedWidth =
        static_cast<std::uint64_t>(transposed ? given.sourceHeight : given.sourceWidth);
    const std::uint64_t storedHeight =
        static_cast<std::uint64_t>(transposed ? given.sourceWidth : given.sourceHeight);
    // The second test keeps stride * storedHeight within a signed 64-bit value, because the reader
    // steps through rows with signed offsets, some of them negative.
    if (stride < 3 * storedWidth ||
        stride >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / storedHeight) {
        invalidBuffer();
    }
    const std::size_t planeValues = static_cast<std::size_t>(given.canvas.height) *
                                    static_cast<std::size_t>(given.canvas.width);
    if (planes.size() != 3 * planeValues) {
        invalidBuffer();
    }
    // The pass computes its write positions from these four fields, so a changed offset or size
    // could move writes outside the planes.
    if (given.resizedWidth != expected.resizedWidth ||
        given.resizedHeight != expected.resizedHeight || given.offsetX != expected.offsetX ||
        given.offsetY != expected.offsetY) {
        invalidBuffer();
    }

    for (std::size_t c = 0; c < 3; ++c) {
        std::fill_n(planes.data() + c * planeValues, planeValues, normalization[c * 256 + 114]);
    }

    detail::ResampleJob job;
    job.pixels = pixels;
    job.stride = stride;
    job.geometry = given;
    job.normalization = normalization.data();
    job.planes = planes.data();
    job.vectorized = vectorized;
    job.orientation = orientation;
    // The pass recognises "no table" by a null pointer, so an empty span is turned into one here.
    job.colorTable = colorTable.empty() ? nullptr : colorTable.data();
    job.tile = tile;
    detail::resample(job);
}

} // namespace zorvik::face::m4
