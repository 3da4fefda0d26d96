#pragma once

#include "native/core/engine/cpu_queue.h"
#include "native/core/engine/raw_af_record.h"
#include "native/core/image/owned_image.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"

#include <memory>
#include <vector>

// The clarity stage of the RAW AF batch: one decoded photo into its clarity
// map. It plans the 512 x 512 clarity tiles (around the chosen focus point,
// or over the whole photo in clarity mode 1), packs each into a model input,
// predicts its defocus head, merges the heads into one map and, in clarity
// mode 2, composes it with the photo's overview clarity (at once, or left to
// be composed on demand).
//
// Two strategies, by ScheduleOptions::hostClarityBatch: below 2, one window
// per predictDefocus call; 8 or 16, that many windows per
// predictDefocusBatch call. With ScheduleOptions::pipeline and a queue,
// packing the next window (or bank of windows) and merging the last head (or
// batch) run on the queue's critical lane while the model works; otherwise
// everything runs on the calling thread, in the same order, with the same
// map.
//
// Timings added to record.timings (seconds): "clarity_pack", "clarity_model",
// "clarity_cpu"; "clarity_compose" is set to the last compose step's time.
namespace zorvik::rawaf {

using ClarityInputs = std::vector<std::shared_ptr<Input>>;

// Builds record.clarity (and in clarity mode 2 record.composedClarity and
// record.lazyClarity) for `image`; record.clarityTiles receives the plan.
// Reads record.selection (the focus point) and, in clarity mode 2,
// record.overviewClarity.
//
// image: the analysis image; tasks keep it alive through shared ownership.
// engine: the clarity engine; every call on it is made from this thread.
// queue: the batch's CPU queue, or null (everything inline).
// headsOut: when given, receives a copy of every defocus head in tile order.
// inputs: at least 2 for the per-tile path; at least hostClarityBatch, or
//   twice that when pipelining, for the host batch path. Throws
//   std::invalid_argument "Too few clarity inputs" otherwise.
//
// Returns false when options.stop was requested (record.clarity then keeps
// its value), after every outstanding task has finished, except that a
// failure of the per-tile path does not wait: its tasks keep what they use
// alive. Throws "Incomplete host clarity outputs" for a batch result that
// is not cancelled but lacks heads, "RAW AF queue stopped" when the queue
// refuses a task, and the failures of planning, packing, the engine,
// merging and composing unchanged.
//
// REQUIRES: the calling thread is not a worker of `queue`.
bool runClarity(std::shared_ptr<const OwnedImage> image, Engine& engine, CpuQueue* queue,
                const ScheduleOptions& options, Record& record, std::vector<DefocusHead>* headsOut,
                const ClarityInputs& inputs);

} // namespace zorvik::rawaf
