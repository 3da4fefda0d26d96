/*
 * Rates the sharpness of each counted face by averaging clarity over a 32 x 32 grid of points in
 * its box. The detections and clarity maps are validated first, then one photo-wide source is
 * chosen: a ready map, a map composed up front, or a sampler read point by point. The loop over
 * the detections reads that source, except for a face that brings its own windows. Map reads made
 * here end in clarityAt, which relies on the sizes validateMap has checked. The focus point is
 * settled before the loop, because each box is tested against it.
 */
#include "native/analysis/focus/native/face_focus_summary.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace zorvik::rawaf {

namespace {

constexpr float kFaceThreshold = 0.5f;
constexpr int kSamples = 32;
constexpr std::int64_t kCellsPerFace = 16'384;

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

bool counted(const face::m4::Detection& d) noexcept {
    return countsAsFace(d);
}

bool inUnit(float v) noexcept {
    return std::isfinite(v) && v >= 0.0f && v <= 1.0f;
}

// Where the face samples read clarity from.
using Source = std::variant<std::monostate, const ClarityMap*, ClarityMap, ComposedClaritySampler>;

// A record without photo-wide clarity leaves the variant at monostate, so every read is absent and
// a face without its own map ends up with no meanClarity.
std::optional<double> read(const Source& source, double x, double y) {
    if (const auto* map = std::get_if<const ClarityMap*>(&source)) {
        return detail::clarityAt(**map, x, y);
    }
    if (const auto* map = std::get_if<ClarityMap>(&source)) {
        return detail::clarityAt(*map, x, y);
    }
    if (const auto* sampler = std::get_if<ComposedClaritySampler>(&source)) {
        return sampler->sample(x, y);
    }
    return std::nullopt;
}

// Window pixel j has its centre at photo x = left + (j + 0.5) / scale - 0.5.
std::optional<double> windowClarityAt(const FaceClarityWindow& window, double x, double y) {
    // The half pixels convert between pixel centres and edges around the scaling. With left = 100
    // and scale = 0.5, window pixel 0 spans photo pixels 100 and 101, and their shared centre x =
    // 100.5 gives (100.5 + 0.5 - 100) * 0.5 - 0.5 = 0.
    return detail::clarityAt(window.map, (x + 0.5 - window.left) * window.scale - 0.5,
                             (y + 0.5 - window.top) * window.scale - 0.5);
}

// A face's own clarity at photo pixel (x, y): its finer window's, blended
// with its coarser window's by the coarser share; either alone where only
// it has a value.
std::optional<double> ownClarityAt(const FaceClarityMap& face, double x, double y) {
    const std::optional<double> finer = windowClarityAt(face.finer, x, y);
    // A share of 0 skips the coarser window even when one is present.
    if (!face.coarser || !(face.coarserShare > 0)) {
        return finer;
    }
    const std::optional<double> coarser = windowClarityAt(*face.coarser, x, y);
    if (!finer || !coarser) {
        return finer ? finer : coarser;
    }
    // With a share of 0.25, a finer value of 0.8 and a coarser one of 0.4 give 0.6 + 0.1 = 0.7.
    return (1 - face.coarserShare) * *finer + face.coarserShare * *coarser;
}

} // namespace

bool countsAsFace(const face::m4::Detection& d) noexcept {
    // A NaN in the confidence or in an edge makes its comparison false, so such a detection is not
    // counted.
    return d.confidence >= kFaceThreshold && d.right > d.left && d.bottom > d.top;
}

void detail::validateMap(const ClarityMap& map) {
    // Negative sizes become 0 before the cast, which would otherwise wrap them to huge unsigned
    // values.
    const auto cells = static_cast<std::size_t>(std::max(map.columns, 0)) *
                       static_cast<std::size_t>(std::max(map.rows, 0));
    if (map.columns <= 0 || map.rows <= 0 || map.left >= map.right || map.top >= map.bottom ||
        map.clarity.size() != cells || map.views.size() != cells) {
        fail("Invalid face clarity geometry");
    }
}

