// Times the face detector's head decoding, the face input preparation, the
// merge of a photo's 16 local clarity tiles, and the clarity display and
// full-photo composition of a 24-megapixel photo.
#include "native/analysis/face/m4/postprocess.h"
#include "native/analysis/face/m4/preprocess.h"
#include "native/analysis/focus/native/clarity_display.h"
#include "native/analysis/focus/native/half_float.h"
#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace zorvik;
using face::m4::Detection;
using face::m4::Geometry;
using face::m4::Head;
using face::m4::Heads;
using focus::floatToHalf;

// Heads of the 1248 x 832 canvas. `share` of the cells score above the 0.01
// floor; distances are small boxes of 1 to 4 strides.
Heads faceHeads(double share, std::uint32_t seed) {
    // facePostprocess passes the same seed for every setting, so the vectorized and plain runs
    // decode the same heads.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Heads heads;
    for (std::size_t i = 0; i < 4; ++i) {
        Head& head = heads[i];
        // One cell per stride in each direction: a stride of 8 would give 104 rows of 156 columns.
        head.rows = 832 / face::m4::kStrides[i];
        head.columns = 1248 / face::m4::kStrides[i];
        // Five planes lie one after another: four of distances, then one of scores. The two loops
        // below split at 4 * cells and must keep to that order.
        head.values.resize(5 * head.cells());
        for (std::size_t k = 0; k < 4 * head.cells(); ++k) {
            // Each distance is 0.5 to 2, so two opposite ones add up to a box side of 1 to 4
            // strides.
            head.values[k] = floatToHalf(0.5f + 1.5f * unit(random));
        }
        for (std::size_t k = 4 * head.cells(); k < head.values.size(); ++k) {
            // The first draw decides whether the cell passes, the second sets its score. With a
            // share of 0.02, about 2 cells in 100 score from 0.01 up; the rest stay below 0.0099,
            // a gap that keeps rounding to half floats from lifting them over the floor.
            const float u = unit(random);
            head.values[k] =
                floatToHalf(u < share ? 0.01f + 0.99f * unit(random) : 0.0099f * unit(random));
        }
    }
    return heads;
}

void facePostprocess(benchmark::State& state) {
    const double share = static_cast<double>(state.range(0)) / 1000;
    const bool vectorized = state.range(1) != 0;
    const Heads heads = faceHeads(share, 3);
    // The canvas, height first here, must match the 1248 x 832 that faceHeads builds its grids
    // for.
    const Geometry geometry = face::m4::geometry(6000, 4000, {832, 1248});
    std::size_t faces = 0;
    for (auto _ : state) {
        const std::vector<Detection> found = face::m4::postprocess(heads, geometry, vectorized);
        // The input never changes between iterations, so the last count stands for the whole run.
        faces = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["faces"] = static_cast<double>(faces);
}
// Per mille of cells above the floor: 0.5 (a few hundred candidates), 20
// (about 2,200) and 1000 (every cell: the 10,000 limit and a full
// suppression).
BENCHMARK(facePostprocess)
    ->ArgsProduct({{5, 20, 1000}, {1, 0}})
    ->ArgNames({"perMille", "vectorized"})
    ->Unit(benchmark::kMillisecond);

// A horizontal gradient in red, a vertical one in green and diagonal stripes in blue, all sharing
// one noise value of 0 to 15 per pixel. Stripes reach at most 215, but the gradients can pass 255
// and wrap: 254 + 15 becomes 13.
std::vector<std::uint8_t> photoPixels(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    std::mt19937 random(5);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto noise = static_cast<int>(random() & 15);
            pixels[i++] = static_cast<std::uint8_t>((x * 255 / width + noise) & 255);
            pixels[i++] = static_cast<std::uint8_t>((y * 255 / height + noise) & 255);
            pixels[i++] = static_cast<std::uint8_t>(((x + y) / 32 % 2) * 200 + noise);
        }
    }
    return pixels;
}

