/*
 * Plans tiles for a clarity map, blends FP16 defocus heads over them and turns the result into
 * clarity, which is one minus the logistic of the logit. A plan comes from clarityPlan (up to 4 x
 * 4 tiles near a point) or fullClarityPlan (the whole photo); ClarityMerge is built from it, takes
 * heads through add, and finish divides the weighted sums by the weights. The merge grid has one
 * cell per 2 x 2 pixels. The overview functions skip tiling and convert a single head directly.
 */
#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"

#include "native/analysis/focus/native/half_float.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace zorvik::rawaf {

namespace {

constexpr int kTile = 512;
constexpr std::int32_t kMaxClarityOrigin = 100'000'000;
// The most tiles that a 4 x 4 plan can lay over one cell.
constexpr std::uint8_t kMaxViews = 16;

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

int roundUp4(int size) {
    return (size + 3) / 4 * 4;
}

std::vector<std::int32_t> clarityAxis(double position, int size) {
    const int size4 = roundUp4(size);
    const int span = size4 - kTile;
    const int twelfth = span / 12;
    // Four tiles are spaced 256 pixels apart if the side has room for 3 x 256 = 768 pixels of
    // travel, else by the largest multiple of 4 that fits. Side 1000 has span 488, twelfth 40 and
    // step 160.
    const int step = twelfth >= 64 ? 256 : 4 * twelfth;
    // Centres the whole run of four tiles on the position, aligned to 4. Position 2000 with step
    // 256 gives (2000 - 640) = 1360, so the tiles start at 1360, 1616, 1872 and 2128.
    const double floored = std::floor((position - (3.0 * step + kTile) * 0.5) * 0.25);
    std::int32_t first = 0;
    if (floored >= 0) {
        // The limit leaves room for the three further steps, so the last tile ends no later than
        // the rounded-up side.
        first = static_cast<std::int32_t>(std::min<double>(4 * floored, span - 3 * step));
    }
    // For sides the plans accept, this is the case where the span is below 12 and the step is 0;
    // four origins would all be the same tile. From 524 on the step is at least 4.
    if (size4 >= 501 && size4 <= 523) {
        return {first};
    }
    return {first, first + step, first + 2 * step, first + 3 * step};
}

std::vector<std::int32_t> fullAxis(int size) {
    const int last = roundUp4(size) - kTile;
    std::vector<std::int32_t> origins;
    if (size > kTile) {
        // Stops short of last, which is appended once below, so the final gap may be shorter than
        // 256: side 1000 gives 0, 256 and 488, and side 1024 gives 0, 256 and 512.
        for (int origin = 0; origin < last; origin += 256) {
            origins.push_back(origin);
        }
    }
    origins.push_back(last);
    return origins;
}

// The order, y outside and x inside, matters: ClarityMerge compares a full plan entry by entry.
TilePlan pairs(const std::vector<std::int32_t>& xs, const std::vector<std::int32_t>& ys) {
    TilePlan plan;
    plan.reserve(xs.size() * ys.size());
    for (const std::int32_t y : ys) {
        for (const std::int32_t x : xs) {
            plan.push_back({x, y});
        }
    }
    return plan;
}

// An FP16 value is infinite or NaN exactly when its five exponent bits are all set: 0x7BFF passes,
// 0x7C00 does not.
bool isFiniteHalf(std::uint16_t h) noexcept {
    return (h & 0x7C00u) != 0x7C00u;
}

} // namespace

const std::vector<double>& detail::defocusHannWeights() {
    static const std::vector<double> weights = hannWeights(kDefocusSide);
    return weights;
}

// For a strongly negative x, exp(-x) overflows to infinity and the quotient is 0, the correct
// limit; x = 0 gives 0.5.
double detail::logistic(double x) {
    return 1.0 / (std::exp(-x) + 1.0);
}

const std::vector<double>& detail::logisticTable() {
    static const std::vector<double> table = [] {
        // Indexed by the raw bit pattern, so a lookup needs no conversion: 0x3C00, which is 1.0,
        // holds about 0.731. Non-finite patterns stay 0, so callers have to reject them
        // beforehand.
        std::vector<double> t(65536, 0.0);
        for (std::uint32_t h = 0; h < 65536; ++h) {
            const auto half = static_cast<std::uint16_t>(h);
            if (isFiniteHalf(half)) {
                t[h] = logistic(static_cast<double>(focus::halfToFloat(half)));
            }
        }
        return t;
    }();
    return table;
}

