#include "native/optical/focus_face_analysis.h"

#include "native/analysis/face/m4/face_engine.h"
#include "native/analysis/focus/native/clarity_display.h"
#include "native/analysis/focus/native/face_focus_summary.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/engine/raw_af_scheduler.h"
#include "native/core/io/discovery.h"
#include "native/core/io/optical_native/photo_frame.h"
#include "native/optical/active_call.h"
#include "native/optical/decoded_sources.h"
#include "native/optical/face_clarity.h"
#include "native/optical/optical_state.h"
#include "native/optical/stage_marker.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zorvik::optical {

namespace {

constexpr std::uint64_t kDescriptorByteLimit = 536'870'912;

// The camera's focus point of a RAW file, LibRaw's reads polling `token`.
std::optional<NormalizedPoint> cameraPoint(FileView bytes, const std::stop_token& token,
                                           std::string_view name) {
    auto point = cameraFocusLocationWithLibRaw(bytes, tokenCancellation(token));
    if (!point) {
        throw std::runtime_error(namingFile(point.error(), name));
    }
    return point.take();
}

// The photo at `path` decoded by the lease's decoder, the read and the
// decode polling `token`; a refusal names the file.
OwnedImage decodePath(PhotoSlots::Lease& lease, const std::string& path, JpegTimings* timings,
                      const std::stop_token& token) {
    try {
        return lease.decoder().load(path, timings, tokenCancellation(token));
    } catch (const std::runtime_error& failure) {
        throw std::runtime_error(namingFile(failure.what(), path));
    }
}

// The options of the analysis' batch: one photo, the early path (face
// preparation on a worker, face prediction before the coarse step), the
// clarity map around the focus point with the overview, composed on demand.
rawaf::ScheduleOptions batchOptions(std::stop_token stop) {
    rawaf::ScheduleOptions options;
    options.workers = 2;
    options.inFlight = 1;
    options.searchStrategy = rawaf::SearchStrategy::twoPeaks;
    options.clarityMode = 2;
    options.vectorized = true;
    options.pipeline = true;
    options.composeNow = false;
    options.jpegOptimization = JpegOptimization::VectorOrientation;
    options.stop = std::move(stop);
    options.hostClarityBatch = 8;
    return options;
}

// The models' part of one analysis, run on a thread of its own: the caller
// may return at a stop while it still runs, so it holds all it uses.
struct ModelWork {
    explicit ModelWork(const std::stop_token& request) : call(request) {}

    // Destroyed last: process exit waits until the thread is done with
    // everything below.
    ActiveCall call;
    std::string label;
    std::string modelDirectory;
    // The camera's focus point, in the photo's frame.
    std::optional<NormalizedPoint> point;
    // The decoded photo's slot, freed with the photo.
    PhotoSlots::Lease lease;
    rawaf::LoadedPhoto photo;
    // Where the decoded picture lies in the photo, the photo's own upright
    // size and the scale it was decoded at: what the analysis reports is in
    // the photo's frame, whatever the scale.
    PhotoFrame frame;
    std::int32_t photoWidth = 0;
    std::int32_t photoHeight = 0;
    std::uint32_t decodeEighths = 8;