// REQUIRES a map that passed validateMap: with no columns or rows the clamps below would have an
// upper bound under their lower one, and the cell index trusts the array lengths.
std::optional<double> detail::clarityAt(const ClarityMap& map, double x, double y) {
    if (x < map.left || x >= map.right || y < map.top || y >= map.bottom) {
        return std::nullopt;
    }
    // A cell spans 2 x 2 pixels, so cell c has its centre at left + 2c + 0.5. With left = 0, x = 3
    // gives a = 1.25: cell 1 weighs 0.75 and cell 2 weighs 0.25. The clamp holds positions beyond
    // the outermost centres at the border cell's value.
    const double a = std::clamp((x - map.left - 0.5) * 0.5, 0.0, map.columns - 1.0);
    const double b = std::clamp((y - map.top - 0.5) * 0.5, 0.0, map.rows - 1.0);
    const int c = static_cast<int>(a);
    const int r = static_cast<int>(b);
    const double fa = a - c;
    const double fb = b - r;
    const int c1 = std::min(c + 1, map.columns - 1);
    const int r1 = std::min(r + 1, map.rows - 1);
    const double weights[4] = {(1 - fa) * (1 - fb), fa * (1 - fb), (1 - fa) * fb, fa * fb};
    const int cs[4] = {c, c1, c, c1};
    const int rs[4] = {r, r, r1, r1};
    double sum = 0;
    double weightSum = 0;
    for (int n = 0; n < 4; ++n) {
        const std::size_t cell =
            static_cast<std::size_t>(rs[n]) * static_cast<std::size_t>(map.columns) +
            static_cast<std::size_t>(cs[n]);
        // Cells without views are left out and the division by weightSum rescales the rest, so
        // missing data does not pull the result towards 0. Cells of zero weight are skipped before
        // their value is checked.
        if (!(weights[n] > 0) || map.views[cell] == 0) {
            continue;
        }
        const float v = map.clarity[cell];
        if (!inUnit(v)) {
            fail("Invalid face clarity value");
        }
        sum += weights[n] * v;
        weightSum += weights[n];
    }
    if (weightSum == 0) {
        return std::nullopt;
    }
    return sum / weightSum;
}

bool planComposedClaritySampling(int width, int height,
                                 std::span<const face::m4::Detection> detections) {
    if (width < 512 || height < 512 || static_cast<std::int64_t>(width) * height > 100'000'000 ||
        detections.size() > 1000) {
        fail("Invalid detection summary geometry");
    }
    std::int64_t faces = 0;
    for (const face::m4::Detection& d : detections) {
        if (!inUnit(d.confidence)) {
            fail("Invalid detection confidence");
        }
        if (!inUnit(d.left) || !inUnit(d.top) || !inUnit(d.right) || !inUnit(d.bottom)) {
            fail("Invalid detection box");
        }
        if (counted(d)) {
            ++faces;
        }
    }
    // Odd sides round up to a whole cell. A 4000 x 3000 photo has 2000 * 1500 = 3,000,000 cells,
    // so composing starts at 184 faces (3,014,656) and not at 183 (2,998,272).
    const std::int64_t cells =
        std::int64_t{(width + 1) / 2} * static_cast<std::int64_t>((height + 1) / 2);
    return faces * kCellsPerFace >= cells;
}

