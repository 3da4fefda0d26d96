/*
 * Decodes a 256 x 256 half-float head, turns it into probabilities and groups neighbouring cells
 * with a logit of at least 0 into regions measured in photo pixels. Size and finiteness are
 * checked before any region is grown. Growth decides on the logits and reads the probabilities
 * only for the mean, so rounding in the exponentials cannot change which cells belong to a region.
 */
#include "native/analysis/focus/native/split_focus_face.h"

#include "native/analysis/focus/native/half_float.h"
#include "native/optical/stage_marker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zorvik::rawaf {

namespace {

constexpr int kSide = 256;
constexpr std::size_t kCells = std::size_t{kSide} * kSide;

// exp(-x) of every value in place, the batched form of the vector path.
void negativeExponentials(std::vector<float>& values) {
    for (float& v : values) {
        v = std::exp(-v);
    }
}

} // namespace

FaceMap analyzeFace(std::span<const std::uint16_t> head, int width, int height, bool vectorized) {
    optical::StageMarker marker("Split.FacePostprocess");
    if (width < 512 || height < 512 || head.size() != kCells) {
        throw std::runtime_error("Face geometry");
    }
    FaceMap map;
    map.logits.assign(head.begin(), head.end());

    std::vector<float> logits(kCells);
    focus::halvesToFloats(head.data(), logits.data(), kCells);
    for (const float x : logits) {
        if (!std::isfinite(x)) {
            throw std::runtime_error("Nonfinite face output");
        }
    }
    map.probabilities = logits;
    if (vectorized) {
        negativeExponentials(map.probabilities);
    } else {
        for (float& v : map.probabilities) {
            v = std::exp(-v);
        }
    }
    // A logit of 0 gives 1 / (1 + 1) = 0.5. For a strongly negative logit the exponential
    // overflows to infinity and the result is 0, not a NaN.
    for (float& v : map.probabilities) {
        v = 1.0f / (v + 1.0f);
    }

    // Breadth-first growth over the 8 neighbours, one visited flag per cell
    // and one queue shared by all regions.
    std::vector<unsigned char> visited(kCells, 0);
    std::vector<std::int32_t> queue;
    // A cell is queued at most once over all seeds, so this capacity is enough and clear() keeps
    // it for the next region.
    queue.reserve(kCells);
    for (std::size_t seed = 0; seed < kCells; ++seed) {
        if (visited[seed] != 0 || logits[seed] < 0.0f) {
            continue;
        }
        queue.clear();
        queue.push_back(static_cast<std::int32_t>(seed));
        visited[seed] = 1;
        double sum = 0;
        int minRow = kSide, minColumn = kSide, maxRow = -1, maxColumn = -1;
        // The queue is also the region's cell list: it grows during the loop, so its size is read
        // again on each pass, and its final length is the cell count.
        for (std::size_t next_ = 0; next_ < queue.size(); ++next_) {
            const std::int32_t cell = queue[next_];
            const int row = cell / kSide;
            const int column = cell % kSide;
            sum += map.probabilities[static_cast<std::size_t>(cell)];
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
            minColumn = std::min(minColumn, column);
            maxColumn = std::max(maxColumn, column);
            for (int r = row - 1; r <= row + 1; ++r) {
                for (int c = column - 1; c <= column + 1; ++c) {
                    // Without the column test, column 256 of one row would index column 0 of the
                    // next and join regions across the map's sides.
                    if (r < 0 || r >= kSide || c < 0 || c >= kSide) {
                        continue;
                    }
                    const auto next = static_cast<std::size_t>(r * kSide + c);
                    if (visited[next] == 0 && logits[next] >= 0.0f) {
                        // Marked when queued, not when taken out, or a cell with several queued
                        // neighbours would be counted more than once.
                        visited[next] = 1;
                        queue.push_back(static_cast<std::int32_t>(next));
                    }
                }
            }
        }
        FaceRegion region;
        region.x0 = static_cast<double>(minColumn) * width / kSide;
        region.y0 = static_cast<double>(minRow) * height / kSide;
        // The maximum is inclusive, so one is added to reach the far edge: columns 10 to 19 at
        // width 6000 give x0 = 234.375 and x1 = 468.75.
        region.x1 = static_cast<double>(maxColumn + 1) * width / kSide;
        region.y1 = static_cast<double>(maxRow + 1) * height / kSide;
        region.cells = static_cast<std::int32_t>(queue.size());
        region.meanProbability = sum / region.cells;
        map.regions.push_back(region);
    }
    std::stable_sort(map.regions.begin(), map.regions.end(),
                     [](const FaceRegion& a, const FaceRegion& b) { return a.cells > b.cells; });
    return map;
}

} // namespace zorvik::rawaf
