#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Connected face regions from a 256 x 256 logit map of an auxiliary face
// model: the logistic of every logit, and the 8-connected groups of cells
// with a logit of at least 0, largest first.
namespace zorvik::rawaf {

struct FaceRegion {
    // Full-resolution pixel edges of the region's bounding box.
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    double meanProbability = 0;
    std::int32_t cells = 0; // of the 256 x 256 grid
};

struct FaceMap {
    std::vector<std::uint16_t> logits; // the head, copied (65,536 FP16 values)
    std::vector<float> probabilities;  // 65,536, row-major 256 x 256
    std::vector<FaceRegion> regions;   // by cells, largest first; ties by discovery
};

// Runs inside the stage marker "Split.FacePostprocess". Throws
// std::runtime_error "Face geometry" (width or height below 512, or a head
// that is not 256 x 256) and "Nonfinite face output". `vectorized` batches
// the exponentials; the two paths may differ in the last bits of a
// probability, never in the regions' cells.
FaceMap analyzeFace(std::span<const std::uint16_t> head, int width, int height, bool vectorized);

} // namespace zorvik::rawaf
