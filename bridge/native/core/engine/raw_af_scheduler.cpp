// The parallel path of the RAW AF batch (workers 1..8).
//
// The calling thread makes every model call, photo by photo in path order.
// A CpuQueue decodes and prepares the admitted photos (at most inFlight at
// once) on its prepare lane and runs the CPU steps beside the model calls on
// its critical lane: the coarse preparation of the early path, fine tile
// packs, merges, face analysis and the clarity stage's tasks.
//
// Everything a task touches is owned by the task or shared with it (the
// photo's Prepared record, the search, the fine inputs, copies of heads), or
// belongs to the Run, whose queue is its last member: destroying the Run
// stops and joins the queue before anything else of it goes, and no task
// refers to a local of the calling thread. So a failure can leave run() at
// any point while tasks are still running.
#include "native/core/engine/raw_af_scheduler.h"

#include "native/core/engine/cpu_queue.h"
#include "native/optical/stage_marker.h"

#include <array>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <utility>

namespace zorvik::rawaf::detail {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// One admitted photo, shared between the calling thread and its tasks. The
// photo task writes it completely before its future is ready; afterwards
// tasks only read photo.image and the calling thread alone writes the rest.
struct Prepared {
    LoadedPhoto photo;
    // The reduced photo the coarse input is packed from. On the early path it stays empty until
    // earlyHandOff moves it in from the coarse task.
    OwnedImage resized;
    // The coarse model input, released by photo() as soon as the coarse prediction and the
    // overview have used it.
    std::unique_ptr<Input> input;
    // With split_, launchFace moves it in from a task of its own. It is released right after the
    // face model has read it.
    std::unique_ptr<AuxiliaryInput> auxiliaryInput;
    Record record;
    Clock::time_point admittedAt;
    Clock::time_point startedAt;
    // When the coarse input was packed and ready; the wait for the model is measured from here.
    Clock::time_point readyAt;
};

using PreparedPtr = std::shared_ptr<Prepared>;

// The coarse input made beside the early prediction.
struct CoarseReady {
    OwnedImage resized;
    std::unique_ptr<Input> input;
    double resizeSeconds = 0;
    double packSeconds = 0;
    Clock::time_point packedAt;
};

// What the separate auxiliary task returns when split_ is set. The time travels with the input
// because the task may not write the photo's record.
struct PreparedAuxiliary {
    std::unique_ptr<AuxiliaryInput> input;
    double seconds = 0;
};

// The face analysis and its duration, handed back through a future so that the calling thread
// enters both in the record.
struct AnalyzedFace {
    FaceMap map;
    double seconds = 0;
};

// The lane argument of CpuQueue::submit, named so that the calls below can be read.
constexpr bool critical = true;
constexpr bool prepareLane = false;

// One batch run. It is used once: run() moves the loader's decoders, inputs and queue into place,
// and hands the result away at the end.
class Run {
public:
    // Keeps references to paths and options and plain pointers to the engines and the auxiliary,
    // so the caller must keep all of them alive until the Run is gone. split_ needs a second
    // worker, a single admitted photo and pipelining; with workers 2 and inFlight 1 it is set
    // whenever there is an auxiliary.
    Run(const std::vector<std::string>& paths, Engine& engine, const ScheduleOptions& options,
        Loader loader, FocusCallback focusCallback, Engine* clarityEngine,
        ClarityCallback clarityCallback, Auxiliary* auxiliary, PhotoPreparation photoPreparation,
        EarlyPrediction earlyPrediction)
        : paths_(paths), engine_(engine), options_(options), loader_(std::move(loader)),
          focusCallback_(std::move(focusCallback)), clarityEngine_(clarityEngine),
          clarityCallback_(std::move(clarityCallback)), auxiliary_(auxiliary),
          photoPreparation_(std::move(photoPreparation)),
          earlyPrediction_(std::move(earlyPrediction)),
          split_(auxiliary != nullptr && options.workers > 1 && options.inFlight == 1 &&
                 options.pipeline) {}