float detail::smoothstep(double t) {
    // Outside 0 to 1 the result is flat at 0 or 1; inside, 0.25 gives 0.0625 x 2.5 = 0.15625.
    t = std::clamp(t, 0.0, 1.0);
    return static_cast<float>(t * t * (3 - 2 * t));
}

// localPlan is called just for its argument checks and its tiles are dropped, so bad geometry
// fails with the same message as in the AF search.
TilePlan clarityPlan(PixelPoint point, int width, int height) {
    (void)localPlan(point, width, height, 3);
    return pairs(clarityAxis(point.x, width), clarityAxis(point.y, height));
}

// The point (0, 0) is valid in any photo, so only the size checks of localPlan can fail here.
TilePlan fullClarityPlan(int width, int height) {
    (void)localPlan(PixelPoint{0, 0}, width, height, 3);
    return pairs(fullAxis(width), fullAxis(height));
}

ClarityMerge::ClarityMerge(const TilePlan& origins, int fullWidthIn, int fullHeightIn)
    : fullWidth(fullWidthIn), fullHeight(fullHeightIn) {
    // Both sizes zero select a partial merge around a point; any nonzero size selects the full
    // one.
    const bool full = fullWidth != 0 || fullHeight != 0;
    if (full) {
        const TilePlan expected = fullClarityPlan(fullWidth, fullHeight);
        // The sizes are compared first, because equal reads as many entries from origins as
        // expected has.
        if (expected.size() != origins.size() ||
            !std::equal(expected.begin(), expected.end(), origins.begin(), sameOrigin)) {
            fail("Full clarity requires the complete native grid");
        }
    } else if (origins.empty() || origins.size() > 16) {
        fail("Clarity merge requires1..16 distinct tiles");
    }
    // The range limit keeps origin + kTile within 32 bits, and the alignment puts tiles on whole
    // cells.
    for (const TileOrigin& o : origins) {
        if (o.x < 0 || o.y < 0 || o.x > kMaxClarityOrigin || o.y > kMaxClarityOrigin ||
            o.x % 4 != 0 || o.y % 4 != 0) {
            fail("Clarity origin alignment/range");
        }
    }
    left = std::numeric_limits<std::int32_t>::max();
    top = std::numeric_limits<std::int32_t>::max();
    for (const TileOrigin& o : origins) {
        left = std::min(left, o.x);
        top = std::min(top, o.y);
        right = std::max(right, o.x + kTile);
        bottom = std::max(bottom, o.y + kTile);
    }
    // Four tiles at step 256 span 3 x 256 + 512 = 1280 pixels, or 640 cells. A full merge is
    // exempt, as its extent follows the photo.
    if (!full && (right - left > 1281 || bottom - top > 1281)) {
        fail("Clarity ROI exceeds1280px");
    }
    columns = (right - left) / 2;
    rows = (bottom - top) / 2;
    const auto cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    weightedSum.assign(cells, 0.0);
    weightSum.assign(cells, 0.0);
    views.assign(cells, 0);
}

void ClarityMerge::add(std::span<const std::uint16_t> head, TileOrigin origin, bool vectorized) {
    if (origin.x % 4 != 0 || origin.y % 4 != 0) {
        fail("Clarity tile outside ROI");
    }
    const std::int64_t dx = std::int64_t{origin.x} - left;
    const std::int64_t dy = std::int64_t{origin.y} - top;
    if (dx < -1 || dy < -1) {
        fail("Clarity tile outside ROI");
    }
    // Two pixels per cell: a tile 256 pixels right of left starts at column 128.
    const std::int64_t c0 = dx / 2;
    const std::int64_t r0 = dy / 2;
    if (c0 + 256 > columns || r0 + 256 > rows) {
        fail("Clarity tile outside ROI");
    }
    if (head.size() != kDefocusValues) {
        fail("Defocus head geometry");
    }
    const std::vector<double>& w = detail::defocusHannWeights();
    const std::vector<double>& table = detail::logisticTable();
    const auto stride = static_cast<std::size_t>(columns);
    for (std::size_t i = 0; i < kDefocusSide; ++i) {
        const std::uint16_t* values = head.data() + i * kDefocusSide;
        for (std::size_t j = 0; j < kDefocusSide; ++j) {
            // The row is checked before any of it is added, since the table would quietly supply 0
            // for these patterns.
            if (!isFiniteHalf(values[j])) {
                fail("Nonfinite defocus head");
            }
        }
        const std::size_t base =
            (static_cast<std::size_t>(r0) + i) * stride + static_cast<std::size_t>(c0);
        double* sums = weightedSum.data() + base;
        double* weights = weightSum.data() + base;
        std::uint8_t* counts = views.data() + base;
        const double wi = w[i];
        if (vectorized) {
            for (std::size_t j = 0; j < kDefocusSide; ++j) {
                // The table holds the same logistic that the other branch computes in place;
                // multiplying by it instead of dividing rounds differently, so the last bits may
                // differ.
                sums[j] += (w[j] * wi) * table[values[j]];
            }
        } else {
            for (std::size_t j = 0; j < kDefocusSide; ++j) {
                const double x = focus::halfToFloat(values[j]);
                sums[j] += (w[j] * wi) / (std::exp(-x) + 1.0);
            }
        }
        for (std::size_t j = 0; j < kDefocusSide; ++j) {
            weights[j] += w[j] * wi;
        }
        for (std::size_t j = 0; j < kDefocusSide; ++j) {
            // Tested before the increment, so a count stops at 16 and the 8-bit counter cannot
            // wrap.
            if (counts[j] >= kMaxViews) {
                fail("Clarity cell exceeds16 views");
            }
            ++counts[j];
        }
    }
}

