/*
 * Works with face boxes given as fractions of a photo: it picks the largest box, turns one into a
 * zoom and pan or a square crop, and finds the face under a point. Multiplying a box side by the
 * photo's side gives pixels, and x + width / 2 is the centre the placements use. detailGeometry()
 * produces a PhotoRenderGeometry, and face() undoes that same placement to get from the viewport
 * back to the photo. FaceClarityResult condenses a list of boxes into two optional scores. Many
 * comparisons are written so that a NaN fails them.
 */
#include "ZorvikApp/Engine/FaceAnalysisRegion.h"

#include "ZorvikCore/Foundation/Json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace zorvik::app {

namespace {

// Without a precision, to_chars writes the shortest text that reads back as the same double. That
// takes at most 24 characters, as in -2.2250738585072014e-308, so 32 are enough and the error code
// needs no test.
void appendShortest(std::string& out, double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

bool isUnitValue(double value) {
    return std::isfinite(value) && value >= 0 && value <= 1;
}

} // namespace

std::string FaceAnalysisRegion::identity() const {
    std::string text;
    appendShortest(text, x);
    text += ',';
    appendShortest(text, y);
    text += ',';
    appendShortest(text, width);
    text += ',';
    appendShortest(text, height);
    return text;
}

std::optional<FaceAnalysisRegion>
FaceAnalysisRegion::largest(const std::vector<FaceAnalysisRegion>& regions) {
    const FaceAnalysisRegion* best = nullptr;
    double bestArea = 0;
    for (const auto& region : regions) {
        // Negated comparisons drop a NaN side too; `width <= 0` would let it through.
        if (!(region.width > 0) || !(region.height > 0)) {
            continue;
        }
        const double area = region.width * region.height;
        // The strict comparison keeps the first of equal areas, and starting from 0 leaves out a
        // product that underflowed to 0.
        if (std::isfinite(area) && area > bestArea) {
            best = &region;
            bestArea = area;
        }
    }
    return best ? std::optional(*best) : std::nullopt;
}

std::optional<PhotoRenderGeometry>
FaceAnalysisRegion::detailGeometry(CGSize viewport, CGSize source, double maximumZoom) const {
    const double vw = viewport.width;
    const double vh = viewport.height;
    const double sw = source.width;
    const double sh = source.height;
    if (!(vw > 0) || !(vh > 0) || !(sw > 0) || !(sh > 0) || !(width > 0) || !(height > 0) ||
        !(maximumZoom > 0)) {
        return std::nullopt;
    }
    // The scale at which the whole photo just fits: a 4000 x 2000 photo in a 1000 x 800 viewport
    // gives min(0.25, 0.4) = 0.25.
    const double fit = std::min(vw / sw, vh / sh);
    // With that fit of 0.25, a face 0.1 wide and 0.2 high is drawn 100 x 100 at zoom 1. The zooms
    // are then 650 / 100 = 6.5 and 520 / 100 = 5.2, and the smaller keeps the box within 65 % on
    // both axes.
    const double zoomW = 0.65 * vw / (fit * sw * width);
    const double zoomH = 0.65 * vh / (fit * sh * height);
    double zoom = std::min(zoomW, zoomH);
    // The floor first, a NaN taking it; the cap last, so a maximum below
    // the floor wins.
    zoom = std::isnan(zoom) ? 1.5 : std::max(zoom, 1.5);
    zoom = std::min(zoom, maximumZoom);

    // Solve "the face centre is drawn at the viewport centre" for the pan,
    // then keep the photo's edges outside the viewport.
    const auto axisPan = [zoom, fit](double viewSide, double sourceSide, double centre) {
        // A face left of the middle needs a positive pan: at a drawn width of 5200 a centre of
        // 0.25 gives 1300. In a viewport 1000 wide the limit is 2100, so a centre of 0.05, asking
        // for 2340, is held at 2100.
        const double pan = zoom * fit * sourceSide * (0.5 - centre);
        double limit = std::max((sourceSide * fit * zoom - viewSide) / 2, 0.0);
        // Infinity minus infinity gives NaN, and std::max returns its first argument when the
        // comparison fails, so the NaN gets past the 0.0 above.
        if (std::isnan(limit)) {
            limit = 0;
        }
        // A NaN pan passes through both calls unchanged and is caught by the finite test below.
        return std::min(std::max(pan, -limit), limit);
    };
    const CGSize pan{axisPan(vw, sw, x + width / 2), axisPan(vh, sh, y + height / 2)};
    // Infinite sides pass the test above but can make the placement
    // meaningless; a non-finite zoom or pan must never reach a tab's stored
    // (and saved) view state.
    if (!std::isfinite(zoom) || !std::isfinite(pan.width) || !std::isfinite(pan.height)) {
        return std::nullopt;
    }
    return PhotoRenderGeometry{viewport, source, zoom, pan};
}

CGRect FaceAnalysisRegion::squareCrop(CGSize size) const {
    // A box of 0.1 x 0.3 on a 4000 x 2000 bitmap measures 400 x 600, so the side is 600.
    const double side = std::min(std::max(size.width * width, size.height * height),
                                 std::min(size.width, size.height));
    const auto origin = [side](double extent, double centre) {
        // A centre at 0.05 of 4000 would start at 200 - 300 = -100 and is moved to 0. The side is
        // no longer than either extent, so the far limit is not negative.
        return std::min(extent - side, std::max(extent * centre - side / 2, 0.0));
    };
    return CGRect{origin(size.width, x + width / 2), origin(size.height, y + height / 2), side,
                  side};
}

const FaceAnalysisRegion*
PhotoRenderGeometry::face(CGPoint point, const std::vector<FaceAnalysisRegion>& regions) const {
    // The whole bitmap must have a placement in the viewport.
    if (!uniforms(PixelRect{0, 0, image.width, image.height})) {
        return nullptr;
    }
    // The right and bottom edges lie outside, and a NaN coordinate fails the test.
    if (!(point.x >= 0 && point.x < viewport.width && point.y >= 0 && point.y < viewport.height)) {
        return nullptr;
    }
    // Invert "a normalised point (u, v) is drawn at the viewport centre plus
    // the pan plus its offset from the photo centre at fit x zoom".
    const double scale = drawnScale();
    // With a viewport 1000 wide, a drawn width of 5200 and a pan of 1300, the point x = 500 gives
    // -1300 / 5200 + 0.5 = 0.25, the centre that detailGeometry() would have panned to.
    const double u = (point.x - viewport.width / 2 - pan.width) / (image.width * scale) + 0.5;
    const double v = (point.y - viewport.height / 2 - pan.height) / (image.height * scale) + 0.5;
    const FaceAnalysisRegion* found = nullptr;
    double foundArea = 0;
    for (const FaceAnalysisRegion& region : regions) {
        const bool holds = region.x <= u && u < region.x + region.width && region.y <= v &&
                           v < region.y + region.height;
        const double area = region.width * region.height;
        // Where boxes overlap the smallest wins, so a small face in front of a large one can still
        // be picked; equal areas keep the earlier one.
        if (holds && (found == nullptr || area < foundArea)) {
            found = &region;
            foundArea = area;
        }
    }
    return found;
}

Json FaceAnalysisRegion::toJson() const {
    json::ObjectWriter writer;
    writer.put("x", x)
        .put("y", y)
        .put("width", width)
        .put("height", height)
        .put("pixels", pixels)
        .put("meanProbability", meanProbability)
        .put("meanClarity", meanClarity)
        .put("nativeDetailFraction", nativeDetailFraction)
        .put("containsFocus", containsFocus);
    return writer.done();
}

FaceAnalysisRegion FaceAnalysisRegion::fromJson(const Json& json) {
    // The key names must stay the same as those toJson() writes.
    const json::ObjectReader reader(json);
    FaceAnalysisRegion region;
    region.x = reader.required<double>("x");
    region.y = reader.required<double>("y");
    region.width = reader.required<double>("width");
    region.height = reader.required<double>("height");
    region.pixels = reader.required<std::int64_t>("pixels");
    region.meanProbability = reader.required<double>("meanProbability");
    region.meanClarity = reader.optional<double>("meanClarity");
    region.nativeDetailFraction = reader.required<double>("nativeDetailFraction");
    region.containsFocus = reader.required<bool>("containsFocus");
    return region;
}

FaceClarityResult::FaceClarityResult(const std::vector<FaceAnalysisRegion>& regions) {
    double sum = 0;
    std::size_t count = 0;
    for (const auto& region : regions) {
        // Faces without a usable clarity are left out of the divisor too: 0.4, absent and 0.8 give
        // 0.6, not 0.4.
        if (region.meanClarity && isUnitValue(*region.meanClarity)) {
            sum += *region.meanClarity;
            ++count;
        }
    }
    if (count > 0) {
        score = sum / static_cast<double>(count);
    }
    const auto biggest = FaceAnalysisRegion::largest(regions);
    if (biggest && biggest->meanClarity && isUnitValue(*biggest->meanClarity)) {
        largestFaceScore = biggest->meanClarity;
    }
}

} // namespace zorvik::app
