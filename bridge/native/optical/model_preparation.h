#pragma once

#include "native/analysis/face/m4/face_engine.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// Model preparation: loading, verifying and warming the focus and face
// engines of one model folder, once per folder. The optical C interface owns
// one LoadedModels for the process, guarded by its model lock, and calls
// prepareModels ahead of every analysis; the call costs a string comparison
// when the folder is already loaded.
//
// Model folder D (used exactly as given; no separator is added or removed):
//   D/focus                the AF model folder
//   D/focus-defocus-q2048  the defocus model folder
//   D/m4-face              the face model folder (with normalization.f16)
namespace zorvik::optical {

// The engines of one model folder. Guarded by the model lock: every field is
// read and written only by its holder.
struct LoadedModels {
    std::unique_ptr<splitfocus::FocusEngine> focus;
    std::unique_ptr<face::m4::Engine> face;
    // The folder both engines were made from; empty before the first success.
    std::string directory;
    // A copy of the face engine's normalisation table, read by the analyses
    // without calling the engine.
    std::array<std::uint16_t, face::m4::kNormalizationValues> faceNormalization{};
};

// Makes `models` hold the engines of `directory`.
//
// REQUIRES: the caller holds the model lock guarding `models`.
//
// Returns at once when a focus engine is loaded from the same directory text.
// Otherwise, inside the stage marker "App.Models.Load", makes the focus engine
// (units "ane", defocus cache on) and the face engine, warms both on a
// uniform grey of byte 114 ("App.Models.WarmFocus", "App.Models.WarmFace"),
// and only when all of that succeeded replaces the focus engine, the face
// engine, the directory and the normalisation copy, in that order. On any
// failure its message is thrown and `models` stays as it was.
//
// Throws std::invalid_argument "Missing focus/face model directory" for a
// null or empty directory, and the engines' failures.
void prepareModels(LoadedModels& models, const char* directory);

// Runs one AF and one defocus prediction on a uniform grey input and leaves
// no cached head behind. Throws the engine's failures.
void warmFocus(rawaf::Engine& engine);

} // namespace zorvik::optical
