/*
 * Drives postprocess with hand-built network output and checks the detections it returns. Each
 * test starts from zeroed heads, writes a few cells as raw FP16 bits, and passes them on with a
 * geometry that ties the canvas to the source photo. The expectations follow a candidate through
 * its stages: score floor, ranking, box decoding, overlap suppression, voting among neighbours,
 * then mapping from canvas pixels to fractions of the photo. Many tests run both the vectorized
 * and the scalar path, which must give the same answer.
 */
#include "native/analysis/face/m4/postprocess.h"

#include "native/analysis/focus/native/half_float.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

namespace postprocess_test {

using namespace zorvik::face::m4;
using zorvik::focus::floatToHalf;
using zorvik::focus::halfToFloat;

// In FP16 an exponent of all ones marks the special values: a nonzero fraction (0x7E00) is NaN, a
// zero fraction (0x7C00) is infinity.
constexpr std::uint16_t kNan = 0x7E00;
constexpr std::uint16_t kInfinity = 0x7C00;

// Turns a throwing call into comparable text. Any std::exception is caught whatever its type, so
// these checks pin the wording only; a call that returns normally yields "no error", which makes a
// missing throw show up as a mismatch.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Heads of a canvas with every score and distance 0.
Heads emptyHeads(Shape canvas) {
    // Each head holds five planes of cells() values in the order left, top, right, bottom, score.
    // Zero bits are FP16 +0.0, which is below the score floor, so untouched cells never become
    // candidates.
    Heads heads;
    for (std::size_t i = 0; i < 4; ++i) {
        heads[i].rows = canvas.height / kStrides[i];
        heads[i].columns = canvas.width / kStrides[i];
        heads[i].values.assign(5 * heads[i].cells(), 0);
    }
    return heads;
}

// Raw FP16 bits rather than floats, so that a test can plant NaN, infinity or -0.0 exactly. The
// score comes first here although its plane is the last one in a head.
struct Cell {
    std::uint16_t score;
    std::uint16_t left, top, right, bottom;
};

// Rounds each value to the nearest FP16 number. Expected confidences must make the same round trip
// unless the value is exact, as 0.75 is.
Cell cell(float score, float left, float top, float right, float bottom) {
    return {floatToHalf(score), floatToHalf(left), floatToHalf(top), floatToHalf(right),
            floatToHalf(bottom)};
}

void set(Heads& heads, int head, int row, int column, const Cell& value) {
    Head& h = heads[static_cast<std::size_t>(head)];
    // Cells are row-major inside a plane, and plane p of cell c sits at p * cells() + c. There is
    // no bounds check: the row and column must fit the chosen head.
    const std::size_t c = static_cast<std::size_t>(row * h.columns + column);
    h.values[c] = value.left;
    h.values[h.cells() + c] = value.top;
    h.values[2 * h.cells() + c] = value.right;
    h.values[3 * h.cells() + c] = value.bottom;
    h.values[4 * h.cells() + c] = value.score;
}

// Geometry takes the source width first, whereas a Shape lists its height first. The square photo
// fills the whole canvas, so an expected coordinate is simply the canvas pixel divided by 1024.
const Geometry kSquare = geometry(5000, 5000, {1024, 1024}); // no letterbox border

TEST(FacePostprocess, SingleCandidateWorkedExample) {
    // Head 1 has stride 8, so cell (10, 20) has its centre at x = 20.5 * 8 = 164 and y = 10.5 * 8
    // = 84. Distances of 1 reach 8 pixels each way, giving 156 to 172 and 76 to 92; then 156 /
    // 1024 = 0.15234375.
    Heads heads = emptyHeads({1024, 1024});
    set(heads, 1, 10, 20, cell(0.75f, 1, 1, 1, 1));
    for (const bool vectorized : {true, false}) {
        const std::vector<Detection> found = postprocess(heads, kSquare, vectorized);
        ASSERT_EQ(found.size(), 1u);
        // Canvas box 156, 76, 172, 92.
        EXPECT_EQ(found[0].left, 0.15234375f);
        EXPECT_EQ(found[0].top, 0.07421875f);
        EXPECT_EQ(found[0].right, 0.16796875f);
        EXPECT_EQ(found[0].bottom, 0.08984375f);
        EXPECT_EQ(found[0].confidence, 0.75f);
        // Indices run on through the heads: head 0 has 256 * 256 = 65536 cells on this canvas,
        // then head 1 counts its rows of 128 columns.
        EXPECT_EQ(found[0].index, 65536 + 10 * 128 + 20);
        // A survivor counts its own vote, so 1 means that no neighbour contributed.
        EXPECT_EQ(found[0].votes, 1);
    }
}

TEST(FacePostprocess, ScoresBelowTheFloorReadNoDistance) {
    Heads heads = emptyHeads({800, 1280});
    // Every distance is NaN: any read of one would fail.
    for (Head& head : heads) {
        // The first four planes are the distances; the fifth, filled next, holds the scores.
        std::fill(head.values.begin(), head.values.begin() + 4 * head.cells(), kNan);
        std::fill(head.values.begin() + 4 * head.cells(), head.values.end(), floatToHalf(0.009f));
    }
    const Geometry g = geometry(1920, 1080, {800, 1280});
    EXPECT_TRUE(postprocess(heads, g, true).empty());
    EXPECT_TRUE(postprocess(heads, g, false).empty());
}

TEST(FacePostprocess, ScoreFloorAndRange) {
    // The floor of 0.01 lies between two adjacent FP16 numbers. Subtracting 1 from the bits of a
    // positive value gives the next lower one, so these two scores test the floor as tightly as
    // the format allows.
    const std::uint16_t nearest = floatToHalf(0.01f);
    ASSERT_EQ(halfToFloat(nearest), 0.01000213623046875f);
    ASSERT_EQ(halfToFloat(nearest - 1), 0.0099945068359375f);
    struct Case {
        std::uint16_t score;
        const char* outcome; // "kept", "dropped" or the failure
    };
    // 0x3C00 is 1.0, so 0x3C01 is the smallest score above the permitted range. A score of -0.0
    // compares equal to zero and is therefore merely too low, while a truly negative score is an
    // error even though it is also below the floor.
    const Case cases[] = {
        {nearest, "kept"},
        {static_cast<std::uint16_t>(nearest - 1), "dropped"},
        {floatToHalf(1.0f), "kept"},
        {0x3C01, "Invalid compact score"}, // 1.0009765625
        {kNan, "Invalid compact score"},
        {kInfinity, "Invalid compact score"},
        {0x9400, "Invalid compact score"}, // -0.0009765625
        {0x8000, "dropped"},               // -0.0
    };
    for (const Case& c : cases) {
        for (const bool vectorized : {true, false}) {
            SCOPED_TRACE(std::to_string(c.score) + (vectorized ? " vector" : " scalar"));
            Heads heads = emptyHeads({1024, 1024});
            set(heads, 2, 3, 3, {c.score, 0x3C00, 0x3C00, 0x3C00, 0x3C00});
            std::string outcome;
            try {
                // Only runtime_error is turned into an outcome; another exception type would
                // escape and fail the test. Because outcome is a std::string, the comparison below
                // is by text and not by pointer.
                outcome = postprocess(heads, kSquare, vectorized).empty() ? "dropped" : "kept";
            } catch (const std::runtime_error& error) {
                outcome = error.what();
            }
            EXPECT_EQ(outcome, c.outcome);
        }
    }
}

TEST(FacePostprocess, InvalidDistancesOfKeptCandidates) {
    // The bad value goes into the right distance of a cell whose score passes the floor, since
    // distances of dropped cells are not examined.
    for (const std::uint16_t bad : {kNan, kInfinity, floatToHalf(-0.5f)}) {
        Heads heads = emptyHeads({1024, 1024});
        set(heads, 0, 5, 5, {floatToHalf(0.9f), 0x3C00, 0x3C00, bad, 0x3C00});
        EXPECT_EQ(message([&] { postprocess(heads, kSquare, true); }), "Invalid compact distance");
    }
    // With a left distance of -0.0 the box starts at the cell centre, but the right distance still
    // gives it a width of 4 pixels, so it is not degenerate.
    Heads heads = emptyHeads({1024, 1024});
    set(heads, 0, 5, 5, {floatToHalf(0.9f), 0x8000, 0x3C00, 0x3C00, 0x3C00}); // -0.0 accepted
    EXPECT_EQ(postprocess(heads, kSquare, true).size(), 1u);
}

TEST(FacePostprocess, EqualScoresKeepTheSmallerIndexFirst) {
    // The three boxes lie far apart, so ranking alone sets the result. The 0.7 score leads despite
    // its larger index; of the two 0.6 scores, the one in head 0 precedes the one in head 3
    // although it was written later.
    Heads heads = emptyHeads({1024, 1024});
    set(heads, 3, 20, 20, cell(0.6f, 0.25f, 0.25f, 0.25f, 0.25f));
    set(heads, 0, 10, 10, cell(0.6f, 0.25f, 0.25f, 0.25f, 0.25f));
    set(heads, 2, 1, 1, cell(0.7f, 0.25f, 0.25f, 0.25f, 0.25f));
    const std::vector<Detection> found = postprocess(heads, kSquare, true);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].index, 65536 + 16384 + 64 + 1);
    EXPECT_EQ(found[1].index, 10 * 256 + 10);
    // Offsets add up the cells of the earlier heads: 256 * 256, 128 * 128 and 64 * 64, then row 20
    // of a head with 32 columns.
    EXPECT_EQ(found[2].index, 65536 + 16384 + 4096 + 20 * 32 + 20);
}

