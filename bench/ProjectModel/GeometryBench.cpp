// Browser geometry at library scale: building grid and filmstrip layouts of
// 10,000 and 100,000 photo groups, and the per-call cost of the queries the
// views run on every scroll change (visible range, anchor, restored offset).
// Query benchmarks time one call per iteration, cycling through offsets
// spread over the whole content so that caches do not flatter them.

#include "ZorvikCore/ProjectModel/BrowserFilmstripLayout.h"
#include "ZorvikCore/ProjectModel/BrowserGridLayout.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zorvik {
namespace {

// Length of every probe vector. The query loops index with i++ % kProbes, so makeOffsets, and the
// anchors derived from it, must supply exactly this many entries or the index runs past the end.
constexpr std::size_t kProbes = 4096;
constexpr std::size_t kSectionSize = 24;

// The ids come from random() with no seed passed, so two calls never describe the same groups.
// Layouts that exchange anchors must therefore share the result of one call.
std::vector<GroupID> makeGroups(std::int64_t count) {
    std::vector<GroupID> groups;
    groups.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        groups.push_back(GroupID::random());
    }
    return groups;
}

// The fixed seed gives the same ratios, from 0.5 up to but excluding 2.0, on every call, which
// keeps strip widths comparable between runs and benchmarks.
std::vector<double> makeRatios(std::int64_t count) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> ratio(0.5, 2.0);
    std::vector<double> ratios(static_cast<std::size_t>(count));
    for (double& r : ratios) {
        r = ratio(random);
    }
    return ratios;
}

// Clusters of 24 with headers, every tenth collapsed: the grouped grid.
struct GridInput {
    std::vector<BrowserGridSection> sections;
    std::set<std::string> collapsed;
};

GridInput makeGridInput(std::int64_t count) {
    GridInput input;
    const auto groups = makeGroups(count);
    for (std::size_t first = 0; first < groups.size(); first += kSectionSize) {
        // Clips the last section when the count is no multiple of 24: for 10,000 groups the final
        // pass has first = 9984 and last = 10,000, so section 416 holds 16 groups.
        const std::size_t last = std::min(first + kSectionSize, groups.size());
        BrowserGridSection section;
        section.key = "cluster-" + std::to_string(first / kSectionSize);
        section.groups.assign(groups.begin() + static_cast<std::ptrdiff_t>(first),
                              groups.begin() + static_cast<std::ptrdiff_t>(last));
        // One ratio per group, so the two vectors stay parallel even in the short last section.
        section.ratios.assign(section.groups.size(), 1.5);
        section.showsHeader = true;
        // Picks section indices 9, 19, 29 and so on; 10,000 groups make 417 sections, of which 41
        // are collapsed.
        if ((first / kSectionSize) % 10 == 9) {
            // The key must be copied into the set before the section is moved away below, since a
            // moved-from string no longer has a dependable value.
            input.collapsed.insert(section.key);
        }
        input.sections.push_back(std::move(section));
    }
    return input;
}

// Offsets fall in [0, extent), so extent must not be negative. They are left unsorted, so
// consecutive queries jump about the content instead of scrolling through it.
std::vector<double> makeOffsets(double extent) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> offset(0, extent);
    std::vector<double> offsets(kProbes);
    for (double& o : offsets) {
        o = offset(random);
    }
    return offsets;
}

void BM_GridBuild(benchmark::State& state) {
    const GridInput input = makeGridInput(state.range(0));
    for (auto _ : state) {
        // Construction and destruction of the layout are both timed; the input is made once
        // outside the loop. Reading the height gives the optimizer a result it has to keep.
        BrowserGridLayout layout(input.sections, 1440, 200, input.collapsed);
        benchmark::DoNotOptimize(layout.contentHeight());
    }
    // Reports groups per second, counting those in collapsed sections too.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GridBuild)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_GridVisibleRange(benchmark::State& state) {
    const GridInput input = makeGridInput(state.range(0));
    const BrowserGridLayout layout(input.sections, 1440, 200, input.collapsed);
    const auto offsets = makeOffsets(layout.contentHeight());
    std::size_t i = 0;
    for (auto _ : state) {
        // Offsets reach almost to the content's end, so some probes ask for a 900-high range that
        // extends past it.
        benchmark::DoNotOptimize(layout.visibleRange(offsets[i++ % kProbes], 900));
    }
}
BENCHMARK(BM_GridVisibleRange)->Arg(10'000)->Arg(100'000);