    std::mutex mutex;
    std::condition_variable_any done;
    // Guarded by mutex.
    bool finished = false;
    std::unique_ptr<ZorvikFocusFaceAnalysis> analysis;
    std::exception_ptr failure;
};

// `summary`, found on the decoded picture, in the photo's frame: its focus
// point (the camera's own as it recorded it) and its face boxes.
void inPhotoFrame(rawaf::FaceFocusSummary& summary, const PhotoFrame& frame,
                  const std::optional<NormalizedPoint>& cameraPoint) {
    if (summary.cameraRecorded && cameraPoint) {
        summary.pointX = cameraPoint->x;
        summary.pointY = cameraPoint->y;
    } else {
        summary.pointX = frame.photoX(summary.pointX);
        summary.pointY = frame.photoY(summary.pointY);
    }
    for (rawaf::FaceFocusRegion& region : summary.regions) {
        const double left = frame.photoX(region.x);
        const double top = frame.photoY(region.y);
        const double right = frame.photoX(region.x + region.width);
        const double bottom = frame.photoY(region.y + region.height);
        region.x = left;
        region.y = top;
        region.width = right - left;
        region.height = bottom - top;
    }
}

// Under the model lock, the models of the directory are prepared and one RAW
// AF batch runs on the photo with the face model hooked into it; then the
// faces are summarised and the JSON and masks are made. Null at a stop.
std::unique_ptr<ZorvikFocusFaceAnalysis> runModels(ModelWork& work, const std::stop_token& token) {
    // Written by the batch's callbacks, which the batch orders: the
    // preparation (on a worker) finishes before the prediction (here).
    face::m4::Geometry geometry{};
    std::array<std::uint16_t, face::m4::kNormalizationValues> normalization{};
    std::vector<face::m4::Detection> detections;
    // The batch's decoded photo, set by the preparation; alive until the
    // photo's record is finished, so through the prediction.
    const OwnedImage* decoded = nullptr;
    std::vector<std::optional<rawaf::FaceClarityMap>> faceClarity;
    rawaf::BatchResult batch;
    {
        OpticalState& state = opticalState();
        std::unique_lock lock(state.modelLock);
        if (token.stop_requested()) {
            return nullptr;
        }
        prepareProcessModels(state, work.modelDirectory.c_str());
        normalization = state.models.faceNormalization;
        face::m4::Engine& faceEngine = *state.models.face;
        splitfocus::FocusEngine& focusEngine = *state.models.focus;
        auto loader = [&work](const std::string&, std::size_t) {
            return std::move(work.photo);
        };
        auto facePrepare = [&](const OwnedImage& image, bool vectorized) {
            StageMarker marker("App.FacePrepare");
            decoded = &image;
            const auto width = static_cast<int>(image.width);
            const auto height = static_cast<int>(image.height);
            geometry = face::m4::geometry(width, height, face::m4::canvas(width, height));
            if (!faceEngine.selectShape(geometry.canvas)) {
                throw std::runtime_error("Unsupported M4 canvas");
            }
            face::m4::prepare(image.pixels.data(), image.stride, geometry,
                              face::m4::NormalizationTable(normalization), faceEngine.input(),
                              vectorized, 1, {}, face::m4::ResizeTile{8, 32});
        };
        auto facePredict = [&] {
            if (!faceEngine.selectShape(geometry.canvas)) {
                throw std::runtime_error("Unsupported M4 canvas");
            }
            const std::vector<face::m4::Heads> heads = faceEngine.predictBatch();
            {
                StageMarker marker("App.FacePostprocess");
                detections = face::m4::postprocess(heads.at(0), geometry, true);
            }
            // Each face's clarity from its own pixels, while the photo and
            // the model lock are at hand; the summary samples these maps.
            StageMarker marker("App.FaceClarity");
            if (decoded == nullptr) {
                throw std::logic_error("face prediction before its preparation");
            }
            faceClarity = measureFaceClarity(focusEngine, *decoded, detections, true, token);
        };
        batch = rawaf::runBatch({work.label}, focusEngine, batchOptions(token), loader, {},
                                &focusEngine, {}, nullptr, facePrepare, facePredict);
    }
    if (batch.cancelled || token.stop_requested()) {
        return nullptr;
    }
    if (batch.records.size() != 1 || (!batch.records[0].clarity && !batch.records[0].lazyClarity)) {
        throw std::runtime_error("Focus/face pipeline returned incomplete analysis");
    }
    const rawaf::Record& record = batch.records[0];

    rawaf::FaceFocusSummary summary;
    {
        StageMarker marker("App.FaceSummary");
        std::optional<rawaf::PixelPoint> recordedPoint;
        if (work.point) {
            recordedPoint = rawaf::PixelPoint{work.frame.pictureX(work.point->x),
                                              work.frame.pictureY(work.point->y)};
        }
        summary = rawaf::summarizeDetectedFaceFocus(record, detections, recordedPoint, faceClarity);
        inPhotoFrame(summary, work.frame, work.point);
    }
    auto analysis = std::make_unique<ZorvikFocusFaceAnalysis>();
    if (!record.composedClarity) {
        throw std::runtime_error("Missing display detail map");
    }
    {
        StageMarker marker("App.ClarityDisplay");
        analysis->clarityMask = rawaf::makeClarityDisplay(
            record.overviewClarity, *record.composedClarity, record.width, record.height, true);
    }
    analysis->faceMask =
        faceOutlineMask(analysis->clarityMask.width, analysis->clarityMask.height, summary.regions);
    analysis->json = focusFaceJson(summary, work.photoWidth > 0 ? work.photoWidth : record.width,
                                   work.photoHeight > 0 ? work.photoHeight : record.height);
    analysis->decodeEighths = work.decodeEighths;
    if (token.stop_requested()) {
        return nullptr;
    }
    return analysis;
}

} // namespace

