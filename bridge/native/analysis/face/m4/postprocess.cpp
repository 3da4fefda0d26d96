/*
 * Turns the four heads into face boxes by scanning scores into candidates, ranking them, decoding
 * their boxes, suppressing overlaps and letting neighbouring cells refine each survivor. After the
 * sort, a candidate's position is its rank, and the same rank indexes the box arrays and the
 * suppression result, so neither may be reordered on its own. A table from flat cell index to rank
 * links the grid back to that order, which is how the vote finds a survivor's neighbours. Scores
 * are validated for all cells, distances only for candidates that survive the trimming.
 */
#include "native/analysis/face/m4/postprocess.h"

#include "native/analysis/focus/native/half_float.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace zorvik::face::m4 {

namespace {

// Inclusive: a score equal to the floor becomes a candidate. Both overlap limits below are
// exclusive, so a ratio equal to the limit neither suppresses nor votes.
constexpr float kScoreFloor = 0.01f;
constexpr std::size_t kMaxCandidates = 10'000;
constexpr std::size_t kMaxSurvivors = 1'000;
constexpr float kSuppressOverlap = 0.45f;
constexpr double kVoteOverlap = 0.5;

// One cell that passed the score floor. `index` is `cell` plus the cells of all earlier heads: at
// 832 x 1248 head 0 has 208 x 312 = 64,896 cells, so cell 10 of head 1 has index 64,906. Keeping
// both lets the vote recover the head's base by subtraction.
struct Candidate {
    float score = 0;
    std::int32_t index = 0; // flat cell index over the four heads
    std::int32_t head = 0;
    std::int32_t cell = 0;
};

// Higher score first; equal scores by the smaller flat index.
bool before(const Candidate& a, const Candidate& b) noexcept {
    // Flat indices are unique and NaN scores are rejected earlier, so no two candidates tie. That
    // makes the trimmed set and the sorted order fully determined, although neither nth_element
    // nor sort is stable.
    return a.score > b.score || (a.score == b.score && a.index < b.index);
}

float toFloat(std::uint16_t half) noexcept {
    return focus::halfToFloat(half);
}

// NaN passes neither range comparison as true, hence the separate finiteness test.
void checkScore(float score) {
    if (!std::isfinite(score) || score < 0.0f || score > 1.0f) {
        throw std::runtime_error("Invalid compact score");
    }
}

// Zero is allowed and can lead to a box without extent, which the vote later drops. There is no
// upper limit apart from being finite.
void checkDistance(float distance) {
    if (!std::isfinite(distance) || distance < 0.0f) {
        throw std::runtime_error("Invalid compact distance");
    }
}

// Must come before any access to the head, since the scan and the decoding compute offsets from
// its rows and columns without further bounds checks.
void checkShape(const Head& head, const Geometry& geometry, int stride) {
    const std::int32_t rows = geometry.canvas.height / stride;
    const std::int32_t columns = geometry.canvas.width / stride;
    if (head.rows != rows || head.columns != columns || head.values.size() != 5 * head.cells()) {
        throw std::invalid_argument("Compact head shape mismatch");
    }
}

// Reads the score from plane 4 and validates it before applying the floor, so a negative or NaN
// score fails the whole call instead of being dropped as too low.
void consider(const Head& head, int headIndex, std::int32_t base, std::size_t cell,
              std::vector<Candidate>& out) {
    const float score = toFloat(head.values[4 * head.cells() + cell]);
    checkScore(score);
    if (score >= kScoreFloor) {
        out.push_back({score, base + static_cast<std::int32_t>(cell), headIndex,
                       static_cast<std::int32_t>(cell)});
    }
}

// Every cell with a score of at least 0.01, head by head, each head's shape
// verified just before it is scanned.
std::vector<Candidate> scan(const Heads& heads, const Geometry& geometry, bool vectorized) {
    std::vector<Candidate> candidates;
    std::int32_t base = 0;
    for (int h = 0; h < 4; ++h) {
        const Head& head = heads[static_cast<std::size_t>(h)];
        checkShape(head, geometry, kStrides[static_cast<std::size_t>(h)]);
        const std::size_t cells = head.cells();
        const std::uint16_t* scores = head.values.data() + 4 * cells;
        std::size_t cell = 0;
        if (vectorized) {
            // Groups of four whose scores all lie in [0, 0.01) hold no
            // candidate and no invalid score; any other group is examined
            // cell by cell.
            for (; cell + 4 <= cells; cell += 4) {
                float lanes[4];
                focus::halvesToFloats(scores + cell, lanes, 4);
                const float low =
                    std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
                const float high =
                    std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
                // std::min and std::max can lose a NaN, because comparisons with it are false:
                // min(0.001, NaN) gives 0.001. Without this test a group holding a NaN could be
                // skipped as empty.
                const bool anyNan = std::isnan(lanes[0]) || std::isnan(lanes[1]) ||
                                    std::isnan(lanes[2]) || std::isnan(lanes[3]);
                if (!anyNan && low >= 0.0f && high < kScoreFloor) {
                    continue;
                }
                // Going through the group in cell order keeps the candidates, and the first error
                // thrown, the same as in the plain scan.
                for (std::size_t k = 0; k < 4; ++k) {
                    consider(head, h, base, cell + k, candidates);
                }
            }
        }
        // Takes the cells left over after the groups of four, or the whole head when not
        // vectorised. A head of 1,014 cells leaves 2 after 253 groups.
        for (; cell < cells; ++cell) {
            consider(head, h, base, cell, candidates);
        }
        base += static_cast<std::int32_t>(cells);
    }
    return candidates;
}

// Decoded boxes in rank order, as parallel arrays so that suppression can
// compare one box with four others at a time.
struct Boxes {
    // Edges in canvas pixels; entry i of all five arrays belongs to the candidate of rank i.
    std::vector<float> left, top, right, bottom, area;