TEST(FacePostprocess, SuppressionAboveOverlapOfPointFourFive) {
    // Two equal square boxes in one row of the stride-4 head, d pixels
    // apart: overlap (w - d) / (w + d). w = 116, d = 44 gives exactly 0.45;
    // w = 292, d = 108 gives 0.46.
    struct Case {
        float distance; // all four sides, in stride units
        int apart;      // cells
        std::size_t survivors;
    };
    // At exactly 0.45 both boxes stay, so the comparison must be strict. The cell at row 100,
    // column 50 has its centre at 202, 402, and the larger box reaches 146 pixels from it, so
    // neither case touches the canvas edge and clamping cannot alter the overlap.
    for (const Case c : {Case{14.5f, 11, 2}, Case{36.5f, 27, 1}}) {
        for (const bool vectorized : {true, false}) {
            Heads heads = emptyHeads({1024, 1024});
            set(heads, 0, 100, 50, cell(0.9f, c.distance, c.distance, c.distance, c.distance));
            set(heads, 0, 100, 50 + c.apart,
                cell(0.8f, c.distance, c.distance, c.distance, c.distance));
            const std::vector<Detection> found = postprocess(heads, kSquare, vectorized);
            ASSERT_EQ(found.size(), c.survivors) << c.distance << " " << vectorized;
            EXPECT_EQ(found[0].confidence, halfToFloat(floatToHalf(0.9f)));
        }
    }
}

