/*
 * Turns a 256 x 256 overview and one local clarity map into clarity for the 2 x 2 pixel cells of a
 * whole photo. Inputs are checked first, as the indexing afterwards relies on their sizes. Each
 * cell then takes a bilinear overview value, and where the local map has data that value moves
 * towards the local one by the product of a column and a row feather weight. composeClarity writes
 * a full map; ComposedClaritySampler keeps views of its inputs and repeats the steps for one cell
 * per call, sample mixing up to four such cells.
 */
#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// Composition of the overview clarity with a local map, whole or per cell.
// Both forms go through the same per-axis helpers, so the sampler's values
// are those of the composed map bit for bit.
namespace zorvik::rawaf {

namespace {

constexpr int kOverviewSide = 256;
constexpr double kFeather = 64;

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

void checkInputs(std::span<const float> overview, const ClarityMap& local, int width, int height,
                 const char* geometryMessage) {
    const auto cells = static_cast<std::size_t>(std::max(local.columns, 0)) *
                       static_cast<std::size_t>(std::max(local.rows, 0));
    // Origins that are multiples of 4 make left / 2 and top / 2 exact cell indices later. right
    // and bottom are tied to the cell counts but not to the photo, so a local map may reach past
    // the photo's edge.
    if (width < 512 || height < 512 || static_cast<std::int64_t>(width) * height > 100'000'000 ||
        overview.size() != kDefocusValues || local.columns <= 0 || local.rows <= 0 ||
        local.left < 0 || local.top < 0 || local.left % 4 != 0 || local.top % 4 != 0 ||
        std::int64_t{local.right} - local.left != 2 * std::int64_t{local.columns} ||
        std::int64_t{local.bottom} - local.top != 2 * std::int64_t{local.rows} ||
        local.clarity.size() != cells || local.views.size() != cells) {
        fail(geometryMessage);
    }
    for (const float v : overview) {
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f) {
            fail("Invalid overview clarity");
        }
    }
    for (std::size_t i = 0; i < cells; ++i) {
        const float v = local.clarity[i];
        // The limit of 16 keeps the 8-bit view sum in composeClarity at 17 or less.
        if (local.views[i] > 16 || !std::isfinite(v) || v < 0.0f || v > 1.0f) {
            fail("Invalid local clarity");
        }
    }
}

// The two overview samples and the fraction between them for one output
// column (or row) of the full-photo grid.
struct Upsample {
    int i0 = 0;
    int i1 = 0;
    float fraction = 0;
};

// Scales the cell's centre, pixel edge 2 * cell + 1, to overview samples. With size 1024, cell 1
// gives 3 * 256 / 1024 - 0.5 = 0.25, so samples 0 and 1 with fraction 0.25; cell 0 gives -0.25 and
// is clamped to 0. At 255 both indices name the last sample and the fraction is 0.
Upsample upsample(int cell, int size) {
    const double t =
        std::clamp((2.0 * cell + 1) * kOverviewSide / size - 0.5, 0.0, kOverviewSide - 1.0);
    const int i0 = static_cast<int>(t);
    return {i0, std::min(i0 + 1, kOverviewSide - 1), static_cast<float>(t - i0)};
}

// The bilinear overview value between two overview rows: along the row
// first, then between the rows, in float32.
inline float overviewBetween(const float* row0, const float* row1, const Upsample& x, float fy) {
    const float top = row0[x.i0] + x.fraction * (row0[x.i1] - row0[x.i0]);
    const float bottom = row1[x.i0] + x.fraction * (row1[x.i1] - row1[x.i0]);
    return top + (bottom - top) * fy;
}

const float* overviewRow(std::span<const float> o, int row) {
    return o.data() + static_cast<std::size_t>(row) * kOverviewSide;
}

// Shares the float32 helper with composeClarity's row loop, since another order of operations
// could round differently.
float overviewValue(std::span<const float> o, const Upsample& x, const Upsample& y) {
    return overviewBetween(overviewRow(o, y.i0), overviewRow(o, y.i1), x, y.fraction);
}

// Feather weight of local column (or row) k: 1 inside, falling to 0 over 64
// pixels at an edge of the local region that lies inside the photo.
float feather(int k, std::int32_t low, std::int32_t high, int size) {
    // The midpoint of the cell's two pixels. With low = 1000, k = 0 gives a = 0.5 / 64, k = 16
    // gives 32.5 / 64 and a weight near 0.51, and k = 32 passes 1 and gets full weight.
    const double position = low + 2.0 * k + 0.5;
    double a = (position - low) / kFeather;
    // An edge on the photo's border has nothing beyond it to fade into, so it keeps full weight.
    // Between two fading edges the smaller ratio wins.
    if (low == 0 || a >= 1) {
        a = 1;
    }
    if (high < size) {
        a = std::min(a, (high - position) / kFeather);
    }
    return detail::smoothstep(a);
}

float blended(float value, float local, float alpha) {
    // At full weight the local value is returned as it is, because the float32 sum can miss it: 1
    // + (1e-9 - 1) gives 0.
    return alpha == 1.0f ? local : value + alpha * (local - value);
}

} // namespace

