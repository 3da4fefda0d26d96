#pragma once

#include "native/analysis/face/m4/preprocess.h"

#include <array>
#include <cstdint>
#include <vector>

// Decoding the face detector's four dense output heads (strides 4, 8, 16 and
// 32) into the faces of one photo: a 0.01 score pre-filter, the best 10,000
// candidates, box decoding, greedy overlap suppression at 0.45 (at most
// 1,000 survivors), a 3 x 3 local vote, and the mapping through the letterbox
// back to coordinates normalised to the photo.
namespace zorvik::face::m4 {

// One output head: five planes of rows x columns FP16 bit patterns, one after
// another, each row-major. Planes 0-3: left, top, right and bottom distance
// from the cell centre in units of the head's stride; plane 4: the score.
struct Head {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<std::uint16_t> values; // exactly 5 x rows x columns

    std::size_t cells() const noexcept {
        return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    }
};

// The four heads of one canvas, in stride order 4, 8, 16, 32.
using Heads = std::array<Head, 4>;
inline constexpr std::array<int, 4> kStrides{4, 8, 16, 32};

// One face.
struct Detection {
    // The box normalised to the photo (0 = left or top edge, 1 = right or
    // bottom edge), each clamped to 0..1.
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    // The surviving candidate's score (not averaged by the vote).
    float confidence = 0;
    // The surviving candidate's cell, numbered across the four heads (head 0
    // first).
    std::int32_t index = 0;
    // How many boxes the local vote averaged, at least 1.
    std::int32_t votes = 0;
};

// The faces of one canvas, at most 1,000, highest confidence first (equal
// scores: smaller index first). Only scores below 0.01 are dropped here; the
// 0.5 threshold belongs to the consumers.
//
// Throws std::invalid_argument "Invalid postprocess geometry" (canvas not
// valid, resized side below 1) and "Compact head shape mismatch"; and
// std::runtime_error "Invalid compact score" (a score outside 0..1 or not
// finite) and "Invalid compact distance" (a distance of a kept candidate that
// is negative or not finite).
//
// A surviving box of zero width or height matches no box of its
// neighbourhood in the vote; such a face cannot be located and is left out
// of the result rather than failing the whole photo.
//
// `vectorized` selects 4-lane scan and suppression code; the result is
// identical.
std::vector<Detection> postprocess(const Heads& heads, const Geometry& geometry, bool vectorized);

} // namespace zorvik::face::m4