// Distinct FP16 scores in descending order, from 0.99 down.
std::vector<std::uint16_t> descendingScores(std::size_t count) {
    std::vector<std::uint16_t> scores;
    // Between 0.5 and 1 there are 1024 FP16 steps, so 1200 scores cross into the range below 0.5
    // and end near 0.45. The count must be at least 1, because back() is read afterwards.
    std::uint16_t h = floatToHalf(0.99f);
    while (scores.size() < count) {
        scores.push_back(h--);
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_GT(halfToFloat(scores.back()), 0.01f);
    return scores;
}

TEST(FacePostprocess, AtMostOneThousandSurvivorsWithTheHighestScores) {
    Heads heads = emptyHeads({1024, 1024});
    const std::vector<std::uint16_t> scores = descendingScores(1200);
    // Small boxes every third cell: no overlaps, no neighbours to vote.
    std::vector<int> order(1200);
    std::iota(order.begin(), order.end(), 0);
    // Scatters the ranks over the slots, so the output order can only come from sorting by score,
    // not from the order of the cells. The test holds for any permutation.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const std::uint16_t quarter = floatToHalf(0.25f);
    for (int k = 0; k < 1200; ++k) {
        // Slots form 15 rows of 80, three cells apart, so the last column used is 237 and the last
        // row 42. Boxes are 2 pixels wide with centres 12 pixels apart.
        const int slot = order[static_cast<std::size_t>(k)];
        set(heads, 0, 3 * (slot / 80), 3 * (slot % 80),
            {scores[static_cast<std::size_t>(k)], quarter, quarter, quarter, quarter});
    }
    const std::vector<Detection> found = postprocess(heads, kSquare, true);
    ASSERT_EQ(found.size(), 1000u);
    // Scores are distinct and descending, so the k-th detection must carry the k-th score; the
    // lowest 200 are the ones cut.
    for (std::size_t k = 0; k < found.size(); ++k) {
        ASSERT_EQ(found[k].confidence, halfToFloat(scores[k])) << k;
        ASSERT_EQ(found[k].votes, 1);
    }
}

TEST(FacePostprocess, OnlyTheBestTenThousandAreDecodedOrVote) {
    Heads heads = emptyHeads({1024, 1024});
    Head& head = heads[0];
    const std::uint16_t one = floatToHalf(1.0f);
    // 10,000 kept candidates of score 0.5 on cells 0, 3, 6, ...: boxes of
    // 8 x 8 pixels around each cell centre.
    for (int k = 0; k < 10'000; ++k) {
        const int c = 3 * k;
        set(heads, 0, c / 256, c % 256, {floatToHalf(0.5f), one, one, one, one});
    }
    // 2,000 lower ones on cells 1, 4, 7, ...: cell 1's box overlaps cell
    // 0's by 0.6 (it would vote), the rest hold NaN distances (they would
    // fail if decoded).
    set(heads, 0, 0, 1, cell(0.25f, 1.5f, 1, 0.5f, 1));
    // Starts at 1 because cell 1 was set above. Cells 3k + 1 never coincide with the 3k cells, so
    // nothing written earlier is replaced.
    for (int k = 1; k < 2'000; ++k) {
        const int c = 3 * k + 1;
        set(heads, 0, c / 256, c % 256, {floatToHalf(0.25f), kNan, kNan, kNan, kNan});
    }
    ASSERT_EQ(head.values.size(), 5 * head.cells());
    const std::vector<Detection> found = postprocess(heads, kSquare, true);
    ASSERT_EQ(found.size(), 1000u);
    // All the leading scores are equal, so the smallest index comes first. Its single vote shows
    // that cell 1 was cut before voting, although its score alone would pass the floor.
    EXPECT_EQ(found[0].index, 0);
    EXPECT_EQ(found[0].votes, 1);
}

TEST(FacePostprocess, LocalVoteAveragesOverlappingNeighbours) {
    Heads heads = emptyHeads({1024, 1024});
    // Survivor at (40, 40) of the stride-8 head: canvas box 316, 316, 332,
    // 332. Its right neighbour's box is shifted 2 px (overlap 0.78, votes);
    // the cell below holds a smaller box (overlap 0.375, no vote).
    set(heads, 1, 40, 40, cell(0.9f, 1, 1, 1, 1));
    set(heads, 1, 40, 41, cell(0.6f, 1.75f, 1, 0.25f, 1));
    set(heads, 1, 41, 40, cell(0.6f, 0.5f, 1.5f, 0.5f, 0));
    const std::vector<Detection> found = postprocess(heads, kSquare, false);
    // The size is not pinned: the smaller box overlaps by only 0.375 and so survives as a second
    // detection. The right neighbour is suppressed at 0.78 but still votes, so voting must draw on
    // the ranked candidates and not just on the survivors.
    ASSERT_FALSE(found.empty());
    const Detection& top = found[0];
    EXPECT_EQ(top.votes, 2);
    const float s0 = halfToFloat(floatToHalf(0.9f)), s1 = halfToFloat(floatToHalf(0.6f));
    // A mean weighted by score, computed in double and narrowed before the division by 1024. For
    // the left edge it is (0.9 * 316 + 0.6 * 318) / 1.5, about 316.8 pixels.
    auto weighted = [&](double a, double b) {
        return static_cast<float>((s0 * a + s1 * b) / (double{s0} + s1)) / 1024.0f;
    };
    EXPECT_FLOAT_EQ(top.left, weighted(316, 318));
    EXPECT_FLOAT_EQ(top.right, weighted(332, 334));
    EXPECT_FLOAT_EQ(top.top, weighted(316, 316));
    EXPECT_EQ(top.confidence, s0); // the survivor's own score
}

// A survivor of zero width used to fail the whole photo with "Degenerate
// source box in local vote"; it is now left out and the other faces stay.
TEST(FacePostprocess, DegenerateSurvivorIsDropped) {
    for (const bool vectorized : {true, false}) {
        // Both degenerate boxes outrank the valid one, so it is returned only if processing
        // carries on after dropping them.
        Heads heads = emptyHeads({1024, 1024});
        set(heads, 2, 10, 10, cell(0.95f, 0, 1, 0, 1)); // zero width
        set(heads, 2, 30, 30, cell(0.9f, 1, 0, 1, 0));  // zero height
        set(heads, 1, 5, 5, cell(0.8f, 1, 1, 1, 1));
        std::vector<Detection> found;
        ASSERT_NO_THROW(found = postprocess(heads, kSquare, vectorized));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].index, 65536 + 5 * 128 + 5);
    }
}

