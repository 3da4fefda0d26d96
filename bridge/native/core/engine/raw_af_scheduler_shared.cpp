// The steps both paths of the RAW AF batch share, its option checks and its
// entry point.
#include "native/core/engine/raw_af_scheduler.h"

#include "native/optical/stage_marker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace zorvik::rawaf {

namespace {

using Clock = std::chrono::steady_clock;

// Both ends of the range count as valid; NaN and the infinities fail.
bool normalized(double value) {
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

} // namespace

// Both coordinates are checked before the first write, so a throw leaves the record as it was. The
// caller must have set record.width and height already.
bool applyRecordedFocus(const LoadedPhoto& photo, Record& record) {
    if (!photo.hasFocus) {
        return false;
    }
    if (!normalized(photo.focusX) || !normalized(photo.focusY)) {
        throw std::runtime_error("Invalid normalized camera focus");
    }
    // The outer max keeps the upper bound at 0 for an empty dimension; a bound of -1 would be
    // below the lower one, which std::clamp does not allow.
    const double maxX = std::max(0.0, static_cast<double>(record.width) - 1.0);
    const double maxY = std::max(0.0, static_cast<double>(record.height) - 1.0);
    // The half pixel converts an edge-based position to pixel-centre coordinates. For a width of
    // 4000, 0.5 gives 1999.5, 0 gives -0.5 and is clamped to 0, and 1 gives 3999.5 and is clamped
    // to 3999.
    const double x = std::clamp(photo.focusX * record.width - 0.5, 0.0, maxX);
    const double y = std::clamp(photo.focusY * record.height - 0.5, 0.0, maxY);
    record.coarsePoint = PixelPoint{x, y};
    // Only x and y are written; the other fields of the selection keep the values they had.
    record.selection.x = x;
    record.selection.y = y;
    return true;
}

void captureOverview(const OwnedImage& resized, Input& coarse, Engine& engine,
                     Engine* clarityEngine, const ScheduleOptions& options, Record& record) {
    if (clarityEngine == nullptr || options.clarityMode != 2) {
        return;
    }
    optical::StageMarker marker("RawAF.ClarityOverview");
    const auto start = Clock::now();
    // The same engine can reuse the coarse input without a second pack, provided that the caller
    // has not yet overwritten it with a fine tile.
    if (clarityEngine == &engine) {
        record.overviewDefocus = clarityEngine->predictDefocus(coarse);
    } else {
        // A different engine gets an input of its own, packed by its own packing rule; the input
        // lives only for this call.
        const auto input = clarityEngine->createInput();
        pack(resized, focus::Origin{0, 0}, *input, clarityEngine->packing(), options.vectorized);
        record.overviewDefocus = clarityEngine->predictDefocus(*input);
    }
    record.hasOverview = true;
    record.overviewClarity = overviewClarity(record.overviewDefocus);
    record.timings["clarity_overview"] =
        std::chrono::duration<double>(Clock::now() - start).count();
}

ClarityInputs clarityInputs(Engine& clarityEngine, const ScheduleOptions& options) {
    std::size_t count = 2;
    // Batch 8 gives 16 inputs with 4 workers and the pipeline set, but 8 with workers 0; batch 1
    // stays at 2 whatever the other options are.
    if (options.hostClarityBatch != 1) {
        count = options.hostClarityBatch;
        if (options.workers > 0 && options.pipeline) {
            count *= 2;
        }
    }
    ClarityInputs inputs;
    inputs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        inputs.push_back(clarityEngine.createInput());
    }
    return inputs;
}

namespace detail {

// The checks run in a fixed order and the first that fails throws, so options with several faults
// report only the earliest one.
void validateOptions(const ScheduleOptions& options, bool photoPreparation, bool earlyPrediction,
                     bool auxiliary) {
    if (options.workers > 8 || options.inFlight == 0 || options.inFlight > 8) {
        throw std::invalid_argument("RAW AF workers0..8,in-flight1..8");
    }
    const std::uint32_t batch = options.hostClarityBatch;
    if (batch != 1 && batch != 8 && batch != 16) {
        throw std::invalid_argument("Clarity host batch must be1/8/16");
    }
    if (options.inFlight != 1 && (batch == 8 || batch == 16)) {
        throw std::invalid_argument("Host clarity requires in-flight1");
    }
    if (options.inFlight != 1 && photoPreparation) {
        throw std::invalid_argument("Photo preparation requires in-flight1");
    }
    // Tested last. Workers 0 and 1 are both refused here, which lets runBatch leave the early
    // prediction out of its serial call.
    if (earlyPrediction &&
        (!photoPreparation || options.workers < 2 || auxiliary || options.inFlight != 1)) {
        throw std::invalid_argument(
            "Early photo prediction requires preparation,workers2..8,in-flight1,no auxiliary");
    }
}

// The returned loader holds a reference to `decoders`, so the vector must outlive it. A worker
// index without a decoder makes at() throw std::out_of_range. hasFocus stays false, so photos
// loaded this way go through the coarse prediction and the search.
Loader defaultLoader(std::vector<std::unique_ptr<PhotoDecoder>>& decoders) {
    return [&decoders](const std::string& path, std::size_t worker) {
        LoadedPhoto photo;
        photo.image = decoders.at(worker)->load(path, &photo.jpeg);
        return photo;
    };
}

void copyJpegTimings(const optical::JpegTimings& jpeg, Record& record) {
    // The prefix keeps decoder steps apart from the batch's own stages: a step called "decode"
    // becomes "jpeg_decode" and leaves "decode" untouched.
    for (const auto& [step, seconds] : jpeg.durations) {
        record.timings["jpeg_" + step] = seconds;
    }
}

} // namespace detail

BatchResult runBatch(const std::vector<std::string>& paths, Engine& engine,
                     const ScheduleOptions& options, Loader loader, FocusCallback focusCallback,
                     Engine* clarityEngine, ClarityCallback clarityCallback, Auxiliary* auxiliary,
                     PhotoPreparation photoPreparation, EarlyPrediction earlyPrediction) {
    // Runs before the callbacks are moved from, since it needs to know which of them are set.
    detail::validateOptions(options, static_cast<bool>(photoPreparation),
                            static_cast<bool>(earlyPrediction), auxiliary != nullptr);
    if (options.workers == 0) {
        return detail::runSerial(
            paths, engine, options, std::move(loader), std::move(focusCallback), clarityEngine,
            std::move(clarityCallback), auxiliary, std::move(photoPreparation));
    }
    return detail::runParallel(paths, engine, options, std::move(loader), std::move(focusCallback),
                               clarityEngine, std::move(clarityCallback), auxiliary,
                               std::move(photoPreparation), std::move(earlyPrediction));
}

} // namespace zorvik::rawaf
