/*
 * Turns FP16 head logits into probabilities, plans full-resolution tiles around the coarse peaks,
 * blends overlapping tiles and picks the best-scoring cell. A Search drives the rest: its
 * constructor finds the peaks and builds one plan and one Merge per candidate, add feeds a
 * softmaxed head to the merges that planned its tile, and finish runs select on each merge.
 * candidates and merges run in parallel by index, as do tiles and done. Origins are kept at
 * multiples of 4 so that tiles line up on whole 4 x 4 pixel cells.
 */
#include "native/analysis/focus/native/raw_af_pipeline.h"

#include "native/analysis/focus/native/half_float.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace zorvik::rawaf {

namespace {

constexpr int kTile = 512;
constexpr std::int64_t kMaxPixels = 100'000'000;
// The largest 32-bit signed value less 512, so that origin + kTile in Merge cannot overflow.
constexpr std::int32_t kMaxAfOrigin = 2'147'483'135;
constexpr int kPeakExclusion = 16;

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

// Integer division drops the remainder, so 4000 stays 4000 and 4001 becomes 4004.
int roundUp4(int size) {
    return (size + 3) / 4 * 4;
}

// Origins along one axis, ascending and distinct.
std::vector<std::int32_t> axisOrigins(double position, int size, int grid) {
    // The last origin whose tile still ends at the rounded-up side, itself a multiple of 4. A side
    // of 4001 gives 4004 - 512 = 3492.
    const int maxOrigin = roundUp4(size) - kTile;
    std::vector<std::int32_t> origins;
    for (int i = 0; i < grid; ++i) {
        // Tile centres lie symmetrically about the position, 256 pixels apart: -128 and 128 for
        // grid 2; -256, 0 and 256 for grid 3.
        const int offset = 128 - 128 * grid + 256 * i;
        // Subtracting 256 goes from the tile's centre to its corner, and flooring the quarter
        // aligns it to 4. Position 1000 with grid 3 gives 488, 744 and 1000, if the side is long
        // enough.
        const double floored = std::floor((position - 256 + offset) * 0.25);
        std::int32_t origin = 0;
        if (floored >= 0) {
            // The limit is applied while still in double, before the narrowing cast. Negative
            // results keep the origin 0 set above.
            origin = static_cast<std::int32_t>(std::min<double>(4 * floored, maxOrigin));
        }
        origins.push_back(origin);
    }
    std::sort(origins.begin(), origins.end());
    // Clamping can fold several origins into one: position 100 with grid 3 gives 0, 0 and 100, and
    // a side of 512 leaves only 0. A repeat left in would count the same tile twice in the plan.
    origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
    return origins;
}

// exp of every value in place: the batched form the vector path uses.
void exponentials(std::vector<double>& values) {
    for (double& v : values) {
        v = std::exp(v);
    }
}

} // namespace

std::vector<double> detail::hannWeights(std::size_t side) {
    std::vector<double> w(side);
    const auto last = static_cast<double>(side - 1);
    for (std::size_t i = 0; i < side; ++i) {
        const double angle = (static_cast<double>(i) * 2 * std::numbers::pi) / last;
        // The Hann curve is 0 at both ends; the 0.05 floor keeps every weight positive, so a cell
        // covered by a tile's border alone still has a nonzero weight sum to divide by.
        w[i] = std::max(0.5 - 0.5 * std::cos(angle), 0.05);
    }
    return w;
}

// The static is initialised once, even with concurrent first calls, and the returned reference
// stays valid until program exit.
const std::vector<double>& detail::afHannWeights() {
    static const std::vector<double> weights = hannWeights(kAfSide);
    return weights;
}

