/*
 * Scores one photo in stages: a decode slot, the decode, the model input, the prediction and the
 * final score, with the stop token checked between them. The model lock is taken twice, first to
 * create the input and copy the packing, then to predict, so that neither the decode nor the
 * preparation keeps other users of the models waiting. The slot covers only the time in which the
 * decoded photo exists.
 */
#include "native/optical/clarity_score.h"

#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"
#include "native/optical/active_call.h"
#include "native/optical/decoded_sources.h"
#include "native/optical/optical_state.h"
#include "native/optical/stage_marker.h"

#include <atomic>
#include <mutex>

namespace zorvik::optical {

std::optional<double> clarityScore(const FileSnapshot& snapshot, bool raw, std::string_view name,
                                   const char* modelDirectory, const Request& request) {
    StageMarker callMarker("App.ClarityScore");
    const resources::Lifetime active(resources::Kind::ActiveAnalysisCalls, 1, 0);
    const ActiveCall call(request.token());
    const std::stop_token token = call.token();
    OpticalState& state = opticalState();
    if (!call.admitted() || token.stop_requested()) {
        return std::nullopt;
    }
    auto lease = decodedSourceSlots().acquire(token);
    if (!lease || token.stop_requested()) {
        return std::nullopt;
    }
    OwnedImage image;
    {
        StageMarker marker("App.Predecode");
        image = decodeSource(lease, snapshot.view(), raw, nullptr, token, name);
        // The size is declared once the decode has produced it. If the limit refuses it, the
        // exception unwinds through the lease, whose destructor frees the slot.
        lease.payload(image.pixels.size());
    }
    if (token.stop_requested()) {
        return std::nullopt;
    }

    std::unique_ptr<rawaf::Input> input;
    focus::HalfPacking packing;
    {
        std::lock_guard lock(state.modelLock);
        // Waiting for the lock can take as long as another call's prediction, so the stop is
        // checked again before any model work.
        if (token.stop_requested()) {
            return std::nullopt;
        }
        prepareProcessModels(state, modelDirectory);
        input = state.models.focus->createInput();
        packing = state.models.focus->packing();
    }
    rawaf::validateImage(image);

    // The span covers the input's own storage, so a device result needs no copy, and after
    // NotPrepared the CPU path packs into that same input.
    const DevicePreparation prepared =
        state.preparation.prepare(image, packing, {input->data(), focus::tileValues}, token);
    if (prepared == DevicePreparation::Stopped || token.stop_requested()) {
        return std::nullopt;
    }
    if (prepared == DevicePreparation::NotPrepared) {
        StageMarker marker("App.ClarityScore.CPUPrepare");
        const OwnedImage resized = rawaf::resizeLanczos512(image, true);
        rawaf::pack(resized, focus::Origin{0, 0}, *input, packing, true);
    }
    // The slot and the decoded photo go before the prediction, so the model
    // lock never waits with a decoded photo held.
    input->sourceTag(nullptr, {0, 0});
    image = OwnedImage{};
    lease.release();
    if (token.stop_requested()) {
        return std::nullopt;
    }

    rawaf::DefocusHead head;
    {
        std::lock_guard lock(state.modelLock);
        if (token.stop_requested()) {
            return std::nullopt;
        }
        // The lock was given up since the first call, so the models are prepared again here
        // instead of relying on what that earlier hold left behind.
        prepareProcessModels(state, modelDirectory);
        state.models.focus->beginPhoto();
        head = state.models.focus->predictDefocus(*input);
    }
    if (token.stop_requested()) {
        return std::nullopt;
    }
    const double score = rawaf::overviewScore(head);
    if (token.stop_requested()) {
        return std::nullopt;
    }
    static std::atomic<bool> completedOnce{false};
    // exchange returns the previous value, so even when several first scores finish together just
    // one of them arms the drain. Calls that stopped or threw never get this far.
    if (!completedOnce.exchange(true)) {
        armExitDrain();
    }
    return score;
}

void clearClarityPreparation() noexcept {
    opticalState().preparation.clear();
}

} // namespace zorvik::optical
