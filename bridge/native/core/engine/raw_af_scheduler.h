#pragma once

#include "native/analysis/focus/native/split_focus_face.h"
#include "native/core/engine/clarity_stage.h"
#include "native/core/engine/raw_af_record.h"
#include "native/core/image/owned_image.h"
#include "native/core/io/optical_native/jpeg_adapter.h"
#include "native/core/io/optical_native/raw_af_photo.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The RAW AF batch: the whole per-photo analysis pipeline over an ordered
// list of photos. For each photo: decode, resize to a 512 x 512 overview,
// predict the coarse AF head, search the fine AF tiles around its best peaks
// and select the focus point, capture the overview defocus map, build the
// clarity map (clarity_stage.h), optionally run an auxiliary face model, and
// hand back one Record per photo with the seconds spent per stage.
//
// Two paths behind runBatch: with ScheduleOptions::workers 1..8 the calling
// thread makes every model call, photo by photo in path order, while a
// CpuQueue of that many workers decodes and prepares the next photos and
// packs, merges and analyses beside the model calls; with workers 0
// everything runs on the calling thread, in a plain order. Both paths give
// the same records (timings aside).
namespace zorvik::rawaf {

// What a loader hands the batch for one path.
struct LoadedPhoto {
    // The decoded upright RGB8 photo at full resolution.
    OwnedImage image;
    // The decoder's step durations and facts.
    optical::JpegTimings jpeg;
    // The camera-recorded focus point, 0..1 of width and height; read only
    // when hasFocus.
    double focusX = 0;
    double focusY = 0;
    bool hasFocus = false;
};

// What runBatch returns.
struct BatchResult {
    // One record per completed photo, in path order.
    std::vector<Record> records;
    // Wall time of the run: from the moment the per-run decoders and inputs
    // exist to the moment the queue has stopped.
    double seconds = 0;
    // The stop token ended the batch (or the clarity stage saw it); records
    // holds the photos completed before.
    bool cancelled = false;
};

// The input an auxiliary model prepared for one photo.
class AuxiliaryInput {
public:
    virtual ~AuxiliaryInput() = default;
};

// An optional auxiliary face model whose 256 x 256 FP16 head analyzeFace
// turns into Record::face. prepare runs on a queue worker (or the calling
// thread on the serial path) and may run while predict runs for an earlier
// photo; predict runs on the calling thread.
class Auxiliary {
public:
    virtual ~Auxiliary() = default;
    virtual std::unique_ptr<AuxiliaryInput> prepare(const OwnedImage& image, bool vectorized) = 0;
    // 65,536 FP16 values.
    virtual std::vector<std::uint16_t> predict(AuxiliaryInput& input) = 0;
};

// (path, worker index) -> the decoded photo. May run on several workers at
// once; the worker index lets a loader keep per-worker state (0 on the
// serial path). An empty loader is replaced by the default loader, which
// decodes the path with one rawaf::PhotoDecoder per worker and reports no
// focus point.
using Loader = std::function<LoadedPhoto(const std::string& path, std::size_t worker)>;

// Once per photo whose focus point was searched, on the calling thread,
// before its record is appended: photo index, the finished record, the
// loaded photo, the 512 x 512 overview, the AF heads (the coarse head, then
// every fine tile's head in Record::tiles order) and the merge of the chosen
// candidate.
using FocusCallback = std::function<void(std::size_t index, const Record& record,
                                         const LoadedPhoto& photo, const OwnedImage& resized,
                                         const std::vector<AfHead>& heads, const Merge& merge)>;

// Once per photo whose record holds a clarity map, on the calling thread:
// photo index, the finished record, the defocus heads of the clarity tiles.
using ClarityCallback = std::function<void(std::size_t index, const Record& record,
                                           const std::vector<DefocusHead>& heads)>;

// Once per photo with the full-resolution image and the vectorized flag: on
// a queue worker beside the AF work (the calling thread on the serial path).
using PhotoPreparation = std::function<void(const OwnedImage& image, bool vectorized)>;

// Parallel path only: once per photo on the calling thread, after the photo
// preparation callback has finished and before the coarse model step.
using EarlyPrediction = std::function<void()>;

// Runs the batch. Callbacks may be empty; the clarity engine and the
// auxiliary may be null (no overview and no clarity without a clarity
// engine); the clarity engine may be `engine` itself.
//
// Validation, before anything is created, throws std::invalid_argument:
//   "RAW AF workers0..8,in-flight1..8"  workers > 8, inFlight 0 or > 8
//   "Clarity host batch must be1/8/16"
//   "Host clarity requires in-flight1"  inFlight != 1 with a host batch of 8/16
//   "Photo preparation requires in-flight1"
//   "Early photo prediction requires preparation,workers2..8,in-flight1,no auxiliary"
//
// A stop request is not an error: the batch ends with `cancelled` and the
// records completed before. Any other failure (loader, decoder, image
// validation, engine, search, clarity stage, auxiliary, any callback) stops
// the queue, drops every partial result and leaves runBatch unchanged; one
// failing photo fails the batch.
//
// Every model call (`engine`, the clarity engine, the auxiliary's predict) is
// made from the calling thread; the engine's createInput and packing are
// also called from workers, concurrently with its predictions. No thread
// outlives the call.
BatchResult runBatch(const std::vector<std::string>& paths, Engine& engine,
                     const ScheduleOptions& options, Loader loader, FocusCallback focusCallback,
                     Engine* clarityEngine, ClarityCallback clarityCallback, Auxiliary* auxiliary,
                     PhotoPreparation photoPreparation, EarlyPrediction earlyPrediction);

// Steps both paths share.

// Without a camera point (hasFocus false): false. Otherwise sets
// record.coarsePoint and the x, y of record.selection to (focusX x width -
// 0.5, focusY x height - 0.5), each clamped to the photo, and returns true.
// Throws std::runtime_error "Invalid normalized camera focus" for a
// coordinate outside 0..1 or not finite. Reads record.width and height.
bool applyRecordedFocus(const LoadedPhoto& photo, Record& record);

// With a clarity engine and clarityMode 2, inside "RawAF.ClarityOverview":
// the overview defocus head of `resized` into record.overviewDefocus,
// hasOverview, overviewClarity and the timing "clarity_overview". When the
// clarity engine is `engine`, the coarse input is asked directly (an engine
// that kept the head of its last AF prediction answers from it); otherwise
// `resized` is packed into a new input of the clarity engine. Otherwise does
// nothing.
void captureOverview(const OwnedImage& resized, Input& coarse, Engine& engine,
                     Engine* clarityEngine, const ScheduleOptions& options, Record& record);

// The clarity stage's inputs of one run: 2 for hostClarityBatch 1, else
// hostClarityBatch, doubled when workers > 0 and pipeline is set.
ClarityInputs clarityInputs(Engine& clarityEngine, const ScheduleOptions& options);

namespace detail {

// The option checks of runBatch, in its order.
void validateOptions(const ScheduleOptions& options, bool photoPreparation, bool earlyPrediction,
                     bool auxiliary);

// The serial path (workers 0). REQUIRES: validateOptions passed.
BatchResult runSerial(const std::vector<std::string>& paths, Engine& engine,
                      const ScheduleOptions& options, Loader loader, FocusCallback focusCallback,
                      Engine* clarityEngine, ClarityCallback clarityCallback, Auxiliary* auxiliary,
                      PhotoPreparation photoPreparation);

// The parallel path (workers 1..8). REQUIRES: validateOptions passed.
BatchResult runParallel(const std::vector<std::string>& paths, Engine& engine,
                        const ScheduleOptions& options, Loader loader, FocusCallback focusCallback,
                        Engine* clarityEngine, ClarityCallback clarityCallback,
                        Auxiliary* auxiliary, PhotoPreparation photoPreparation,
                        EarlyPrediction earlyPrediction);

// A default loader over `decoders` (one per worker index).
Loader defaultLoader(std::vector<std::unique_ptr<PhotoDecoder>>& decoders);

// Copies every duration of `jpeg` into record.timings as "jpeg_" + step.
void copyJpegTimings(const optical::JpegTimings& jpeg, Record& record);

} // namespace detail

} // namespace zorvik::rawaf