    BatchResult run() {
        // One decoder per queue worker; photoTask passes the loader the number of the worker it
        // runs on.
        for (std::uint32_t i = 0; i < options_.workers; ++i) {
            decoders_.push_back(std::make_unique<PhotoDecoder>(options_.jpegOptimization));
        }
        // An empty loader is replaced here, which is why loader_ is not const like the other
        // callbacks.
        if (!loader_) {
            loader_ = defaultLoader(decoders_);
        }
        fine_[0] = engine_.createInput();
        fine_[1] = engine_.createInput();
        result_ = BatchResult{};
        // The clock starts after the decoders and fine inputs are made, so the batch time leaves
        // their creation out.
        start_ = Clock::now();
        if (clarityEngine_ != nullptr) {
            clarity_ = clarityInputs(*clarityEngine_, options_);
        }
        // Made after everything its tasks read, and before the first admission.
        queue_ = std::make_unique<CpuQueue>(options_.workers);

        // Fills the window, after which each finished photo admits one more. With inFlight 2 and
        // five paths, photos 0 and 1 are admitted here, photo 2 after photo 0 is done, and so on.
        // inFlight must be at least 1, since photo() takes the front of pending_.
        while (admitted_ < paths_.size() && admitted_ < options_.inFlight) {
            admit();
        }
        // A stop leaves the records of the photos finished so far in the result and marks it
        // cancelled.
        for (std::size_t k = 0; k < paths_.size(); ++k) {
            if (!photo(k)) {
                result_.cancelled = true;
                break;
            }
            if (admitted_ < paths_.size()) {
                admit();
            }
        }
        // Shut down before the time is taken, so the batch time covers the end of the queue. After
        // a stop, pending_ may still hold futures of admitted photos that nobody will collect.
        queue_->shutdown();
        result_.seconds = since(start_);
        pending_.clear();
        // A member is not moved implicitly by return, and a Record cannot be copied.
        return std::move(result_);
    }

private:
    bool stopRequested() const { return options_.stop.stop_requested(); }

    // Queues the next path. Futures are appended in path order and taken from the front, so
    // photo(k) gets path k whichever decode ends first.
    void admit() {
        const auto admittedAt = Clock::now();
        std::string path = paths_[admitted_++];
        pending_.push_back(
            queue_->submit([this, path = std::move(path), admittedAt](
                               std::size_t worker) { return photoTask(path, admittedAt, worker); },
                           prepareLane));
    }

    // On a worker.
    PreparedPtr photoTask(const std::string& path, Clock::time_point admittedAt,
                          std::size_t worker) {
        auto prepared = std::make_shared<Prepared>();
        Record& record = prepared->record;
        record.path = path;
        prepared->admittedAt = admittedAt;
        prepared->startedAt = Clock::now();
        {
            optical::StageMarker marker("RawAF.Decode");
            const auto t = Clock::now();
            prepared->photo = loader_(path, worker);
            record.timings["decode"] = since(t);
        }
        const OwnedImage& image = prepared->photo.image;
        // Checked before the size is narrowed to the record's signed fields and before the resize
        // and pack read the pixels.
        validateImage(image);
        record.width = static_cast<std::int32_t>(image.width);
        record.height = static_cast<std::int32_t>(image.height);
        record.jpegFacts =
            JpegFacts{prepared->photo.jpeg.orientation, prepared->photo.jpeg.iccProfileBytes};
        // With an early prediction this task stops after the decode; resizing and packing are then
        // done by submitCoarseReady, beside the photo preparation.
        if (!earlyPrediction_) {
            {
                optical::StageMarker marker("RawAF.Resize");
                const auto t = Clock::now();
                prepared->resized = resizeLanczos512(image, options_.vectorized);
                record.timings["resize"] = since(t);
            }
            if (auxiliary_ != nullptr && !split_) {
                const auto t = Clock::now();
                prepared->auxiliaryInput = auxiliary_->prepare(image, options_.vectorized);
                record.timings["face_prepare"] = since(t);
            }
            prepared->input = engine_.createInput();
            optical::StageMarker marker("RawAF.Pack");
            const auto t = Clock::now();
            // The reduced photo is packed from its top left corner as a single input; the fine
            // tiles later use the same function on the full image with their own origins.
            pack(prepared->resized, focus::Origin{0, 0}, *prepared->input, engine_.packing(),
                 options_.vectorized);
            record.timings["pack"] = since(t);
        }
        record.timings["queue_before_decode"] = between(admittedAt, prepared->startedAt);
        prepared->readyAt = Clock::now();
        return prepared;
    }

