#pragma once

#include "native/analysis/focus/native/focus_input.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// Finding the point of focus from the focus model's AF heads: 128 x 128
// logits per 512 x 512 input, one per 4 x 4 pixel cell.
//
// The coarse pass (the whole photo resized to 512 x 512) gives a softmax
// distribution over the photo. A Search places one or two candidate regions
// around its best peaks, each a plan of full-resolution 512 x 512 tiles; the
// caller predicts every distinct tile once and feeds each head to
// Search::add, which merges it (Hann-weighted) into every candidate that
// plans the tile; Search::finish picks per candidate the cell with the best
// product of merged fine probability and bilinear coarse prior.
//
// Failures throw std::runtime_error with the messages quoted below.
// Free functions are reentrant; Merge and Search are not synchronised (one
// thread at a time per object).
namespace zorvik::rawaf {

inline constexpr std::size_t kAfSide = 128;
inline constexpr std::size_t kAfValues = kAfSide * kAfSide; // 16,384

// An AF head: 16,384 FP16 bit patterns, row-major, index = row x 128 + column.
using AfHead = std::vector<std::uint16_t>;
// A softmax of an AF head, same order.
using AfDistribution = std::vector<double>;

// A position in full-resolution pixels; pixel (i, j) has its centre at (i, j).
struct PixelPoint {
    double x = 0;
    double y = 0;
};

// The top-left pixels of 512 x 512 tiles.
using TileOrigin = focus::Origin;
using TilePlan = std::vector<TileOrigin>;

inline bool sameOrigin(const TileOrigin& a, const TileOrigin& b) noexcept {
    return a.x == b.x && a.y == b.y;
}

// The chosen 4 x 4 pixel cell of a merge.
struct Selection {
    double x = 0; // cell centre, pixels
    double y = 0;
    double score = 0;
    std::int32_t views = 0;
};

// One search candidate: the coarse peak it was planned around, its tiles and
// (after Search::finish) its selection.
struct Candidate {
    PixelPoint center;
    TilePlan tiles;
    Selection selection;
};

enum class SearchStrategy : std::int32_t {
    nineTiles = 0, // one 3 x 3 plan around the best coarse peak
    twoPeaks = 1,  // a 2 x 2 plan around each of the two best separated peaks
};

// Softmax of an AF head (no temperature). Throws "Nonfinite AF head" on the
// first infinite or NaN value. `vectorized` selects a batched exponential;
// the two paths may differ in the last bits.
AfDistribution softmax(std::span<const std::uint16_t> head, bool vectorized);

// Index of the largest value, the first on ties. Throws "Empty AF
// distribution".
std::size_t peak(std::span<const double> values);

// The best cell and the best among the cells outside the 33 x 33 square
// centred on it. Throws "Invalid coarse AF distribution" unless there are
// 16,384 values, each finite and not negative (-0.0 passes).
std::pair<std::size_t, std::size_t> top2Peaks(std::span<const double> distribution);

// Centre of coarse cell `index` in full-resolution pixels.
PixelPoint coarseCenter(std::uint64_t index, int width, int height);

// The grid x grid (2 or 3) tiles around `point`, clamped to the photo and
// deduplicated per axis, y origins in the outer loop. A tile may reach up to
// 3 pixels past the edge when a side is not a multiple of 4. Throws "Invalid
// native AF plan" for width or height below 512, more than 100,000,000
// pixels, another grid, a non-finite point, x or y below -0.5, x >= width or
// y >= height.
TilePlan localPlan(PixelPoint point, int width, int height, int grid);
TilePlan ninePlan(PixelPoint point, int width, int height);

// The Hann-weighted merge of up to nine tile distributions over their
// common region, in cells of 4 x 4 pixels.
class Merge {
public:
    // Throws "AF merge has1..9 tiles", "AF origin alignment" (a coordinate
    // negative, not a multiple of 4 or above 2,147,483,135) and "AF nine-tile
    // ROI exceeds1024px".
    explicit Merge(const TilePlan& origins);

    // Adds weight x probability and weight of every head cell at the tile's
    // place. Throws "AF merge head geometry" (not 16,384 values) and "AF tile
    // outside ROI". `vectorized` changes only the loop, never the sums.
    void add(std::span<const double> distribution, TileOrigin origin, bool vectorized);

    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::vector<double> weightedSum;
    std::vector<double> weightSum;
    std::vector<std::uint8_t> views;
};

// The cell of `merge` inside the photo with the best merged probability x
// bilinear coarse prior. When `merged` is given it is refilled with the
// columns x rows merged probabilities (0 where not observed). Throws "Coarse
// AF prior geometry" and "No observed AF cell".
Selection select(const Merge& merge, std::span<const double> coarse, int width, int height,
                 std::vector<double>* merged = nullptr);

// One photo's fine search: construct from the coarse distribution, add every
// entry of `tiles` once (any order), then finish once.
class Search {
public:
    // Throws the failures of top2Peaks and localPlan, and "Invalid AF search
    // strategy" (checked after the distribution).
    Search(AfDistribution coarse, int width, int height, SearchStrategy strategy);

    // Softmaxes the head once and merges it into every candidate that plans
    // `origin`. Throws "Unexpected/duplicate AF input tile" and the failures
    // of softmax and Merge::add.
    void add(std::span<const std::uint16_t> head, TileOrigin origin, bool vectorized);

    // Fills every candidate's selection; returns the index of the best
    // (the earlier on ties). Throws "Incomplete AF search" unless every tile
    // was added, and the failures of select.
    std::size_t finish();

    std::int32_t width = 0;
    std::int32_t height = 0;
    AfDistribution coarse;
    std::vector<Candidate> candidates;
    std::vector<Merge> merges; // one per candidate
    TilePlan tiles;            // distinct origins of all plans, by y then x
    std::vector<bool> done;    // one per entry of tiles
};

namespace detail {

// Hann weights per axis of a square head of `side` cells:
// max(0.5 - 0.5 cos(2 pi i / (side - 1)), 0.05). REQUIRES: side >= 2.
std::vector<double> hannWeights(std::size_t side);

// hannWeights(128), built once.
const std::vector<double>& afHannWeights();

} // namespace detail

} // namespace zorvik::rawaf