AfDistribution softmax(std::span<const std::uint16_t> head, bool vectorized) {
    AfDistribution values(head.size());
    for (std::size_t i = 0; i < head.size(); ++i) {
        const double v = focus::halfToFloat(head[i]);
        if (!std::isfinite(v)) {
            fail("Nonfinite AF head");
        }
        values[i] = v;
    }
    double largest = -std::numeric_limits<double>::infinity();
    for (const double v : values) {
        largest = std::max(largest, v);
    }
    // Shifting by the maximum leaves the ratios unchanged but makes the largest exponent 0.
    // Without it a logit above about 709 would overflow exp to infinity. Logits 800 and 799 become
    // 0 and -1, then 1 and 0.368, and end as 0.731 and 0.269.
    for (double& v : values) {
        v -= largest;
    }
    if (vectorized) {
        exponentials(values);
    } else {
        for (double& v : values) {
            v = std::exp(v);
        }
    }
    // For a non-empty head the sum is at least 1, because the largest value contributes exp(0). An
    // empty head passes through as an empty distribution, which the size checks of top2Peaks and
    // Merge::add reject.
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    for (double& v : values) {
        v /= sum;
    }
    return values;
}

std::size_t peak(std::span<const double> values) {
    if (values.empty()) {
        fail("Empty AF distribution");
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        // The strict comparison keeps the first of equal values.
        if (values[i] > values[best]) {
            best = i;
        }
    }
    return best;
}

std::pair<std::size_t, std::size_t> top2Peaks(std::span<const double> distribution) {
    if (distribution.size() != kAfValues) {
        fail("Invalid coarse AF distribution");
    }
    // Checked before peak is called, since comparisons with NaN are false and would spoil the
    // search for the maximum.
    for (const double v : distribution) {
        if (!std::isfinite(v) || v < 0) {
            fail("Invalid coarse AF distribution");
        }
    }
    const std::size_t best = peak(distribution);
    const auto bestRow = static_cast<int>(best / kAfSide);
    const auto bestColumn = static_cast<int>(best % kAfSide);
    std::size_t second = 0;
    // Below any valid probability, so the first cell outside the square is taken even when it is
    // 0. The square covers at most 33 of 128 rows, so such a cell exists.
    double secondValue = -1;
    for (int row = 0; row < static_cast<int>(kAfSide); ++row) {
        for (int column = 0; column < static_cast<int>(kAfSide); ++column) {
            // Both distances must be within the limit: a cell 16 rows and 17 columns away is still
            // eligible.
            if (std::abs(row - bestRow) <= kPeakExclusion &&
                std::abs(column - bestColumn) <= kPeakExclusion) {
                continue;
            }
            const std::size_t index =
                static_cast<std::size_t>(row) * kAfSide + static_cast<std::size_t>(column);
            if (distribution[index] > secondValue) {
                secondValue = distribution[index];
                second = index;
            }
        }
    }
    return {best, second};
}

PixelPoint coarseCenter(std::uint64_t index, int width, int height) {
    const auto column = static_cast<double>(index % kAfSide);
    const auto row = static_cast<double>(index / kAfSide);
    // 0.0078125 is 1/128. The final -0.5 converts from edge-based to centre-based coordinates:
    // column 64 of a 4096-pixel width gives 64.5 x 32 - 0.5 = 2063.5.
    return {((column + 0.5) * width) * 0.0078125 - 0.5, ((row + 0.5) * height) * 0.0078125 - 0.5};
}

TilePlan localPlan(PixelPoint point, int width, int height, int grid) {
    // The product is formed in 64 bits so that large sides cannot overflow. The lower bound is
    // -0.5 because pixel 0 has its centre at 0 and its edge half a pixel before it.
    if (width < kTile || height < kTile || static_cast<std::int64_t>(width) * height > kMaxPixels ||
        (grid != 2 && grid != 3) || !std::isfinite(point.x) || !std::isfinite(point.y) ||
        point.x < -0.5 || point.y < -0.5 || point.x >= width || point.y >= height) {
        fail("Invalid native AF plan");
    }
    const std::vector<std::int32_t> xs = axisOrigins(point.x, width, grid);
    const std::vector<std::int32_t> ys = axisOrigins(point.y, height, grid);
    TilePlan plan;
    for (const std::int32_t y : ys) {
        for (const std::int32_t x : xs) {
            plan.push_back({x, y});
        }
    }
    return plan;
}