    // Queues the caller's photo preparation and returns its duration. `started`, which may be
    // null, is fulfilled once a worker has taken the task, before the work itself.
    std::future<double> submitPhotoPreparation(const PreparedPtr& prepared,
                                               std::shared_ptr<std::promise<void>> started) {
        return queue_->submit(
            [this, prepared, started = std::move(started)](std::size_t) {
                if (started) {
                    started->set_value();
                }
                optical::StageMarker marker("RawAF.PhotoPrepare");
                const auto t = Clock::now();
                photoPreparation_(prepared->photo.image, options_.vectorized);
                return since(t);
            },
            prepareLane);
    }

    // Returns the coarse input in a struct of its own instead of writing it to the Prepared,
    // because the calling thread is writing the timings of that record at the same time.
    std::future<CoarseReady> submitCoarseReady(const PreparedPtr& prepared) {
        return queue_->submit(
            [this, prepared](std::size_t) {
                optical::StageMarker marker("RawAF.CoarsePrepare");
                CoarseReady ready;
                ready.input = engine_.createInput();
                {
                    optical::StageMarker resize("RawAF.Resize");
                    const auto t = Clock::now();
                    ready.resized = resizeLanczos512(prepared->photo.image, options_.vectorized);
                    ready.resizeSeconds = since(t);
                }
                {
                    optical::StageMarker pack("RawAF.Pack");
                    const auto t = Clock::now();
                    // Qualified because the stage marker above is also called pack and hides the
                    // function in this scope.
                    rawaf::pack(ready.resized, focus::Origin{0, 0}, *ready.input, engine_.packing(),
                                options_.vectorized);
                    ready.packSeconds = since(t);
                }
                ready.packedAt = Clock::now();
                return ready;
            },
            critical);
    }

    // Packs one fine tile into the input of its parity. The closure shares ownership of that input
    // and of the photo, so both outlast an abandoned photo.
    std::future<double> submitTilePack(const PreparedPtr& prepared, TileOrigin origin,
                                       std::size_t tile) {
        return queue_->submit(
            [this, prepared, origin, input = fine_[tile % 2]](std::size_t) {
                optical::StageMarker marker("RawAF.Pack");
                const auto t = Clock::now();
                pack(prepared->photo.image, origin, *input, engine_.packing(), options_.vectorized);
                return since(t);
            },
            critical);
    }

    // The early path's hand-off: the photo preparation on a prepare worker,
    // the coarse input on the critical lane, the early prediction here.
    // False at a stop.
    bool earlyHandOff(const PreparedPtr& prepared) {
        Record& record = prepared->record;
        // The coarse task is queued after a worker has begun the preparation. Queued earlier, it
        // could take the only free worker first and hold up the early prediction, which waits for
        // the preparation.
        auto started = std::make_shared<std::promise<void>>();
        std::future<void> startedFuture = started->get_future();
        std::future<double> preparation = submitPhotoPreparation(prepared, std::move(started));
        startedFuture.get();
        std::future<CoarseReady> coarse = submitCoarseReady(prepared);
        {
            optical::StageMarker marker("RawAF.PhotoPrepare.Wait");
            const auto t = Clock::now();
            // photo_prepare is the time the work took on its worker; photo_prepare_wait is how
            // long this thread stood still for it.
            record.timings["photo_prepare"] = preparation.get();
            record.timings["photo_prepare_wait"] = since(t);
        }
        if (stopRequested()) {
            return false;
        }
        {
            optical::StageMarker marker("RawAF.PhotoPredict.Early");
            const auto t = Clock::now();
            // Takes no argument, so it relies on the preparation of this very photo having
            // finished just above. The early path therefore needs a photo preparation callback
            // too.
            earlyPrediction_();
            record.timings["photo_prediction"] = since(t);
        }
        if (stopRequested()) {
            return false;
        }
        {
            optical::StageMarker marker("RawAF.CoarseReady.Wait");
            const auto t = Clock::now();
            CoarseReady ready = coarse.get();
            record.timings["coarse_wait"] = since(t);
            record.timings["resize"] = ready.resizeSeconds;
            record.timings["pack"] = ready.packSeconds;
            prepared->resized = std::move(ready.resized);
            prepared->input = std::move(ready.input);
            // The moment the pack ended on the worker, not the moment of this hand-over, so the
            // wait for the model also counts the time spent in the early prediction after that.
            prepared->readyAt = ready.packedAt;
        }
        return !stopRequested();
    }