std::unique_ptr<ZorvikFocusFaceAnalysis>
analyze(const AnalysisSource& source, const char* modelDirectory, const Request& request) {
    StageMarker callMarker("App.FocusFace");
    const resources::Lifetime active(resources::Kind::ActiveAnalysisCalls, 1, 0);
    const ActiveCall call(request.token());
    std::stop_token token = call.token();
    if (!call.admitted() || token.stop_requested()) {
        return nullptr;
    }

    // The bytes, and the camera's focus point of a RAW file.
    FileSnapshot read;
    FileView bytes;
    bool haveBytes = false;
    bool raw = source.raw;
    std::optional<NormalizedPoint> point;
    if (source.snapshot != nullptr) {
        bytes = source.snapshot->view();
        haveBytes = true;
    } else if (source.descriptor >= 0 || photoFormat(source.label) == PhotoFormat::Raw) {
        // A RAW path is read rather than mapped: a mapping of a user's file
        // faults the process when another program truncates the file. One
        // read serves the focus point and the decode.
        auto snapshot = source.descriptor >= 0
                            ? FileSnapshot::readDescriptor(source.descriptor, kDescriptorByteLimit,
                                                           tokenCancellation(token))
                            : FileSnapshot::readPath(source.label, FileSnapshot::kMaximumBytes,
                                                     tokenCancellation(token));
        if (!snapshot) {
            // A read given up for the stop request is a stop, not a failure.
            if (token.stop_requested()) {
                return nullptr;
            }
            throw std::runtime_error(snapshot.error());
        }
        read = snapshot.take();
        bytes = read.view();
        haveBytes = true;
        raw = raw || source.descriptor < 0;
    }
    // LibRaw's reads poll the stop request: a damaged file's loop ends at the
    // stop, which the export reports as a stop, not as the read's failure.
    if (haveBytes && raw) {
        point = cameraPoint(bytes, token, source.name);
    }

    auto lease = decodedSourceSlots().acquire(token);
    if (!lease || token.stop_requested()) {
        return nullptr;
    }
    rawaf::LoadedPhoto photo;
    PhotoFrame frame;
    {
        StageMarker marker("App.Predecode");
        photo.image = haveBytes ? decodeSource(lease, bytes, raw, &photo.jpeg, token, source.name)
                                : decodePath(lease, source.label, &photo.jpeg, token);
        read.release();
        frame = PhotoFrame(photo.jpeg, photo.image.width, photo.image.height);
        if (point) {
            photo.focusX = frame.pictureX(point->x);
            photo.focusY = frame.pictureY(point->y);
            photo.hasFocus = true;
        }
        lease.payload(photo.image.pixels.size());
    }
    if (token.stop_requested()) {
        return nullptr;
    }

    // The models run on a thread of their own, which the caller waits for
    // until it finishes or the stop comes: a model run inside OpenCV cannot be
    // interrupted and takes up to seconds on a loaded machine, so at a stop
    // the caller returns at once and the thread leaves at its next stop check.
    // The thread owns everything it touches (the photo, its slot, the
    // results) and is an active call of its own, so process exit waits for it
    // before the model runtime tears down.
    auto work = std::make_shared<ModelWork>(token);
    if (!work->call.admitted()) {
        return nullptr;
    }
    work->label = source.label;
    work->modelDirectory = modelDirectory;
    work->point = point;
    work->frame = frame;
    work->photoWidth = static_cast<std::int32_t>(photo.jpeg.photoWidth);
    work->photoHeight = static_cast<std::int32_t>(photo.jpeg.photoHeight);
    work->decodeEighths = photo.jpeg.decodeEighths;
    work->photo = std::move(photo);
    work->lease = std::move(lease);
    std::thread([work] {
        std::unique_ptr<ZorvikFocusFaceAnalysis> analysis;
        std::exception_ptr failure;
        try {
            analysis = runModels(*work, work->call.token());
        } catch (...) {
            failure = std::current_exception();
        }
        // The slot is free when the caller returns with the analysis.
        work->photo = {};
        work->lease.release();
        {
            std::lock_guard lock(work->mutex);
            work->analysis = std::move(analysis);
            work->failure = failure;
            work->finished = true;
        }
        work->done.notify_all();
    }).detach();
    std::unique_ptr<ZorvikFocusFaceAnalysis> analysis;
    {
        std::unique_lock lock(work->mutex);
        if (!work->done.wait(lock, token, [&] { return work->finished; })) {
            return nullptr;
        }
        if (work->failure) {
            std::rethrow_exception(work->failure);
        }
        analysis = std::move(work->analysis);
    }
    if (analysis == nullptr || token.stop_requested()) {
        return nullptr;
    }
    static std::atomic<bool> completedOnce{false};
    if (!completedOnce.exchange(true)) {
        armExitDrain();
    }
    return analysis;
}

} // namespace zorvik::optical