TilePlan ninePlan(PixelPoint point, int width, int height) {
    return localPlan(point, width, height, 3);
}

Merge::Merge(const TilePlan& origins) {
    // Nine is the most a 3 x 3 localPlan can return.
    if (origins.empty() || origins.size() > 9) {
        fail("AF merge has1..9 tiles");
    }
    for (const TileOrigin& o : origins) {
        if (o.x < 0 || o.y < 0 || o.x % 4 != 0 || o.y % 4 != 0 || o.x > kMaxAfOrigin ||
            o.y > kMaxAfOrigin) {
            fail("AF origin alignment");
        }
    }
    // left and top start at the maximum so that the first origin replaces them; right and bottom
    // can start from their default 0 because o.x + kTile is at least 512.
    left = std::numeric_limits<std::int32_t>::max();
    top = std::numeric_limits<std::int32_t>::max();
    for (const TileOrigin& o : origins) {
        left = std::min(left, o.x);
        top = std::min(top, o.y);
        right = std::max(right, o.x + kTile);
        bottom = std::max(bottom, o.y + kTile);
    }
    // Extents are multiples of 4 here, so the largest accepted is 1024: origins 0, 256 and 512
    // plus one tile, or 256 cells.
    if (right - left > 1027 || bottom - top > 1027) {
        fail("AF nine-tile ROI exceeds1024px");
    }
    columns = (right - left) / 4;
    rows = (bottom - top) / 4;
    const auto cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    weightedSum.assign(cells, 0.0);
    weightSum.assign(cells, 0.0);
    views.assign(cells, 0);
}

void Merge::add(std::span<const double> distribution, TileOrigin origin, bool vectorized) {
    if (distribution.size() != kAfValues) {
        fail("AF merge head geometry");
    }
    const std::vector<double>& w = detail::afHannWeights();
    // Widened to 64 bits so that the difference cannot overflow for any origin passed in.
    const std::int64_t dx = std::int64_t{origin.x} - left;
    const std::int64_t dy = std::int64_t{origin.y} - top;
    if (dx < -3 || dy < -3) {
        fail("AF tile outside ROI");
    }
    const std::int64_t c0 = dx / 4;
    const std::int64_t r0 = dy / 4;
    // A head spans 128 cells per axis, so this keeps every write below inside the merge arrays.
    if (c0 + 128 > columns || r0 + 128 > rows) {
        fail("AF tile outside ROI");
    }
    const auto stride = static_cast<std::size_t>(columns);
    for (std::size_t r = 0; r < kAfSide; ++r) {
        const std::size_t base =
            (static_cast<std::size_t>(r0) + r) * stride + static_cast<std::size_t>(c0);
        double* sums = weightedSum.data() + base;
        double* weights = weightSum.data() + base;
        std::uint8_t* counts = views.data() + base;
        const double* p = distribution.data() + r * kAfSide;
        // The 2-D weight is the product of the row and column weights. A corner cell gets 0.05 x
        // 0.05 = 0.0025, so near a tile's border an overlapping tile that is closer to its centre
        // dominates.
        const double wr = w[r];
        if (vectorized) {
            // Separate loops over contiguous arrays, which the compiler
            // turns into vector code; the arithmetic is the same.
            for (std::size_t c = 0; c < kAfSide; ++c) {
                const double weight = w[c] * wr;
                const double product = weight * p[c];
                sums[c] += product;
            }
            for (std::size_t c = 0; c < kAfSide; ++c) {
                weights[c] += w[c] * wr;
            }
            for (std::size_t c = 0; c < kAfSide; ++c) {
                counts[c] = static_cast<std::uint8_t>(counts[c] + 1);
            }
        } else {
            for (std::size_t c = 0; c < kAfSide; ++c) {
                const double weight = w[c] * wr;
                const double product = weight * p[c];
                sums[c] += product;
                weights[c] += weight;
                // The addition is done in int, hence the cast back. Through Search each planned
                // tile arrives once, so the count stays at nine or less.
                counts[c] = static_cast<std::uint8_t>(counts[c] + 1);
            }
        }
    }
}

