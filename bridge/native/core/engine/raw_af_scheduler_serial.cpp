// The serial path of the RAW AF batch (workers 0): the stages of the
// parallel path, one after another on the calling thread, with one engine
// input for the coarse step and every fine tile, no queue and no photo
// window.
#include "native/core/engine/raw_af_scheduler.h"

#include "native/optical/stage_marker.h"

#include <chrono>
#include <optional>

namespace zorvik::rawaf::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds elapsed since `start`, read from the steady clock so that a change of the system time
// cannot distort a stage's duration.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

BatchResult runSerial(const std::vector<std::string>& paths, Engine& engine,
                      const ScheduleOptions& options, Loader loader, FocusCallback focusCallback,
                      Engine* clarityEngine, ClarityCallback clarityCallback, Auxiliary* auxiliary,
                      PhotoPreparation photoPreparation) {
    // Declared at function scope because the default loader keeps a reference to this vector. One
    // decoder is enough: the loop below always passes worker index 0.
    std::vector<std::unique_ptr<PhotoDecoder>> decoders;
    decoders.push_back(std::make_unique<PhotoDecoder>(options.jpegOptimization));
    if (!loader) {
        loader = defaultLoader(decoders);
    }
    // Every pack of the run overwrites this one input, so each prediction has to be made before
    // the next pack.
    const std::unique_ptr<Input> input = engine.createInput();
    BatchResult result;
    // The run clock starts before the clarity inputs are created, so their creation counts towards
    // BatchResult::seconds.
    const auto runStart = Clock::now();
    ClarityInputs claritySlots;
    if (clarityEngine != nullptr) {
        claritySlots = clarityInputs(*clarityEngine, options);
    }
    const bool vectorized = options.vectorized;
    // Moves the result out, so it may run only once; each call is therefore the operand of a
    // return.
    auto finish = [&] {
        result.seconds = since(runStart);
        return std::move(result);
    };

    for (std::size_t k = 0; k < paths.size(); ++k) {
        // The stop token is read before each photo, before each fine tile and once more before the
        // callbacks. A record is appended only at the end of the loop body, so a photo interrupted
        // midway leaves nothing in the result.
        if (options.stop.stop_requested()) {
            result.cancelled = true;
            return finish();
        }
        Record record;
        record.path = paths[k];
        const auto photoStart = Clock::now();

        LoadedPhoto photo;
        {
            optical::StageMarker marker("RawAF.Decode");
            const auto t = Clock::now();
            photo = loader(paths[k], 0);
            record.timings["decode"] = since(t);
        }
        // Comes before the narrowing casts and the resize, so that later steps work only on an
        // image that passed validation.
        validateImage(photo.image);
        record.width = static_cast<std::int32_t>(photo.image.width);
        record.height = static_cast<std::int32_t>(photo.image.height);
        record.jpegFacts = JpegFacts{photo.jpeg.orientation, photo.jpeg.iccProfileBytes};

        OwnedImage resized;
        {
            optical::StageMarker marker("RawAF.Resize");
            const auto t = Clock::now();
            resized = resizeLanczos512(photo.image, vectorized);
            record.timings["resize"] = since(t);
        }
        {
            optical::StageMarker marker("RawAF.Pack");
            const auto t = Clock::now();
            // Packed even when the photo carries a camera point and the coarse prediction is
            // skipped, because captureOverview may still predict from this input.
            pack(resized, focus::Origin{0, 0}, *input, engine.packing(), vectorized);
            record.timings["pack"] = since(t);
        }
        if (photoPreparation) {
            optical::StageMarker marker("RawAF.PhotoPrepare");
            const auto t = Clock::now();
            photoPreparation(photo.image, vectorized);
            record.timings["photo_prepare"] = since(t);
        }

        // Stays default-constructed when the camera point replaces the coarse step; the code below
        // reads it only when `recorded` is false.
        AfHead coarseHead;
        const auto coarseStart = Clock::now();
        engine.beginPhoto();
        // With a camera point, the coarse prediction, the search and the fine tiles all drop out,
        // and the record gets no "coarse_model" timing.
        const bool recorded = applyRecordedFocus(photo, record);
        if (!recorded) {
            coarseHead = engine.predict(*input);
            record.timings["coarse_model"] = since(coarseStart);
        }
        // Has to run before the fine tiles are packed: when both engines are the same object, it
        // predicts from `*input`, which must still hold the overview.
        captureOverview(resized, *input, engine, clarityEngine, options, record);

        if (auxiliary != nullptr) {
            auto t = Clock::now();
            std::unique_ptr<AuxiliaryInput> auxiliaryInput =
                auxiliary->prepare(photo.image, vectorized);
            record.timings["face_prepare"] = since(t);
            t = Clock::now();
            std::vector<std::uint16_t> out = auxiliary->predict(*auxiliaryInput);
            record.timings["face_model"] = since(t);
            t = Clock::now();
            record.face = analyzeFace(out, record.width, record.height, vectorized);
            record.timings["face_cpu"] = since(t);
        }

        std::vector<AfHead> heads;
        // The coarse head goes in first, so heads[0] is the coarse head and heads[i + 1] belongs
        // to record.tiles[i].
        if (focusCallback && !recorded) {
            heads.push_back(coarseHead);
        }
        // Empty for a photo with a camera point; the later steps test it to tell the two cases
        // apart.
        std::optional<Search> search;
        {
            const auto t = Clock::now();
            if (!recorded) {
                search.emplace(softmax(coarseHead, vectorized), record.width, record.height,
                               options.searchStrategy);
                // Taken from the first candidate before any fine tile is merged, so it stays the
                // coarse estimate even if finish() selects another candidate.
                record.coarsePoint = search->candidates.front().center;
                record.tiles = search->tiles;
                record.tileCount = static_cast<std::uint32_t>(record.tiles.size());
            }
            // A plain assignment that opens the entry; the merges and the final selection add to
            // it, so it must come first.
            record.timings["af_cpu"] = since(t);
        }
        // Without a search, record.tiles is empty and the body never runs, which is why `search`
        // can be dereferenced inside without a test.
        for (std::size_t i = 0; i < record.tiles.size(); ++i) {
            if (options.stop.stop_requested()) {
                result.cancelled = true;
                return finish();
            }
            const TileOrigin origin = record.tiles[i];
            {
                optical::StageMarker marker("RawAF.Pack");
                const auto t = Clock::now();
                pack(photo.image, origin, *input, engine.packing(), vectorized);
                // Adds to the overview's pack time: with 3 fine tiles, "pack" is the sum of 4
                // packs.
                record.timings["pack"] += since(t);
            }
            auto t = Clock::now();
            const AfHead fine = engine.predict(*input);
            record.timings["fine_model"] += since(t);
            if (focusCallback) {
                heads.push_back(fine);
            }
            optical::StageMarker marker("RawAF.Merge");
            t = Clock::now();
            search->add(fine, origin, vectorized);
            record.timings["af_cpu"] += since(t);
        }
        {
            const auto t = Clock::now();
            if (search) {
                // The index returned here picks the candidate for the record and, further down,
                // the matching merge for the focus callback.
                record.selected = search->finish();
                record.candidates = search->candidates;
                record.selection = record.candidates[record.selected].selection;
            }
            record.timings["af_cpu"] += since(t);
        }

        std::vector<DefocusHead> defocusHeads;
        if (clarityEngine != nullptr) {
            // The image lives in `photo` until the photo ends; the stage only
            // borrows it.
            const std::shared_ptr<const OwnedImage> borrowed(std::shared_ptr<void>(), &photo.image);
            // A false return means that the stage saw the stop request, so the batch ends as
            // cancelled and this photo's record is dropped. The defocus heads are requested only
            // when a callback will receive them.
            if (!runClarity(borrowed, *clarityEngine, nullptr, options, record,
                            clarityCallback ? &defocusHeads : nullptr, claritySlots)) {
                result.cancelled = true;
                return finish();
            }
        }
        // Taken before the callbacks, so the time they spend is not part of the photo's latency.
        record.timings["latency"] = since(photoStart);
        // A stop seen here discards a fully analysed photo, and neither callback runs for it.
        if (options.stop.stop_requested()) {
            result.cancelled = true;
            return finish();
        }
        // Done ahead of the callbacks so that the record they see already holds the decoder's
        // timings.
        copyJpegTimings(photo.jpeg, record);
        if (clarityCallback && record.clarity) {
            clarityCallback(k, record, defocusHeads);
        }
        if (focusCallback && search) {
            focusCallback(k, record, photo, resized, heads, search->merges[record.selected]);
        }
        // The move comes last because both callbacks read `record` by reference.
        result.records.push_back(std::move(record));
    }
    return finish();
}

} // namespace zorvik::rawaf::detail
