/*
 * Renders a clarity picture by laying a detailed region over a coarse overview of the whole photo.
 * check() rejects bad sizes and values first, since the later loops index without tests. axis()
 * then maps each display column and row to overview samples, a detail cell and a distance from the
 * region's centre. Each row is built in three passes: interpolate the overview, blend in the
 * detail with a weight that fades outwards, and write the values as pixels.
 */
#include "native/analysis/focus/native/clarity_display.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace zorvik::rawaf {

namespace {

constexpr int kMaxDisplay = 2048;
constexpr int kOverviewSide = 256;
constexpr float kMaxAlpha = 90;

// Pixels are written as one 32-bit word whose bytes in memory are 0, v, v, v.
static_assert(std::endian::native == std::endian::little);

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

void check(std::span<const float> overview, const ClarityMap& detail, int width, int height) {
    // Negative counts become 0 here, as converting them to size_t would give huge numbers; the
    // test below then rejects them.
    const auto cells = static_cast<std::size_t>(std::max(detail.columns, 0)) *
                       static_cast<std::size_t>(std::max(detail.rows, 0));
    // Each detail cell spans two photo pixels, so the region's sides must be exactly twice its
    // cell counts. The region may run up to 3 pixels past the photo. The sums are done in 64 bits
    // so that extreme coordinates cannot overflow.
    if (width < 512 || height < 512 || static_cast<std::int64_t>(width) * height > 100'000'000 ||
        overview.size() != kDefocusValues || detail.columns <= 0 || detail.rows <= 0 ||
        detail.left < 0 || detail.top < 0 || detail.left >= width || detail.top >= height ||
        std::int64_t{detail.right} - detail.left != 2 * std::int64_t{detail.columns} ||
        std::int64_t{detail.bottom} - detail.top != 2 * std::int64_t{detail.rows} ||
        detail.right > std::int64_t{width} + 3 || detail.bottom > std::int64_t{height} + 3 ||
        detail.clarity.size() != cells || detail.views.size() != cells) {
        fail("Clarity display geometry");
    }
    for (const float v : overview) {
        // The finite test is needed for NaN, which would pass both range comparisons.
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f) {
            fail("Invalid display overview");
        }
    }
    for (std::size_t i = 0; i < cells; ++i) {
        const float v = detail.clarity[i];
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f || detail.views[i] > 16) {
            fail("Invalid display detail");
        }
    }
}

// What one display column (or row) reads: two overview samples and the
// fraction between them, the detail cell, and the squared distance from the
// detail region's centre in units of its half-size (0 towards a photo border
// the region touches).
struct Axis {
    int i0 = 0;
    int i1 = 0;
    float fraction = 0;
    std::int64_t detail = 0;
    double squared = 0;
};

// Works in photo pixels, taking the centre of the display pixel. For a 4000-wide photo shown at
// 2000, index 1000 lies at 2001, which is 127.564 on the overview: samples 127 and 128 with
// fraction 0.564. With low at 1000 the detail cell is floor(500.5) = 500.
Axis axis(int index, int displaySize, int size, std::int32_t low, std::int32_t high) {
    Axis a;
    const double position = (index + 0.5) * size / displaySize;
    const double u = std::clamp(position * kOverviewSide / size - 0.5, 0.0, kOverviewSide - 1.0);
    a.i0 = static_cast<int>(u);
    // At the last sample, i0 = 255, this gives 255 again instead of reading past the row.
    a.i1 = std::min(a.i0, kOverviewSide - 2) + 1;
    a.fraction = static_cast<float>(u - a.i0);
    // floor, not a plain cast: a position one pixel before low gives -0.5 and must become cell -1,
    // outside the region, rather than cell 0.
    a.detail = static_cast<std::int64_t>(std::floor((position - low) * 0.5));
    const double centre = (static_cast<double>(low) + high) / 2;
    double distance = (position - centre) / ((static_cast<double>(high) - low) / 2);
    // Where the region reaches the photo's border there is nothing to fade into, so the detail
    // keeps its strength up to that edge.
    if ((position >= centre && high >= size) || (position < centre && low == 0)) {
        distance = 0;
    }
    a.squared = distance * distance;
    return a;
}

