#pragma once

#include "ZorvikApp/Engine/PhotoAnalysisMetadata.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zorvik::app {

// A rectangle in coordinates normalised to the upright photo.
struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
    friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

// The decoded focus and face analysis of one photo: the clarity overlay (in
// the premultiplied ARGB32 the overlay paints, converted where it is made,
// off the main thread) and the face mask (RGBA), the validated record, and the part of the
// upright photo both bitmaps cover (the whole photo for every analysis the
// services build). Immutable; shared by reference between caches, services
// and views (std::shared_ptr<const FocusAnalysis>), safe across threads.
struct FocusAnalysis {
    std::shared_ptr<const ThumbnailBitmap> bitmap;
    std::shared_ptr<const ThumbnailBitmap> faceBitmap;
    PhotoAnalysisMetadata metadata;
    NormalizedRect region;

    // Bytes per row x height of the overlay, plus the same of the face mask
    // when it is another image; saturating at the largest int64 instead of
    // overflowing. The cost charged in memory caches and disk-write budgets.
    std::int64_t cacheCost() const;
};

// The outcome of one request for an analysis: available, unavailable with a
// message for the user, or cancelled (also a result that became stale),
// which never carries a message.
class FocusAnalysisResult {
public:
    enum class Kind { available, unavailable, cancelled };

    static FocusAnalysisResult available(std::shared_ptr<const FocusAnalysis> analysis) {
        return FocusAnalysisResult(Kind::available, std::move(analysis), {});
    }
    static FocusAnalysisResult unavailable(std::string message) {
        return FocusAnalysisResult(Kind::unavailable, nullptr, std::move(message));
    }
    static FocusAnalysisResult cancelled() {
        return FocusAnalysisResult(Kind::cancelled, nullptr, {});
    }

    Kind kind() const noexcept { return kind_; }
    // Present only when available.
    const std::shared_ptr<const FocusAnalysis>& analysis() const noexcept { return analysis_; }
    // Empty unless unavailable.
    const std::string& message() const noexcept { return message_; }

private:
    FocusAnalysisResult(Kind kind, std::shared_ptr<const FocusAnalysis> analysis,
                        std::string message)
        : kind_(kind), analysis_(std::move(analysis)), message_(std::move(message)) {}

    Kind kind_;
    std::shared_ptr<const FocusAnalysis> analysis_;
    std::string message_;
};

} // namespace zorvik::app
