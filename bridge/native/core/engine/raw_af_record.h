#pragma once

#include "native/analysis/focus/native/raw_af_pipeline.h"
#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"
#include "native/analysis/focus/native/split_focus_face.h"
#include "native/core/io/optical_native/jpeg_adapter.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The values the RAW AF batch shares between its paths and stages: the
// options of one run and the result record of one photo.
namespace zorvik::rawaf {

// The options of one batch run, passed by constant reference.
struct ScheduleOptions {
    // CPU queue workers 0..8; 0 selects the serial path.
    std::uint32_t workers = 2;
    // Photos admitted at once on the parallel path, 1..8.
    std::uint32_t inFlight = 1;
    // Handed unchanged to every Search.
    SearchStrategy searchStrategy = SearchStrategy::twoPeaks;
    // 2: clarity tiles around the focus point plus the overview, composed;
    // 1: tiles over the whole photo, no overview; other values: tiles around
    // the focus point, no overview.
    std::uint32_t clarityMode = 0;
    // The vector-kernel flag of every numeric step.
    bool vectorized = true;
    // Overlap CPU work with model work on the CPU queue.
    bool pipeline = true;
    // With clarityMode 2: compose at once; otherwise keep the parts and set
    // Record::lazyClarity.
    bool composeNow = true;
    optical::JpegOptimization jpegOptimization = optical::JpegOptimization::VectorOrientation;
    // Polled between stages; a requested stop ends the batch as cancelled.
    std::stop_token stop;
    // Clarity inputs per model call: 1 (per tile), 8 or 16 (host batches).
    std::uint32_t hostClarityBatch = 1;
};

// The two fact fields of the photo's optical::JpegTimings.
struct JpegFacts {
    std::uint16_t orientation = 1;
    std::uint64_t iccProfileBytes = 0;
};

// One photo's result. Large (two 256 x 256 FP16 maps), so it is moved, never
// copied.
struct Record {
    Record() = default;
    Record(Record&&) noexcept = default;
    Record& operator=(Record&&) noexcept = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    std::string path;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Fine AF tiles the search planned (0 with a camera-recorded point).
    std::uint32_t tileCount = 0;
    // The best coarse peak's centre, or the recorded focus point.
    PixelPoint coarsePoint;
    // The chosen focus point (x, y in source pixels) with its score.
    Selection selection;
    std::vector<Candidate> candidates;
    std::size_t selected = 0;
    // The search's distinct fine tiles, in processing order.
    TilePlan tiles;
    // The clarity stage's tiles.
    TilePlan clarityTiles;
    // The photo's clarity map, whatever kind the clarity stage made.
    std::optional<ClarityMap> clarity;
    // The local map kept for composition (clarity mode 2).
    std::optional<ClarityMap> composedClarity;
    // The defocus head of the 512 x 512 overview.
    DefocusHead overviewDefocus = DefocusHead(kDefocusValues, 0);
    bool hasOverview = false;
    std::vector<float> overviewClarity;
    // The composed map is built on demand from overviewClarity and
    // composedClarity.
    bool lazyClarity = false;
    std::optional<FaceMap> face;
    // Seconds per stage name.
    std::map<std::string, double> timings;
    JpegFacts jpegFacts;
};

} // namespace zorvik::rawaf