TEST(FacePostprocess, BoxesAreMappedThroughTheLetterboxAndClamped) {
    // 3000 x 4000 on the 896 x 1152 canvas: resized 864 x 1152 at x 16.
    const Geometry g = geometry(3000, 4000, {1152, 896});
    // The 864-pixel image is centred in 896, leaving (896 - 864) / 2 = 16 on each side. Mapping
    // back is (x - 16) / 864, so canvas x 396 becomes 380 / 864.
    ASSERT_EQ(g.offsetX, 16);
    Heads heads = emptyHeads(g.canvas);
    set(heads, 1, 20, 1, cell(0.9f, 2, 1, 1, 1));      // canvas x -4 .. 20
    set(heads, 1, 60, 110, cell(0.8f, 1, 1, 1.5f, 1)); // canvas x 876 .. 896
    set(heads, 1, 100, 50, cell(0.7f, 1, 1, 1, 1));    // canvas x 396 .. 412
    const std::vector<Detection> found = postprocess(heads, g, true);
    ASSERT_EQ(found.size(), 3u);
    // Canvas x -4 maps to -20 / 864 and is clamped to 0. At the other end, 896 maps to 880 / 864
    // and is clamped to 1.
    EXPECT_EQ(found[0].left, 0.0f);
    EXPECT_FLOAT_EQ(found[0].right, 4.0f / 864);
    EXPECT_EQ(found[1].right, 1.0f);
    EXPECT_FLOAT_EQ(found[1].left, 860.0f / 864);
    EXPECT_FLOAT_EQ(found[2].left, 380.0f / 864);
    EXPECT_FLOAT_EQ(found[2].top, 796.0f / 1152);
}

