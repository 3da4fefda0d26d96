#pragma once

// Shared by the browser tests: an analysis source that records what it is
// asked and answers as the test says.

#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <QImage>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {

using app::FocusAnalysis;
using app::FocusAnalysisResult;

inline std::shared_ptr<const FocusAnalysis> someAnalysis() {
    auto value = std::make_shared<FocusAnalysis>();
    value->bitmap =
        app::ThumbnailBitmap::make(QImage(64, 48, QImage::Format_RGBA8888_Premultiplied));
    value->faceBitmap =
        app::ThumbnailBitmap::make(QImage(32, 24, QImage::Format_RGBA8888_Premultiplied));
    value->metadata.imageWidth = 640;
    value->metadata.imageHeight = 480;
    return value;
}

// Every analysis asked for, by file name and lane; the current photo's
// answer is immediate (an error when `failing`), warming waits for `warm`.
struct AnalysisSource {
    std::vector<std::string> asked;
    OneShot<> warm;
    bool failing = false;

    static Task<FocusAnalysisResult> analyze(AnalysisSource* source, AssetReadRequest request,
                                             Lane lane) {
        const std::string name = std::filesystem::path(request.path).filename().string();
        source->asked.push_back(name + (lane == Lane::utility ? " ahead" : ""));
        if (lane == Lane::utility) {
            co_await source->warm;
            co_return FocusAnalysisResult::available(someAnalysis());
        }
        if (source->failing) {
            co_return FocusAnalysisResult::unavailable("The photo could not be read");
        }
        co_return FocusAnalysisResult::available(someAnalysis());
    }
};

} // namespace zorvik::test