namespace {

// The coarse cell and its fraction (a multiple of 1/32) for one merge column
// or row.
struct PriorAxis {
    int index = 0;
    float fraction = 0;
};

PriorAxis priorAxis(std::int32_t origin, int cell, int size) {
    // Inverse of coarseCenter for the cell's centre, origin + 4 x cell + 1.5. Origin 1000, cell 10
    // and size 4096 give 1042 / 32 - 0.5 = 32.0625.
    const auto u = static_cast<float>((origin + 4.0 * cell + 2) * 128 / size - 0.5);
    const double q = std::nearbyint(static_cast<double>(u) * 32);
    // Floor, unlike truncation, keeps the fraction in 0 to 31/32 for negative positions too.
    // -0.4375 becomes q = -14, index -1 and fraction 18/32; 32.0625 becomes index 32 and fraction
    // 2/32.
    const double index = std::floor(q / 32);
    return {static_cast<int>(index), static_cast<float>((q - 32 * index) / 32)};
}

// Repeats the border cells outward, so index -1 and its neighbour 0 both read cell 0 and
// interpolation at the border returns the border value.
int clampCoarse(int i) {
    return std::clamp(i, 0, static_cast<int>(kAfSide) - 1);
}

} // namespace

Selection select(const Merge& merge, std::span<const double> coarse, int width, int height,
                 std::vector<double>* merged) {
    if (coarse.size() != kAfValues || width < kTile || height < kTile) {
        fail("Coarse AF prior geometry");
    }
    // The prior is interpolated in float; only the final product with the merged probability is in
    // double.
    std::vector<float> prior(kAfValues);
    for (std::size_t i = 0; i < kAfValues; ++i) {
        prior[i] = static_cast<float>(coarse[i]);
    }
    // The horizontal position depends only on the column and the vertical one only on the row, so
    // each is worked out once instead of per cell.
    std::vector<PriorAxis> xs(static_cast<std::size_t>(merge.columns));
    for (int i = 0; i < merge.columns; ++i) {
        xs[static_cast<std::size_t>(i)] = priorAxis(merge.left, i, width);
    }
    std::vector<PriorAxis> ys(static_cast<std::size_t>(merge.rows));
    for (int j = 0; j < merge.rows; ++j) {
        ys[static_cast<std::size_t>(j)] = priorAxis(merge.top, j, height);
    }
    const auto cells =
        static_cast<std::size_t>(merge.columns) * static_cast<std::size_t>(merge.rows);
    if (merged != nullptr) {
        merged->assign(cells, 0.0);
    }
    auto at = [&](int row, int column) {
        return prior[static_cast<std::size_t>(clampCoarse(row)) * kAfSide +
                     static_cast<std::size_t>(clampCoarse(column))];
    };
    Selection best;
    // Real scores are not negative, so the first eligible cell replaces this even at score 0, and
    // a value still negative after the loops means that no cell was eligible.
    best.score = -1;
    for (int j = 0; j < merge.rows; ++j) {
        const double y = merge.top + 4.0 * j + 1.5;
        // Skips rows whose centre lies in the padding past the photo. With height 4001 the cell
        // starting at 4000 has centre 4001.5 and is dropped; with 4002 it is kept.
        if (!(y < height)) {
            continue;
        }
        const PriorAxis& py = ys[static_cast<std::size_t>(j)];
        for (int i = 0; i < merge.columns; ++i) {
            const double x = merge.left + 4.0 * i + 1.5;
            const std::size_t cell =
                static_cast<std::size_t>(j) * static_cast<std::size_t>(merge.columns) +
                static_cast<std::size_t>(i);
            if (!(x < width) || !(merge.weightSum[cell] > 0)) {
                continue;
            }
            // Dividing by the summed weights turns the blend into a weighted mean, so overlap
            // alone does not raise a cell's value.
            const double value = merge.weightedSum[cell] / merge.weightSum[cell];
            if (merged != nullptr) {
                (*merged)[cell] = value;
            }
            const PriorAxis& px = xs[static_cast<std::size_t>(i)];
            const float fx = px.fraction;
            const float fy = py.fraction;
            const float a = at(py.index, px.index);
            const float b = at(py.index, px.index + 1);
            const float c = at(py.index + 1, px.index);
            const float d = at(py.index + 1, px.index + 1);
            // The four weights sum to 1; with fx = 0.5 and fy = 0 the prior is the mean of a and
            // b.
            float p = a * ((1.0f - fx) * (1.0f - fy));
            p = p + b * (fx * (1.0f - fy));
            p = p + c * ((1.0f - fx) * fy);
            p = p + d * (fx * fy);
            const double score = value * static_cast<double>(p);
            // Ties keep the earlier cell in row order.
            if (score > best.score) {
                best = {x, y, score, merge.views[cell]};
            }
        }
    }
    if (best.score < 0) {
        fail("No observed AF cell");
    }
    return best;
}