TEST(FacePostprocess, ShapeAndGeometryFailures) {
    {
        Heads heads = emptyHeads({1024, 1024});
        // The values are resized to suit the new column count, so the head is consistent in itself
        // and only its disagreement with the canvas can be reported.
        heads[1].columns -= 1;
        heads[1].values.resize(5 * heads[1].cells());
        EXPECT_EQ(message([&] { postprocess(heads, kSquare, true); }),
                  "Compact head shape mismatch");
    }
    {
        Heads heads = emptyHeads({1024, 1024});
        // The reverse case: rows and columns are right, but there is room for four planes instead
        // of five.
        heads[1].values.resize(4 * heads[1].cells());
        EXPECT_EQ(message([&] { postprocess(heads, kSquare, true); }),
                  "Compact head shape mismatch");
    }
    {
        // A bad score in head 0 is found before the wrong shape of head 1.
        Heads heads = emptyHeads({1024, 1024});
        set(heads, 0, 0, 0, {kNan, 0, 0, 0, 0});
        heads[1].values.clear();
        EXPECT_EQ(message([&] { postprocess(heads, kSquare, true); }), "Invalid compact score");
    }
    {
        // The geometry is checked before any head is read.
        Heads heads;
        Geometry g = kSquare;
        g.resizedHeight = 0;
        EXPECT_EQ(message([&] { postprocess(heads, g, true); }), "Invalid postprocess geometry");
        // Restores the valid geometry first, so that the canvas is the only fault in the second
        // check.
        g = kSquare;
        g.canvas = {1000, 1000};
        EXPECT_EQ(message([&] { postprocess(heads, g, true); }), "Invalid postprocess geometry");
    }
}

TEST(FacePostprocess, VectorAndScalarPathsAgree) {
    const Geometry g = geometry(4000, 3000, canvas(4000, 3000));
    Heads heads = emptyHeads(g.canvas);
    std::mt19937 random(42);
    std::uniform_real_distribution<float> distance(0.0f, 6.0f);
    std::uniform_real_distribution<float> score(0.0f, 1.0f);
    // Distances are finite and not negative, and scores stay within 0 to 1, so no cell triggers a
    // validity failure and both paths run to the end.
    for (Head& head : heads) {
        for (std::size_t i = 0; i < 4 * head.cells(); ++i) {
            head.values[i] = floatToHalf(distance(random));
        }
        for (std::size_t i = 4 * head.cells(); i < head.values.size(); ++i) {
            const float s = score(random);
            head.values[i] = floatToHalf(s * s * s * s); // mostly below 0.01
        }
    }
    const std::vector<Detection> vector = postprocess(heads, g, true);
    const std::vector<Detection> scalar = postprocess(heads, g, false);
    ASSERT_EQ(vector.size(), scalar.size());
    // Guards against a hollow pass in which both paths return few or no detections.
    ASSERT_GT(vector.size(), 100u);
    for (std::size_t i = 0; i < vector.size(); ++i) {
        // Compares bytes, so the paths must agree to the last bit; even 0.0 against -0.0 would
        // fail.
        EXPECT_EQ(std::memcmp(&vector[i], &scalar[i], sizeof(Detection)), 0) << i;
    }
}

} // namespace postprocess_test