// roundf for values in [0, 90]: halves away from zero, without the library
// call (the difference x - floor(x) is exact for these values).
std::uint32_t roundAlpha(float x) {
    const auto whole = static_cast<int>(x);
    return static_cast<std::uint32_t>(whole + (x - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

int displaySide(int cells, double scale) {
    return std::max(static_cast<int>(std::round(scale * cells)), 1);
}

} // namespace

ClarityDisplay makeClarityDisplay(std::span<const float> overview, const ClarityMap& detail,
                                  int width, int height, bool /*vectorized*/) {
    check(overview, detail, width, height);
    const int cellsX = (width + 1) / 2;
    const int cellsY = (height + 1) / 2;
    // The cap at 1 means small photos are not enlarged. A 6000 x 4000 photo has 3000 x 2000 cells
    // and scale 2048 / 3000, and is shown at 2048 x 1365.
    const double scale = std::min(static_cast<double>(kMaxDisplay) / std::max(cellsX, cellsY), 1.0);
    ClarityDisplay display;
    display.width = displaySide(cellsX, scale);
    display.height = displaySide(cellsY, scale);
    display.pixels.resize(static_cast<std::size_t>(display.width) *
                          static_cast<std::size_t>(display.height) * 4);

    // Per-column tables, kept as separate arrays so that the base and the
    // output passes over a row run as vector loops.
    const auto displayWidth = static_cast<std::size_t>(display.width);
    std::vector<Axis> columns(displayWidth);
    std::vector<int> i0(displayWidth), i1(displayWidth);
    std::vector<float> fx(displayWidth);
    // Begin starts above end, so the detail loop does nothing if no column hits the region. Cell
    // numbers do not decrease from left to right, so the columns that hit it form one unbroken
    // range.
    std::size_t detailBegin = displayWidth, detailEnd = 0;
    for (std::size_t j = 0; j < displayWidth; ++j) {
        columns[j] = axis(static_cast<int>(j), display.width, width, detail.left, detail.right);
        i0[j] = columns[j].i0;
        i1[j] = columns[j].i1;
        fx[j] = columns[j].fraction;
        if (columns[j].detail >= 0 && columns[j].detail < detail.columns) {
            detailBegin = std::min(detailBegin, j);
            detailEnd = j + 1;
        }
    }
    std::vector<float> values(displayWidth);
    std::uint8_t* out = display.pixels.data();
    for (int k = 0; k < display.height; ++k) {
        const Axis y = axis(k, display.height, height, detail.top, detail.bottom);
        const float* row0 = overview.data() + static_cast<std::size_t>(y.i0) * kOverviewSide;
        const float* row1 = overview.data() + static_cast<std::size_t>(y.i1) * kOverviewSide;
        for (std::size_t j = 0; j < displayWidth; ++j) {
            const float top = row0[i0[j]] + fx[j] * (row0[i1[j]] - row0[i0[j]]);
            const float bottom = row1[i0[j]] + fx[j] * (row1[i1[j]] - row1[i0[j]]);
            values[j] = top + (bottom - top) * y.fraction;
        }
        if (y.detail >= 0 && y.detail < detail.rows) {
            const std::size_t detailRow =
                static_cast<std::size_t>(y.detail) * static_cast<std::size_t>(detail.columns);
            for (std::size_t j = detailBegin; j < detailEnd; ++j) {
                const std::size_t cell = detailRow + static_cast<std::size_t>(columns[j].detail);
                // A cell with no views keeps the overview value.
                if (detail.views[cell] == 0) {
                    continue;
                }
                // Reach is 1 or more up to 0.4 of the way from the centre and falls to 0 at
                // distance 1; at 0.7 it is 0.5. The corners of the region lie beyond 1 and so show
                // the overview, unless a border zeroes one of the distances.
                const double reach = (1 - std::sqrt(y.squared + columns[j].squared)) / 0.6;
                const float weight = detail::smoothstep(std::clamp(reach, 0.0, 1.0));
                const float local = detail.clarity[cell];
                // Full weight copies the detail value directly, so no rounding from the blend
                // formula can alter it.
                values[j] = weight == 1.0f ? local : values[j] + (local - values[j]) * weight;
            }
        }
        for (std::size_t j = 0; j < displayWidth; ++j) {
            // Clamping first keeps the product within the 0 to 90 that roundAlpha() expects; a
            // value of 0.5 is written as 45.
            const std::uint32_t v = roundAlpha(std::clamp(values[j], 0.0f, 1.0f) * kMaxAlpha);
            const std::uint32_t pixel = (v << 8) | (v << 16) | (v << 24); // bytes 0, v, v, v
            // memcpy stores the word into the byte buffer without an alignment or aliasing
            // problem.
            std::memcpy(out + 4 * j, &pixel, 4);
        }
        out += 4 * displayWidth;
    }
    return display;
}

} // namespace zorvik::rawaf