void BM_GridAnchor(benchmark::State& state) {
    const GridInput input = makeGridInput(state.range(0));
    const BrowserGridLayout layout(input.sections, 1440, 200, input.collapsed);
    const auto offsets = makeOffsets(layout.contentHeight());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layout.anchor(offsets[i++ % kProbes]));
    }
}
BENCHMARK(BM_GridAnchor)->Arg(10'000)->Arg(100'000);

// Anchors taken at another width restored in this layout: the group look-up
// path, as after a window resize.
void BM_GridRestoredOffset(benchmark::State& state) {
    const GridInput input = makeGridInput(state.range(0));
    const BrowserGridLayout before(input.sections, 1000, 160, input.collapsed);
    const BrowserGridLayout layout(input.sections, 1440, 200, input.collapsed);
    std::vector<GridAnchor> anchors;
    // Offsets span the height of the old layout, not the new one, because that is where the
    // anchors are taken. Both layouts share one input, so the group ids in the anchors exist in
    // each.
    for (const double offset : makeOffsets(before.contentHeight())) {
        anchors.push_back(before.anchor(offset));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layout.restoredOffset(anchors[i++ % kProbes]));
    }
}
BENCHMARK(BM_GridRestoredOffset)->Arg(10'000)->Arg(100'000);

void BM_FilmstripBuild(benchmark::State& state) {
    const auto groups = makeGroups(state.range(0));
    const auto ratios = makeRatios(state.range(0));
    for (auto _ : state) {
        // Groups and ratios are parallel vectors built from the same count.
        BrowserFilmstripLayout layout(groups, ratios, 128.0);
        benchmark::DoNotOptimize(layout.contentWidth());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilmstripBuild)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FilmstripVisibleRange(benchmark::State& state) {
    const BrowserFilmstripLayout layout(makeGroups(state.range(0)), makeRatios(state.range(0)),
                                        128.0);
    // The strip scrolls sideways, so probes are spread over its width.
    const auto offsets = makeOffsets(layout.contentWidth());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layout.visibleRange(offsets[i++ % kProbes], 1400));
    }
}
BENCHMARK(BM_FilmstripVisibleRange)->Arg(10'000)->Arg(100'000);

void BM_FilmstripAnchor(benchmark::State& state) {
    const BrowserFilmstripLayout layout(makeGroups(state.range(0)), makeRatios(state.range(0)),
                                        128.0);
    const auto offsets = makeOffsets(layout.contentWidth());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layout.anchor(offsets[i++ % kProbes]));
    }
}
BENCHMARK(BM_FilmstripAnchor)->Arg(10'000)->Arg(100'000);

// Anchors of a fixed-mode strip restored in a sized strip of the same groups.
void BM_FilmstripRestoredOffset(benchmark::State& state) {
    // Kept in a local because both strips need identical ids; a second makeGroups call would leave
    // the anchors naming groups the other strip lacks.
    const auto groups = makeGroups(state.range(0));
    const auto ratios = makeRatios(state.range(0));
    // Passing no value instead of 128.0 selects the fixed mode, so the same group sits at
    // different offsets in the two strips.
    const BrowserFilmstripLayout before(groups, ratios, std::nullopt);
    const BrowserFilmstripLayout layout(groups, ratios, 128.0);
    std::vector<GridAnchor> anchors;
    // Taking the anchors before the loop keeps their cost out of the timing, which covers only the
    // restoring call.
    for (const double offset : makeOffsets(before.contentWidth())) {
        anchors.push_back(before.anchor(offset));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layout.restoredOffset(anchors[i++ % kProbes]));
    }
}
BENCHMARK(BM_FilmstripRestoredOffset)->Arg(10'000)->Arg(100'000);

} // namespace
} // namespace zorvik