    // Predicts the auxiliary head here and queues its analysis.
    std::future<AnalyzedFace> launchFace(const PreparedPtr& prepared,
                                         std::future<PreparedAuxiliary>& auxiliaryTask) {
        Record& record = prepared->record;
        // The future is valid when split_ is set; otherwise the input must already be in the
        // Prepared.
        if (auxiliaryTask.valid()) {
            PreparedAuxiliary ready = auxiliaryTask.get();
            prepared->auxiliaryInput = std::move(ready.input);
            record.timings["face_prepare"] = ready.seconds;
        }
        const auto t = Clock::now();
        // The head goes into shared storage that the analysis task owns, and width and height are
        // copied, so the task never reads the record.
        auto out = std::make_shared<const std::vector<std::uint16_t>>(
            auxiliary_->predict(*prepared->auxiliaryInput));
        record.timings["face_model"] = since(t);
        prepared->auxiliaryInput.reset();
        return queue_->submit(
            [out, width = record.width, height = record.height,
             vectorized = options_.vectorized](std::size_t) {
                const auto start = Clock::now();
                AnalyzedFace face{analyzeFace(*out, width, height, vectorized), 0};
                face.seconds = since(start);
                return face;
            },
            critical);
    }

    // Main loop steps for photo k. False at a stop (the photo is abandoned).
    bool photo(std::size_t k) {
        if (stopRequested()) {
            return false;
        }
        // Taken out of the queue before the wait, so pending_ holds the later photos only.
        std::future<PreparedPtr> future = std::move(pending_.front());
        pending_.pop_front();
        const PreparedPtr prepared = future.get();
        if (stopRequested()) {
            return false;
        }
        Record& record = prepared->record;
        const OwnedImage& image = prepared->photo.image;
        const bool vectorized = options_.vectorized;

        // Without an early prediction nothing here depends on the preparation, so it runs beside
        // the AF work and is collected near the end of the photo.
        std::future<double> laterPreparation;
        if (earlyPrediction_) {
            if (!earlyHandOff(prepared)) {
                return false;
            }
        } else if (photoPreparation_) {
            laterPreparation = submitPhotoPreparation(prepared, nullptr);
        }
        std::future<PreparedAuxiliary> auxiliaryTask;
        if (split_) {
            auxiliaryTask = queue_->submit(
                [this, prepared](std::size_t) {
                    const auto t = Clock::now();
                    PreparedAuxiliary ready{
                        auxiliary_->prepare(prepared->photo.image, options_.vectorized), 0};
                    ready.seconds = since(t);
                    return ready;
                },
                prepareLane);
        }
        record.timings["ane_queue_wait"] = since(prepared->readyAt);

        AfHead coarseHead;
        const auto coarseStart = Clock::now();
        engine_.beginPhoto();
        // A recorded focus point replaces the coarse prediction and the search: search stays null,
        // no fine tiles are planned and the tile loop does not run.
        const bool recorded = applyRecordedFocus(prepared->photo, record);
        if (!recorded) {
            coarseHead = engine_.predict(*prepared->input);
            record.timings["coarse_model"] = since(coarseStart);
        }
        // Reads the coarse input, so it has to come before the reset below.
        captureOverview(prepared->resized, *prepared->input, engine_, clarityEngine_, options_,
                        record);
        prepared->input.reset();

        std::vector<AfHead> heads;
        // Kept for the focus callback alone: the coarse head first, then the head of tile i at
        // index i + 1.
        if (focusCallback_ && !recorded) {
            heads.push_back(coarseHead);
        }
        std::shared_ptr<Search> search;
        {
            const auto t = Clock::now();
            if (!recorded) {
                // Shared because the merge tasks hold it too and may outlive this call when the
                // photo is abandoned.
                search = std::make_shared<Search>(softmax(coarseHead, vectorized), record.width,
                                                  record.height, options_.searchStrategy);
                record.coarsePoint = search->candidates.front().center;
                record.tiles = search->tiles;
                record.tileCount = static_cast<std::uint32_t>(record.tiles.size());
            }
            // Sets the entry that the merges and the final selection add to.
            record.timings["af_cpu"] = since(t);
        }

        const bool pipeline = options_.pipeline;
        const std::size_t tileCount = record.tiles.size();
        std::future<double> tilePack;
        // The first pack is queued ahead of the loop, and each turn queues the next one. While the
        // model reads tile 0 from input 0, tile 1 is packed into input 1; tile 2 goes into input 0
        // in the turn of tile 1, when the prediction of tile 0 has returned. Two inputs are enough
        // for that reason.
        if (pipeline && tileCount > 0) {
            tilePack = submitTilePack(prepared, record.tiles[0], 0);
        }
        std::future<AnalyzedFace> face;
        // Without split_ the face model runs before the fine tiles, so its analysis on the queue
        // overlaps them.
        if (auxiliary_ != nullptr && !split_) {
            face = launchFace(prepared, auxiliaryTask);
        }
        std::future<double> merging;
        for (std::size_t i = 0; i < tileCount; ++i) {
            if (stopRequested()) {
                return false;
            }
            const TileOrigin origin = record.tiles[i];
            Input& input = *fine_[i % 2];
            if (pipeline) {
                // The wait must come before the prediction, which reads the input this task fills.
                // The time is added to that of the coarse pack.
                record.timings["pack"] += tilePack.get();
                if (i + 1 < tileCount) {
                    tilePack = submitTilePack(prepared, record.tiles[i + 1], i + 1);
                }
            } else {
                optical::StageMarker marker("RawAF.Pack");
                const auto t = Clock::now();
                pack(image, origin, input, engine_.packing(), vectorized);
                record.timings["pack"] += since(t);
            }
            auto t = Clock::now();
            AfHead fine = engine_.predict(input);
            record.timings["fine_model"] += since(t);
            if (focusCallback_) {
                // Copied before the head is moved into the merge task below.
                heads.push_back(fine);
            }
            if (pipeline) {
                // The previous merge is collected before the next is queued, so the search is
                // changed by one task at a time and in tile order, as on the serial branch.
                if (merging.valid()) {
                    record.timings["af_cpu"] += merging.get();
                }
                merging = queue_->submit(
                    [search, head = std::move(fine), origin, vectorized](std::size_t) {
                        optical::StageMarker marker("RawAF.Merge");
                        const auto start = Clock::now();
                        search->add(head, origin, vectorized);
                        return since(start);
                    },
                    critical);
            } else {
                optical::StageMarker marker("RawAF.Merge");
                t = Clock::now();
                search->add(fine, origin, vectorized);
                record.timings["af_cpu"] += since(t);
            }
        }
        // The last merge is still open after the loop and must end before finish() reads the
        // search.
        if (merging.valid()) {
            record.timings["af_cpu"] += merging.get();
        }
        {
            const auto t = Clock::now();
            if (search) {
                record.selected = search->finish();
                // Copied, not moved: the search is still needed for the focus callback, which
                // takes the merge at the same index, selected.
                record.candidates = search->candidates;
                record.selection = record.candidates[record.selected].selection;
            }
            record.timings["af_cpu"] += since(t);
        }
        if (split_) {
            face = launchFace(prepared, auxiliaryTask);
        }

        std::vector<DefocusHead> defocusHeads;
        if (clarityEngine_ != nullptr) {
            // Shares ownership of the Prepared, so the clarity stage's tasks
            // keep the photo alive whatever happens here.
            const std::shared_ptr<const OwnedImage> shared(prepared, &prepared->photo.image);
            // The defocus heads are gathered only for a clarity callback. False abandons the photo
            // like the other stops.
            if (!runClarity(shared, *clarityEngine_, queue_.get(), options_, record,
                            clarityCallback_ ? &defocusHeads : nullptr, clarity_)) {
                return false;
            }
        }
        if (face.valid()) {
            AnalyzedFace analyzed = face.get();
            record.face = std::move(analyzed.map);
            record.timings["face_cpu"] = analyzed.seconds;
        }
        if (laterPreparation.valid()) {
            optical::StageMarker marker("RawAF.PhotoPrepare.Wait");
            const auto t = Clock::now();
            record.timings["photo_prepare"] = laterPreparation.get();
            record.timings["photo_prepare_wait"] = since(t);
        }
        // The last poll before anything is reported: a stop here drops the photo without a
        // callback or a record.
        if (stopRequested()) {
            return false;
        }
        // Taken before the callbacks, so their time is in neither figure. latency starts with the
        // decode, while admitted_latency also holds the wait in the queue.
        const auto end = Clock::now();
        record.timings["latency"] = between(prepared->startedAt, end);
        record.timings["admitted_latency"] = between(prepared->admittedAt, end);
        copyJpegTimings(prepared->photo.jpeg, record);
        if (clarityCallback_ && record.clarity) {
            clarityCallback_(k, record, defocusHeads);
        }
        // Not called for a photo with a recorded focus point, which has no search and so no merge
        // to pass.
        if (focusCallback_ && search) {
            focusCallback_(k, record, prepared->photo, prepared->resized, heads,
                           search->merges[record.selected]);
        }
        // Moved out last, since the callbacks above read the record. Tasks that still share the
        // Prepared read its image, which stays where it is.
        result_.records.push_back(std::move(record));
        return true;
    }