    void reserve(std::size_t count) {
        for (auto* v : {&left, &top, &right, &bottom, &area}) {
            v->reserve(count);
        }
    }
};

// Turns cell-relative distances into canvas pixels. For stride 8, column 10 and distances left 1,
// right 3: the centre is (10.5 + 1) x 8 = 92 and the width 32, giving edges 76 and 108, which are
// 8 and 24 pixels from the cell centre at 84.
void decode(const std::vector<Candidate>& kept, const Heads& heads, Boxes& boxes) {
    boxes.reserve(kept.size());
    for (const Candidate& candidate : kept) {
        const Head& head = heads[static_cast<std::size_t>(candidate.head)];
        const auto cells = head.cells();
        const auto cell = static_cast<std::size_t>(candidate.cell);
        float d[4];
        for (std::size_t k = 0; k < 4; ++k) {
            d[k] = toFloat(head.values[k * cells + cell]);
            checkDistance(d[k]);
        }
        const float l = d[0], t = d[1], r = d[2], b = d[3];
        const float s = static_cast<float>(kStrides[static_cast<std::size_t>(candidate.head)]);
        const float col = static_cast<float>(candidate.cell % head.columns);
        const float row = static_cast<float>(candidate.cell / head.columns);
        const float cx = ((col + 0.5f) + (r - l) * 0.5f) * s;
        const float cy = ((row + 0.5f) + (b - t) * 0.5f) * s;
        const float w = (r + l) * s;
        const float h = (b + t) * s;
        const float left = cx - w * 0.5f;
        const float top = cy - h * 0.5f;
        const float right = w * 0.5f + cx;
        const float bottom = h * 0.5f + cy;
        boxes.left.push_back(left);
        boxes.top.push_back(top);
        boxes.right.push_back(right);
        boxes.bottom.push_back(bottom);
        // Taken from the stored edges rather than from w x h, so that it agrees with intersections
        // measured from those same edges.
        boxes.area.push_back(std::max(right - left, 0.0f) * std::max(bottom - top, 0.0f));
    }
}

// Intersection over union in float32. Boxes spanning 0..10 and 5..15 at equal height 10 share 50
// of 150, so 0.33 and no suppression. The tiny divisor floor makes two boxes without area give 0
// instead of NaN.
float overlap(const Boxes& boxes, std::size_t i, std::size_t j) noexcept {
    const float width = std::max(
        std::min(boxes.right[i], boxes.right[j]) - std::max(boxes.left[i], boxes.left[j]), 0.0f);
    const float height = std::max(
        std::min(boxes.bottom[i], boxes.bottom[j]) - std::max(boxes.top[i], boxes.top[j]), 0.0f);
    const float inter = width * height;
    const float unite = boxes.area[i] + boxes.area[j] - inter;
    return inter / std::max(unite, 1e-16f);
}

using Lanes = float __attribute__((vector_size(16)));

// Reads entries j to j + 3 unchecked; the caller guarantees that j + 4 does not pass the end.
Lanes load(const std::vector<float>& v, std::size_t j) noexcept {
    Lanes lanes;
    for (int k = 0; k < 4; ++k) {
        lanes[k] = v[j + static_cast<std::size_t>(k)];
    }
    return lanes;
}

// Selects per lane with the same comparison and operand order as std::min, and the next function
// does so for std::max. Keep them and the formula in suppress() in step with overlap(), or the two
// modes may diverge.
Lanes lanesMin(Lanes a, Lanes b) noexcept {
    return b < a ? b : a;
}
Lanes lanesMax(Lanes a, Lanes b) noexcept {
    return a < b ? b : a;
}

// Greedy suppression in rank order; the ranks of the survivors, at most
// 1,000.
std::vector<std::size_t> suppress(const Boxes& boxes, bool vectorized) {
    const std::size_t count = boxes.area.size();
    std::vector<unsigned char> suppressed(count, 0);
    std::vector<std::size_t> survivors;
    for (std::size_t i = 0; i < count; ++i) {
        // A suppressed box suppresses nothing itself: if A removes B, a box C that overlaps B but
        // not A still survives.
        if (suppressed[i] != 0) {
            continue;
        }
        survivors.push_back(i);
        // At the limit no further rank will be looked at, so marking this survivor's overlaps
        // would be wasted work.
        if (survivors.size() == kMaxSurvivors) {
            break;
        }
        // Lower ranks have already been settled, so comparing forward is enough. Boxes from
        // different heads are compared as well.
        std::size_t j = i + 1;
        if (vectorized) {
            const Lanes zero{0, 0, 0, 0};
            const Lanes tiny{1e-16f, 1e-16f, 1e-16f, 1e-16f};
            const float li = boxes.left[i], ti = boxes.top[i];
            const float ri = boxes.right[i], bi = boxes.bottom[i], ai = boxes.area[i];
            const Lanes vl{li, li, li, li}, vt{ti, ti, ti, ti};
            const Lanes vr{ri, ri, ri, ri}, vb{bi, bi, bi, bi}, va{ai, ai, ai, ai};
            for (; j + 4 <= count; j += 4) {
                const Lanes width = lanesMax(
                    lanesMin(vr, load(boxes.right, j)) - lanesMax(vl, load(boxes.left, j)), zero);
                const Lanes height = lanesMax(
                    lanesMin(vb, load(boxes.bottom, j)) - lanesMax(vt, load(boxes.top, j)), zero);
                const Lanes inter = width * height;
                const Lanes unite = va + load(boxes.area, j) - inter;
                const Lanes ratio = inter / lanesMax(unite, tiny);
                for (std::size_t k = 0; k < 4; ++k) {
                    if (ratio[k] > kSuppressOverlap) {
                        // Lanes already suppressed may be marked again; flags only go from 0 to 1,
                        // so this changes nothing.
                        suppressed[j + k] = 1;
                    }
                }
            }
        }
        for (; j < count; ++j) {
            if (overlap(boxes, i, j) > kSuppressOverlap) {
                suppressed[j] = 1;
            }
        }
    }
    return survivors;
}

// Computes in double and derives the areas again from the edges instead of using the stored float
// areas. A box with extent overlaps itself with ratio 1, and one without extent gets 0 against
// everything, itself included.
double voteOverlap(const Boxes& boxes, std::size_t i, std::size_t j) noexcept {
    const double li = boxes.left[i], ti = boxes.top[i], ri = boxes.right[i], bi = boxes.bottom[i];
    const double lj = boxes.left[j], tj = boxes.top[j], rj = boxes.right[j], bj = boxes.bottom[j];
    const double inter = std::max(std::min(ri, rj) - std::max(li, lj), 0.0) *
                         std::max(std::min(bi, bj) - std::max(ti, tj), 0.0);
    const double areaI = std::max(ri - li, 0.0) * std::max(bi - ti, 0.0);
    const double areaJ = std::max(rj - lj, 0.0) * std::max(bj - tj, 0.0);
    return inter / std::max(areaI + areaJ - inter, 1e-16);
}

// Removes the letterbox offset and scales to the photo. With side 1248, offset 24 and resized
// 1200, 624 maps to 600 / 1200 = 0.5, while 10 lies in the padding and clamps to 0. Dividing and
// multiplying by s may round, so dropping the pair could change the last bits.
float mapped(float value, std::int32_t side, std::int32_t offset, std::int32_t resized) noexcept {
    const float s = static_cast<float>(side);
    const float v = ((value / s) * s - static_cast<float>(offset)) / static_cast<float>(resized);
    return std::clamp(v, 0.0f, 1.0f);
}

} // namespace

