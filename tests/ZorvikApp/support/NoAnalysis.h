#pragma once

#include "ZorvikApp/Engine/FaceAnalysisRegion.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Task.h"

#include <optional>

// The analysis an application store is given in the window and program
// tests that look at anything but analysis: no photo has a face or a
// clarity score, and loading the face model is done at once.
namespace zorvik::test::no_analysis {

inline Task<std::optional<app::FaceClarityResult>> noFaces(AssetReadRequest) {
    co_return std::nullopt;
}
inline Task<std::optional<double>> noScore(AssetReadRequest) {
    co_return std::nullopt;
}
inline Task<void> nothing() {
    co_return;
}

} // namespace zorvik::test::no_analysis