    // Set at construction; outlive the queue.
    const std::vector<std::string>& paths_;
    Engine& engine_;
    const ScheduleOptions& options_;
    Loader loader_;
    const FocusCallback focusCallback_;
    Engine* const clarityEngine_;
    const ClarityCallback clarityCallback_;
    Auxiliary* const auxiliary_;
    const PhotoPreparation photoPreparation_;
    const EarlyPrediction earlyPrediction_;
    // The auxiliary input gets a task of its own and the face model runs
    // after the AF search.
    const bool split_;

    // Made by run() before the queue; read by tasks.
    std::vector<std::unique_ptr<PhotoDecoder>> decoders_;
    // The alternating fine-tile inputs: tile i uses input i mod 2.
    std::array<std::shared_ptr<Input>, 2> fine_;
    // Left as constructed when there is no clarity engine.
    ClarityInputs clarity_;

    // The calling thread's.
    std::deque<std::future<PreparedPtr>> pending_;
    // Both the number of photos admitted so far and the index of the next path.
    std::size_t admitted_ = 0;
    BatchResult result_;
    Clock::time_point start_;

    // Last, so it is stopped and joined first.
    std::unique_ptr<CpuQueue> queue_;
};

} // namespace

// Blocks until the batch is done, cancelled or failed. The Run is a local, so an exception also
// joins the workers before it reaches the caller, and what the arguments refer to need not outlive
// the call.
BatchResult runParallel(const std::vector<std::string>& paths, Engine& engine,
                        const ScheduleOptions& options, Loader loader, FocusCallback focusCallback,
                        Engine* clarityEngine, ClarityCallback clarityCallback,
                        Auxiliary* auxiliary, PhotoPreparation photoPreparation,
                        EarlyPrediction earlyPrediction) {
    Run run(paths, engine, options, std::move(loader), std::move(focusCallback), clarityEngine,
            std::move(clarityCallback), auxiliary, std::move(photoPreparation),
            std::move(earlyPrediction));
    return run.run();
}

} // namespace zorvik::rawaf::detail
