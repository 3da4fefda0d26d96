#pragma once

#include "native/analysis/focus/native/raw_af_pipeline.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Clarity from the defocus model's heads: 256 x 256 logits per 512 x 512
// input, one per 2 x 2 pixel cell; the logistic of a logit is the
// probability that the cell is out of focus, and clarity is one minus it.
//
// - Overview: the head of the whole photo resized to 512 x 512 gives 65,536
//   clarity values; their mean is the photo's clarity score.
// - Local map: up to 16 full-resolution tiles around the focus point merged
//   (Hann-weighted) over a region of at most 1,280 pixels a side.
// - Full map: the tiles of a grid over the whole photo merged into one map.
// - Composition: the overview upsampled to the photo with the local map
//   feathered in, built whole (composeClarity) or cell by cell on demand
//   (ComposedClaritySampler), with the same values.
//
// Failures throw std::runtime_error with the messages quoted below. The
// free functions and the sampler are reentrant; a ClarityMerge is not
// synchronised (one thread at a time).
namespace zorvik::rawaf {

inline constexpr std::size_t kDefocusSide = 256;
inline constexpr std::size_t kDefocusValues = kDefocusSide * kDefocusSide; // 65,536

// A defocus head: 65,536 FP16 bit patterns, row-major 256 x 256.
using DefocusHead = std::vector<std::uint16_t>;

// Clarity over a rectangle of the photo in 2 x 2 pixel cells. Cell (c, r)
// covers pixel columns left + 2c, left + 2c + 1 and rows top + 2r, top + 2r
// + 1. A cell with 0 views has no data (and clarity 0).
struct ClarityMap {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::vector<float> clarity;      // columns x rows, each in [0, 1]
    std::vector<std::uint8_t> views; // columns x rows
};

// 1 to 16 tiles around `point`: four per axis at a step of at most 256
// pixels (one on an axis of 512 to 520 pixels). Throws the failure of
// localPlan(point, width, height, 3), which it runs first.
TilePlan clarityPlan(PixelPoint point, int width, int height);

// Tiles every 256 pixels from 0 plus the last possible origin, per axis.
// Throws the failure of localPlan((0, 0), width, height, 3).
TilePlan fullClarityPlan(int width, int height);

// The Hann-weighted merge of defocus heads in cells of 2 x 2 pixels. Local
// mode (fullWidth = fullHeight = 0): up to 16 tiles within 1,280 pixels a
// side. Full mode: exactly the tiles of fullClarityPlan(fullWidth,
// fullHeight), in that order.
class ClarityMerge {
public:
    // Throws "Full clarity requires the complete native grid", "Clarity
    // merge requires1..16 distinct tiles", "Clarity origin alignment/range"
    // and "Clarity ROI exceeds1280px".
    ClarityMerge(const TilePlan& origins, int fullWidth, int fullHeight);

    // Adds the head row by row. Throws "Clarity tile outside ROI", "Defocus
    // head geometry" (not 65,536 values),
    // "Nonfinite defocus head" and "Clarity cell exceeds16 views" (earlier
    // rows stay merged then). `vectorized` takes the logistic from a table
    // instead of an exponential; the two may differ in the last bits.
    void add(std::span<const std::uint16_t> head, TileOrigin origin, bool vectorized);

    // The map of the merge (which is left unchanged). Throws "Invalid
    // clarity image geometry", "Full clarity geometry changed during merge"
    // and "Incomplete full clarity coverage".
    ClarityMap finish(int width, int height, bool vectorized) const;

    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::vector<double> weightedSum;
    std::vector<double> weightSum;
    std::vector<std::uint8_t> views;
    std::int32_t fullWidth = 0;
    std::int32_t fullHeight = 0;
};

// 65,536 values 1 - logistic(logit). Throws "Defocus head geometry" (not
// 65,536 values) and "Nonfinite overview defocus".
std::vector<float> overviewClarity(std::span<const std::uint16_t> head);

// The mean of overviewClarity, in [0, 1].
double overviewScore(std::span<const std::uint16_t> head);

// The full-photo map: the overview upsampled bilinearly, the local map
// feathered in over 64 pixels at every edge of its region inside the photo.
// Every cell counts the overview as one view plus the local cell's views.
// Throws "Local/global clarity geometry", "Invalid overview clarity" and
// "Invalid local clarity". `vectorized` changes only the loops.
ClarityMap composeClarity(std::span<const float> overview, const ClarityMap& local, int width,
                          int height, bool vectorized);

// composeClarity one cell at a time. Holds views of both inputs, which must
// outlive it.
class ComposedClaritySampler {
public:
    // The checks of composeClarity, with "Lazy local/global clarity
    // geometry" for the geometry.
    ComposedClaritySampler(std::span<const float> overview, const ClarityMap& local, int width,
                           int height);

    // The value composeClarity gives for cell (column, row) of the
    // full-photo grid. Throws "Lazy clarity grid bounds".
    float value(int column, int row) const;

    // Bilinear clarity at a pixel position; absent outside the photo or for
    // a non-finite position.
    std::optional<double> sample(double x, double y) const;

private:
    std::span<const float> overview_;
    const ClarityMap* local_;
    int width_;
    int height_;
    int columns_;
    int rows_;
};

namespace detail {

// The 256 Hann weights per axis: max(0.5 - 0.5 cos(2 pi i / 255), 0.05).
const std::vector<double>& defocusHannWeights();

// logistic(FP16 pattern h) for every pattern; 0 for infinities and NaNs.
const std::vector<double>& logisticTable();

// The logistic in double precision: 1 / (exp(-x) + 1).
double logistic(double x);

// t x t x (3 - 2t) for t clamped to [0, 1], then float32.
float smoothstep(double t);

} // namespace detail

} // namespace zorvik::rawaf