FaceFocusSummary
summarizeDetectedFaceFocus(const Record& record, std::span<const face::m4::Detection> detections,
                           std::optional<PixelPoint> cameraPoint,
                           std::span<const std::optional<FaceClarityMap>> faceClarity) {
    const int width = record.width;
    const int height = record.height;
    // This call also validates the photo size and all detections, so it has to come first even
    // when the record is not lazy and its answer goes unused.
    const bool compose = planComposedClaritySampling(width, height, detections);
    if (!faceClarity.empty() && faceClarity.size() != detections.size()) {
        fail("Invalid face clarity maps");
    }
    const auto validWindow = [](const FaceClarityWindow& window) {
        if (!std::isfinite(window.left) || !std::isfinite(window.top) ||
            !(window.scale > 0 && window.scale <= 1)) {
            fail("Invalid face clarity maps");
        }
        detail::validateMap(window.map);
    };
    for (const std::optional<FaceClarityMap>& face : faceClarity) {
        if (face) {
            validWindow(face->finer);
            if (face->coarser) {
                validWindow(*face->coarser);
            }
            // Written as a negation so that a NaN share fails too. A positive share needs a
            // coarser window to read from, while a coarser window with share 0 is accepted.
            if (!(face->coarserShare >= 0 && face->coarserShare <= 1) ||
                (face->coarserShare > 0 && !face->coarser)) {
                fail("Invalid face clarity maps");
            }
        }
    }
    if (record.clarity) {
        detail::validateMap(*record.clarity);
    }
    if (record.composedClarity) {
        detail::validateMap(*record.composedClarity);
    }
    // A lazy record must carry the local map to compose from and must not also hold a finished
    // map, so at most one source applies below.
    if ((record.clarity && record.lazyClarity) || (record.lazyClarity && !record.composedClarity)) {
        fail("Invalid lazy clarity record");
    }

    Source source;
    if (record.clarity) {
        // Points into the record instead of copying the map; the record outlives this call's use
        // of it.
        source = &*record.clarity;
    } else if (record.lazyClarity) {
        if (compose) {
            source = composeClarity(record.overviewClarity, *record.composedClarity, width, height,
                                    true);
        } else {
            source.emplace<ComposedClaritySampler>(record.overviewClarity, *record.composedClarity,
                                                   width, height);
        }
    }

    FaceFocusSummary summary;
    if (cameraPoint) {
        summary.pointX = cameraPoint->x;
        summary.pointY = cameraPoint->y;
        summary.cameraRecorded = true;
    } else {
        // The selection is a pixel index, so half a pixel is added to reach its centre before
        // normalising: x = 0 in a photo 1000 wide becomes 0.0005.
        summary.pointX = (record.selection.x + 0.5) / width;
        summary.pointY = (record.selection.y + 0.5) / height;
    }
    if (!std::isfinite(summary.pointX) || !std::isfinite(summary.pointY) || summary.pointX < 0 ||
        summary.pointX > 1 || summary.pointY < 0 || summary.pointY > 1) {
        fail("Invalid display focus point");
    }

    for (std::size_t index = 0; index < detections.size(); ++index) {
        const face::m4::Detection& d = detections[index];
        if (!counted(d)) {
            continue;
        }
        // The entry is looked up by detection index, not by region index, because skipped
        // detections produce no region.
        const FaceClarityMap* own =
            faceClarity.empty() || !faceClarity[index] ? nullptr : &*faceClarity[index];
        const double left = d.left, top = d.top, right = d.right, bottom = d.bottom;
        FaceFocusRegion region;
        region.x = left;
        region.y = top;
        region.width = right - left;
        region.height = bottom - top;
        region.meanProbability = d.confidence;
        region.containsFocus = left <= summary.pointX && summary.pointX <= right &&
                               top <= summary.pointY && summary.pointY <= bottom;
        double sum = 0;
        int count = 0;
        int local = 0;
        for (int i = 0; i < kSamples; ++i) {
            // 0.03125 is 1/32, which puts each sample in the middle of its grid cell; the final
            // 0.5 turns an edge-based position into one where whole numbers are pixel centres.
            // Across, a box from 0.25 to 0.5 in a photo 4000 wide has its first sample at
            // 0.25390625 * 4000 - 0.5 = 1015.125.
            const double y = ((bottom - top) * (i + 0.5) * 0.03125 + top) * height - 0.5;
            for (int j = 0; j < kSamples; ++j) {
                const double x = ((right - left) * (j + 0.5) * 0.03125 + left) * width - 0.5;
                const std::optional<double> v =
                    own != nullptr ? ownClarityAt(*own, x, y) : read(source, x, y);
                if (v) {
                    sum += *v;
                    ++count;
                }
                // Local coverage is counted separately from the clarity read, so a face measured
                // in its own windows still reports how much the local map covers.
                if (record.composedClarity &&
                    detail::clarityAt(*record.composedClarity, x, y).has_value()) {
                    ++local;
                }
            }
        }
        // Only samples with a value enter the mean; with none, it stays absent rather than 0.
        if (count > 0) {
            region.meanClarity = sum / count;
        }
        region.nativeDetailFraction = local / 1024.0;
        summary.focusOnFace = summary.focusOnFace || region.containsFocus;
        summary.regions.push_back(region);
    }
    return summary;
}

} // namespace zorvik::rawaf