std::vector<Detection> postprocess(const Heads& heads, const Geometry& geometry, bool vectorized) {
    // The resized sides are divisors in mapped(), so zero must be turned away here.
    if (!validShape(geometry.canvas) || geometry.resizedWidth < 1 || geometry.resizedHeight < 1) {
        throw std::invalid_argument("Invalid postprocess geometry");
    }
    std::vector<Candidate> candidates = scan(heads, geometry, vectorized);
    if (candidates.empty()) {
        return {};
    }
    if (candidates.size() > kMaxCandidates) {
        const auto limit = candidates.begin() + static_cast<std::ptrdiff_t>(kMaxCandidates);
        // Partitions the best 10,000 to the front in no particular order, which is enough for the
        // cut; only those are then sorted.
        std::nth_element(candidates.begin(), limit - 1, candidates.end(), before);
        candidates.resize(kMaxCandidates);
    }
    std::sort(candidates.begin(), candidates.end(), before);

    Boxes boxes;
    // Decoding after the cut means an invalid distance in a discarded candidate does not fail the
    // photo.
    decode(candidates, heads, boxes);

    std::size_t totalCells = 0;
    for (const Head& head : heads) {
        totalCells += head.cells();
    }
    // Rank of the candidate at each flat cell index; -1 marks cells that were below the score
    // floor or cut from the list.
    std::vector<std::int32_t> rankOf(totalCells, -1);
    for (std::size_t rank = 0; rank < candidates.size(); ++rank) {
        rankOf[static_cast<std::size_t>(candidates[rank].index)] = static_cast<std::int32_t>(rank);
    }

    std::vector<Detection> detections;
    for (const std::size_t i : suppress(boxes, vectorized)) {
        const Candidate& survivor = candidates[i];
        const Head& head = heads[static_cast<std::size_t>(survivor.head)];
        const std::int32_t base = survivor.index - survivor.cell;
        const std::int32_t row = survivor.cell / head.columns;
        const std::int32_t col = survivor.cell % head.columns;
        double sums[5] = {0, 0, 0, 0, 0};
        std::int32_t votes = 0;
        for (std::int32_t r = row - 1; r <= row + 1; ++r) {
            for (std::int32_t c = col - 1; c <= col + 1; ++c) {
                // Stays within the survivor's own head. Without the column test, the right
                // neighbour of a row's last cell would be the first cell of the next row.
                if (r < 0 || r >= head.rows || c < 0 || c >= head.columns) {
                    continue;
                }
                const std::int32_t rank =
                    rankOf[static_cast<std::size_t>(base + r * head.columns + c)];
                if (rank < 0) {
                    continue;
                }
                const auto j = static_cast<std::size_t>(rank);
                // Suppressed neighbours still vote, since the rank table is unaffected by
                // suppression; the survivor itself is among the nine cells.
                if (voteOverlap(boxes, i, j) > kVoteOverlap) {
                    // Votes are weighted by score: left edges 10 and 14 with scores 0.9 and 0.3
                    // average to (9 + 4.2) / 1.2 = 11. The floor on scores keeps the divisor above
                    // zero once anything has voted.
                    const double score = candidates[j].score;
                    sums[0] += score * boxes.left[j];
                    sums[1] += score * boxes.top[j];
                    sums[2] += score * boxes.right[j];
                    sums[3] += score * boxes.bottom[j];
                    sums[4] += score;
                    ++votes;
                }
            }
        }
        // No box of the neighbourhood, itself included, overlaps a box of
        // zero width or height: such a face has no extent to report.
        if (votes == 0) {
            continue;
        }
        // A single vote is the survivor's own, so its decoded box is used unchanged, without the
        // rounding of a weighted average.
        float box[4] = {boxes.left[i], boxes.top[i], boxes.right[i], boxes.bottom[i]};
        if (votes >= 2) {
            for (int k = 0; k < 4; ++k) {
                box[k] = static_cast<float>(sums[k] / sums[4]);
            }
        }
        Detection detection;
        detection.left =
            mapped(box[0], geometry.canvas.width, geometry.offsetX, geometry.resizedWidth);
        detection.top =
            mapped(box[1], geometry.canvas.height, geometry.offsetY, geometry.resizedHeight);
        detection.right =
            mapped(box[2], geometry.canvas.width, geometry.offsetX, geometry.resizedWidth);
        detection.bottom =
            mapped(box[3], geometry.canvas.height, geometry.offsetY, geometry.resizedHeight);
        detection.confidence = survivor.score;
        detection.index = survivor.index;
        detection.votes = votes;
        // Survivors arrive in rank order and are appended in it, so the result needs no further
        // sort.
        detections.push_back(detection);
    }
    return detections;
}

} // namespace zorvik::face::m4