void facePrepare(benchmark::State& state) {
    const int orientation = static_cast<int>(state.range(0));
    const bool vectorized = state.range(1) != 0;
    // 72 MB of pixels, made once and shared by all four settings, outside the timed loop.
    static const std::vector<std::uint8_t> pixels = photoPixels(6000, 4000);
    // Stored 6000 x 4000: upright 4000 x 6000 for the transposed orientation.
    const int width = orientation >= 5 ? 4000 : 6000;
    const int height = orientation >= 5 ? 6000 : 4000;
    // The geometry is worked out from the upright size, while prepare reads the pixels as stored
    // and gets the orientation separately.
    const Geometry g = face::m4::geometry(width, height, face::m4::canvas(width, height));
    std::vector<std::uint16_t> table(face::m4::kNormalizationValues);
    for (std::size_t k = 0; k < table.size(); ++k) {
        // A plain ramp rather than a real normalization: this benchmark looks at the time taken,
        // not at the planes' contents.
        table[k] = static_cast<std::uint16_t>(0x3000 + k);
    }
    std::vector<std::uint16_t> planes(3 * static_cast<std::size_t>(g.canvas.width) *
                                      static_cast<std::size_t>(g.canvas.height));
    for (auto _ : state) {
        // 18000 is the bytes in a stored row, 6000 pixels of 3. It holds for both orientations
        // because the stored pixels are never turned.
        face::m4::prepare(pixels.data(), 18000, g,
                          face::m4::NormalizationTable(table.data(), table.size()), planes,
                          vectorized, orientation, {}, {8, 32});
        benchmark::DoNotOptimize(planes.data());
    }
}
BENCHMARK(facePrepare)
    ->ArgsProduct({{1, 6}, {1, 0}})
    ->ArgNames({"orientation", "vectorized"})
    ->Unit(benchmark::kMillisecond);

rawaf::DefocusHead defocusHead(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> logit(-6.0f, 6.0f);
    rawaf::DefocusHead head(rawaf::kDefocusValues);
    for (auto& v : head) {
        v = floatToHalf(logit(random));
    }
    return head;
}

// The local clarity map of a 6000 x 4000 photo: 16 heads merged, then the
// map finished.
void clarityMerge(benchmark::State& state) {
    const bool vectorized = state.range(0) != 0;
    const rawaf::TilePlan tiles = rawaf::clarityPlan({3000, 2000}, 6000, 4000);
    std::vector<rawaf::DefocusHead> heads;
    // Seeding by tile index gives every tile a different head, and making them here keeps the
    // random numbers out of the timing.
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        heads.push_back(defocusHead(static_cast<std::uint32_t>(i)));
    }
    // This throwaway merge takes the one-off table cost before timing starts, so it doesn't fall
    // on the first iteration.
    rawaf::ClarityMerge(tiles, 0, 0).add(heads[0], tiles[0], true); // builds the tables
    for (auto _ : state) {
        // A merge collects tiles until finish, so each iteration needs a new one to do the full
        // work.
        rawaf::ClarityMerge merge(tiles, 0, 0);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            merge.add(heads[i], tiles[i], vectorized);
        }
        const rawaf::ClarityMap map = merge.finish(6000, 4000, vectorized);
        benchmark::DoNotOptimize(map.clarity.data());
    }
}
BENCHMARK(clarityMerge)->Arg(1)->Arg(0)->ArgName("vectorized")->Unit(benchmark::kMillisecond);

// The two inputs that the display and the composition take together: clarity from a single
// overview head, and the finished map of the merged local tiles.
struct PhotoClarity {
    std::vector<float> overview;
    rawaf::ClarityMap local;
};

const PhotoClarity& photoClarity() {
    // Built on the first call and then shared by clarityDisplay and clarityCompose. Both fetch it
    // before their loops, so building it is not timed.
    static const PhotoClarity clarity = [] {
        PhotoClarity c;
        c.overview = rawaf::overviewClarity(defocusHead(99));
        const rawaf::TilePlan tiles = rawaf::clarityPlan({2500, 1800}, 6000, 4000);
        rawaf::ClarityMerge merge(tiles, 0, 0);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            // Seeds from 100 up keep the tiles' heads different from the overview's, which uses
            // 99.
            merge.add(defocusHead(static_cast<std::uint32_t>(100 + i)), tiles[i], true);
        }
        c.local = merge.finish(6000, 4000, true);
        return c;
    }();
    return clarity;
}

// The 2048 x 1365 display mask of a 6000 x 4000 photo.
void clarityDisplay(benchmark::State& state) {
    const PhotoClarity& c = photoClarity();
    for (auto _ : state) {
        const rawaf::ClarityDisplay display =
            rawaf::makeClarityDisplay(c.overview, c.local, 6000, 4000, true);
        benchmark::DoNotOptimize(display.pixels.data());
    }
}
BENCHMARK(clarityDisplay)->Unit(benchmark::kMillisecond);

// The full-photo map (3000 x 2000 cells) composed from the same parts.
void clarityCompose(benchmark::State& state) {
    const PhotoClarity& c = photoClarity();
    for (auto _ : state) {
        // Takes the same parts and photo size as clarityDisplay, so the two times can be compared
        // directly.
        const rawaf::ClarityMap map = rawaf::composeClarity(c.overview, c.local, 6000, 4000, true);
        benchmark::DoNotOptimize(map.clarity.data());
    }
}
BENCHMARK(clarityCompose)->Unit(benchmark::kMillisecond);

} // namespace