// The last argument has no effect on the result. The merge itself is left unchanged.
ClarityMap ClarityMerge::finish(int width, int height, bool /*vectorized*/) const {
    if (width < kTile || height < kTile) {
        fail("Invalid clarity image geometry");
    }
    const bool full = fullWidth != 0 || fullHeight != 0;
    ClarityMap map;
    if (full) {
        if (width != fullWidth || height != fullHeight) {
            fail("Full clarity geometry changed during merge");
        }
        map.left = 0;
        map.top = 0;
        map.right = width;
        map.bottom = height;
        // The map follows the photo, not the padded tiles: width 4001 gives 2001 columns, while
        // the merge has 4004 / 2 = 2002.
        map.columns = (width + 1) / 2;
        map.rows = (height + 1) / 2;
    } else {
        map.left = left;
        map.top = top;
        map.right = right;
        map.bottom = bottom;
        map.columns = columns;
        map.rows = rows;
    }
    const auto cells = static_cast<std::size_t>(map.columns) * static_cast<std::size_t>(map.rows);
    map.clarity.assign(cells, 0.0f);
    map.views.assign(cells, 0);
    for (int r = 0; r < map.rows; ++r) {
        // A cell's centre is half a pixel past its first pixel. Rows and columns with centres
        // beyond the photo keep clarity 0 and views 0.
        const bool rowOutside = height <= map.top + 2.0 * r + 0.5;
        for (int c = 0; c < map.columns; ++c) {
            // The source and target strides differ when a full map is narrower than the merge, so
            // the two indices are computed separately.
            const std::size_t from =
                static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                static_cast<std::size_t>(c);
            const std::size_t to =
                static_cast<std::size_t>(r) * static_cast<std::size_t>(map.columns) +
                static_cast<std::size_t>(c);
            if (views[from] == 0 && full) {
                fail("Incomplete full clarity coverage");
            }
            if (rowOutside || width <= map.left + 2.0 * c + 0.5) {
                continue;
            }
            if (weightSum[from] > 0) {
                // The weighted mean of the logistic values, inverted so that larger means clearer.
                map.clarity[to] = static_cast<float>(1.0 - weightedSum[from] / weightSum[from]);
            }
            map.views[to] = views[from];
        }
    }
    return map;
}

std::vector<float> overviewClarity(std::span<const std::uint16_t> head) {
    if (head.size() != kDefocusValues) {
        fail("Defocus head geometry");
    }
    std::vector<float> clarity(kDefocusValues);
    for (std::size_t i = 0; i < kDefocusValues; ++i) {
        if (!isFiniteHalf(head[i])) {
            fail("Nonfinite overview defocus");
        }
        const double x = focus::halfToFloat(head[i]);
        clarity[i] = static_cast<float>(1.0 - detail::logistic(x));
    }
    return clarity;
}

// The plain mean over all cells, summed in double; a wrong size or a non-finite value throws from
// overviewClarity.
double overviewScore(std::span<const std::uint16_t> head) {
    const std::vector<float> clarity = overviewClarity(head);
    double sum = 0;
    for (const float v : clarity) {
        sum += v;
    }
    return sum / static_cast<double>(kDefocusValues);
}

} // namespace zorvik::rawaf