ClarityMap composeClarity(std::span<const float> overview, const ClarityMap& local, int width,
                          int height, bool /*vectorized*/) {
    checkInputs(overview, local, width, height, "Local/global clarity geometry");
    ClarityMap out;
    out.right = width;
    out.bottom = height;
    out.columns = (width + 1) / 2;
    out.rows = (height + 1) / 2;
    const auto outColumns = static_cast<std::size_t>(out.columns);
    out.clarity.resize(outColumns * static_cast<std::size_t>(out.rows));
    out.views.assign(out.clarity.size(), 1);

    std::vector<Upsample> xs(outColumns);
    for (int c = 0; c < out.columns; ++c) {
        xs[static_cast<std::size_t>(c)] = upsample(c, width);
    }
    for (int r = 0; r < out.rows; ++r) {
        const Upsample y = upsample(r, height);
        const float* row0 = overviewRow(overview, y.i0);
        const float* row1 = overviewRow(overview, y.i1);
        float* row = out.clarity.data() + static_cast<std::size_t>(r) * outColumns;
        for (std::size_t c = 0; c < outColumns; ++c) {
            row[c] = overviewBetween(row0, row1, xs[c], y.fraction);
        }
    }

    std::vector<float> sx(static_cast<std::size_t>(local.columns));
    for (int k = 0; k < local.columns; ++k) {
        sx[static_cast<std::size_t>(k)] = feather(k, local.left, local.right, width);
    }
    const int firstRow = local.top / 2;
    const int firstColumn = local.left / 2;
    for (int q = 0; q < local.rows; ++q) {
        const int r = firstRow + q;
        // Local rows beyond the photo are dropped here, and columns likewise below.
        if (r >= out.rows) {
            break;
        }
        const float sy = feather(q, local.top, local.bottom, height);
        const std::size_t localRow =
            static_cast<std::size_t>(q) * static_cast<std::size_t>(local.columns);
        const std::size_t outRow = static_cast<std::size_t>(r) * outColumns;
        for (int k = 0; k < local.columns; ++k) {
            const int c = firstColumn + k;
            if (c >= out.columns) {
                break;
            }
            const std::size_t from = localRow + static_cast<std::size_t>(k);
            const std::size_t to = outRow + static_cast<std::size_t>(c);
            // A cell without views has no measured clarity, so it keeps the overview value instead
            // of being pulled towards a placeholder.
            if (local.views[from] > 0) {
                const float alpha = sx[static_cast<std::size_t>(k)] * sy;
                out.clarity[to] = blended(out.clarity[to], local.clarity[from], alpha);
            }
            out.views[to] = static_cast<std::uint8_t>(out.views[to] + local.views[from]);
        }
    }
    return out;
}

// The inputs are checked only here; value indexes them without repeating this, so they must keep
// their sizes and contents while the sampler is in use.
ComposedClaritySampler::ComposedClaritySampler(std::span<const float> overview,
                                               const ClarityMap& local, int width, int height)
    : overview_(overview), local_(&local), width_(width), height_(height),
      columns_((width + 1) / 2), rows_((height + 1) / 2) {
    checkInputs(overview, local, width, height, "Lazy local/global clarity geometry");
}

float ComposedClaritySampler::value(int column, int row) const {
    if (column < 0 || row < 0 || column >= columns_ || row >= rows_) {
        fail("Lazy clarity grid bounds");
    }
    float value = overviewValue(overview_, upsample(column, width_), upsample(row, height_));
    const ClarityMap& local = *local_;
    const int k = column - local.left / 2;
    const int q = row - local.top / 2;
    if (k < 0 || q < 0 || k >= local.columns || q >= local.rows) {
        return value;
    }
    const std::size_t cell = static_cast<std::size_t>(q) * static_cast<std::size_t>(local.columns) +
                             static_cast<std::size_t>(k);
    if (local.views[cell] == 0) {
        return value;
    }
    const float alpha =
        feather(k, local.left, local.right, width_) * feather(q, local.top, local.bottom, height_);
    return blended(value, local.clarity[cell], alpha);
}

std::optional<double> ComposedClaritySampler::sample(double x, double y) const {
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= width_ || y >= height_) {
        return std::nullopt;
    }
    // Cell c is centred at pixel position 2c + 0.5, and this is the inverse: x = 10 gives 4.75, so
    // cells 4 and 5 with weights 0.25 and 0.75. The clamp also keeps the indices within value's
    // bounds.
    const double a = std::clamp((x - 0.5) * 0.5, 0.0, static_cast<double>(columns_ - 1));
    const double b = std::clamp((y - 0.5) * 0.5, 0.0, static_cast<double>(rows_ - 1));
    const int c = static_cast<int>(a);
    const int r = static_cast<int>(b);
    const double fa = a - c;
    const double fb = b - r;
    const int c1 = std::min(c + 1, columns_ - 1);
    const int r1 = std::min(r + 1, rows_ - 1);
    const double weights[4] = {(1 - fa) * (1 - fb), fa * (1 - fb), (1 - fa) * fb, fa * fb};
    const int cs[4] = {c, c1, c, c1};
    const int rs[4] = {r, r, r1, r1};
    double sum = 0;
    double weightSum = 0;
    for (int n = 0; n < 4; ++n) {
        // Skipping zero weights saves value calls, as at the last column, where c1 repeats c. At
        // least one weight is positive, so the divisor is not 0.
        if (weights[n] > 0) {
            sum += weights[n] * value(cs[n], rs[n]);
            weightSum += weights[n];
        }
    }
    return sum / weightSum;
}

} // namespace zorvik::rawaf
