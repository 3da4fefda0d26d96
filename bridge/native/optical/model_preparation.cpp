/*
 * Loads the focus and face engines of a folder and runs each once on flat grey input before they
 * replace the current pair. Loading and warming work on local engines, and the shared models
 * change only after both have succeeded.
 */
#include "native/optical/model_preparation.h"

#include "native/optical/stage_marker.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zorvik::optical {

namespace {

// The grey the warm-ups feed every channel, as a byte.
constexpr std::size_t warmByte = 114;

// Fills the engine's own input buffer, three equal planes in a row, then predicts and drops the
// result. Each plane takes its value from its channel's 256-entry part of the table, so channel 2
// reads entry 2 * 256 + 114 = 626.
void warmFace(face::m4::Engine& engine) {
    StageMarker marker("App.Models.WarmFace");
    const auto planes = engine.input();
    const std::size_t plane = planes.size() / 3;
    const std::uint16_t* table = engine.normalization();
    for (std::size_t c = 0; c < 3; ++c) {
        std::fill_n(planes.data() + c * plane, plane, table[c * 256 + warmByte]);
    }
    static_cast<void>(engine.predictBatch());
}

} // namespace

void warmFocus(rawaf::Engine& engine) {
    StageMarker marker("App.Models.WarmFocus");
    const auto input = engine.createInput();
    const auto& table = engine.packing().table;
    std::uint16_t* planes = input->data();
    for (std::size_t c = 0; c < 3; ++c) {
        std::fill_n(planes + c * focus::tilePlaneValues, focus::tilePlaneValues,
                    table[c][warmByte]);
    }
    engine.beginPhoto();
    static_cast<void>(engine.predict(*input));
    static_cast<void>(engine.predictDefocus(*input));
    // Drops what the grey input left cached, so that no later photo can pick it up.
    engine.beginPhoto();
}

void prepareModels(LoadedModels& models, const char* directory) {
    if (directory == nullptr || directory[0] == '\0') {
        throw std::invalid_argument("Missing focus/face model directory");
    }
    // The comparison is textual: the same folder spelled with a trailing slash is loaded again.
    if (models.focus && models.directory == directory) {
        return;
    }
    StageMarker marker("App.Models.Load");
    const std::string folder(directory);
    auto focusEngine = splitfocus::makeFocus(folder + "/focus", "ane", true,
                                             folder + "/focus-defocus-q2048", false);
    auto faceEngine = face::m4::makeFlexibleEngine(folder + "/m4-face", "ane");
    warmFocus(*focusEngine);
    warmFace(*faceEngine);
    std::array<std::uint16_t, face::m4::kNormalizationValues> normalization{};
    std::memcpy(normalization.data(), faceEngine->normalization(),
                normalization.size() * sizeof(std::uint16_t));
    // The previous engines are destroyed only by these assignments, so during a reload both pairs
    // are in memory.
    models.focus = std::move(focusEngine);
    models.face = std::move(faceEngine);
    models.directory = folder;
    models.faceNormalization = normalization;
}

} // namespace zorvik::optical