Search::Search(AfDistribution coarseDistribution, int photoWidth, int photoHeight,
               SearchStrategy strategy)
    : width(photoWidth), height(photoHeight), coarse(std::move(coarseDistribution)) {
    // Reads the member, since the parameter has been moved from.
    const auto [best, second] = top2Peaks(coarse);
    if (strategy != SearchStrategy::nineTiles && strategy != SearchStrategy::twoPeaks) {
        fail("Invalid AF search strategy");
    }
    const int grid = strategy == SearchStrategy::nineTiles ? 3 : 2;
    std::vector<std::size_t> peaks{best};
    if (strategy == SearchStrategy::twoPeaks) {
        peaks.push_back(second);
    }
    for (const std::size_t p : peaks) {
        Candidate candidate;
        candidate.center = coarseCenter(p, width, height);
        candidate.tiles = localPlan(candidate.center, width, height, grid);
        // Must come before candidate is moved into candidates below, which takes its tiles away.
        merges.emplace_back(candidate.tiles);
        tiles.insert(tiles.end(), candidate.tiles.begin(), candidate.tiles.end());
        candidates.push_back(std::move(candidate));
    }
    std::sort(tiles.begin(), tiles.end(), [](const TileOrigin& a, const TileOrigin& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    // Sorting has put equal origins side by side, as unique needs. Two candidates may share tiles:
    // in a 512 x 512 photo both plans are just (0, 0), so one prediction serves both merges.
    tiles.erase(std::unique(tiles.begin(), tiles.end(), sameOrigin), tiles.end());
    done.assign(tiles.size(), false);
}

void Search::add(std::span<const std::uint16_t> head, TileOrigin origin, bool vectorized) {
    std::size_t found = tiles.size();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (sameOrigin(tiles[i], origin)) {
            found = i;
            break;
        }
    }
    if (found == tiles.size() || done[found]) {
        fail("Unexpected/duplicate AF input tile");
    }
    // Run once per head, however many candidates use it, and before any merge is touched, so a
    // non-finite head changes nothing.
    const AfDistribution distribution = softmax(head, vectorized);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const TilePlan& plan = candidates[k].tiles;
        const bool planned = std::any_of(
            plan.begin(), plan.end(), [&](const TileOrigin& o) { return sameOrigin(o, origin); });
        if (planned) {
            merges[k].add(distribution, origin, vectorized);
        }
    }
    // Set last, so a head that throws leaves its tile open and it can be added again.
    done[found] = true;
}

std::size_t Search::finish() {
    if (std::find(done.begin(), done.end(), false) != done.end()) {
        fail("Incomplete AF search");
    }
    std::size_t best = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        candidates[k].selection = select(merges[k], coarse, width, height);
        // The strict comparison keeps the earlier candidate on ties; at k = 0 it compares a score
        // with itself and is false.
        if (candidates[k].selection.score > candidates[best].selection.score) {
            best = k;
        }
    }
    return best;
}

} // namespace zorvik::rawaf
