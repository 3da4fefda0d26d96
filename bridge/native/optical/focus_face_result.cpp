/*
 * Turns the summary of one analysis into the two things a caller can show: JSON text and an RGBA
 * outline mask. The JSON is appended piece by piece to one string, with small helpers for numbers,
 * booleans and face regions. The mask maps normalised boxes to pixel ranges that are clamped
 * before anything is painted, so painting itself needs no bounds check. The functions share no
 * state.
 */
#include "native/optical/focus_face_result.h"

#include "native/analysis/face/m4/face_engine.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"
#include "native/core/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace zorvik::optical {

namespace {

// General notation with 17 significant digits, as "%.17g" in the "C" locale.
void appendDouble(std::string& out, double value) {
    // std::to_chars would spell these values as inf or nan, which a JSON parser rejects.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // 17 significant digits with sign, point and an exponent such as e-308 take at most 24
    // characters, so the conversion cannot run out of room and its error code is not read.
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

void appendBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

void appendRegion(std::string& out, const rawaf::FaceFocusRegion& region) {
    out += "{\"x\":";
    appendDouble(out, region.x);
    out += ",\"y\":";
    appendDouble(out, region.y);
    out += ",\"width\":";
    appendDouble(out, region.width);
    out += ",\"height\":";
    appendDouble(out, region.height);
    out += ",\"pixels\":";
    cli::appendInteger(out, region.pixels);
    out += ",\"meanProbability\":";
    appendDouble(out, region.meanProbability);
    out += ",\"meanClarity\":";
    if (region.meanClarity) {
        appendDouble(out, *region.meanClarity);
    } else {
        out += "null";
    }
    out += ",\"nativeDetailFraction\":";
    appendDouble(out, region.nativeDetailFraction);
    out += ",\"containsFocus\":";
    appendBool(out, region.containsFocus);
    out += '}';
}

// floor or ceil of `scaled`, limited to 0..limit (NaN counts as 0).
std::int32_t clampedIndex(double scaled, std::int32_t limit) {
    // Written as a negated comparison because every comparison with NaN is false, which sends NaN
    // here together with zero and negatives.
    if (!(scaled > 0.0)) {
        return 0;
    }
    // The limit is tested before the cast, since casting a double outside the int32 range is
    // undefined; positive infinity also ends at the limit.
    return scaled >= limit ? limit : static_cast<std::int32_t>(scaled);
}

} // namespace

std::string focusFaceJson(const rawaf::FaceFocusSummary& summary, std::int32_t imageWidth,
                          std::int32_t imageHeight) {
    std::string out;
    // Only an estimate to save reallocations; longer text still grows the string.
    out.reserve(512 + 256 * summary.regions.size());
    out += "{\"schema\":\"m4-focus-face-app-v2\",\"focusSHA\":\"";
    out += splitfocus::kFocusSha;
    out += "\",\"faceSHA\":\"";
    out += face::m4::kWeightSha;
    out += "\",\"faceThreshold\":0.5,\"faceGeometry\":\"boxes\",\"imageWidth\":";
    cli::appendInteger(out, imageWidth);
    out += ",\"imageHeight\":";
    cli::appendInteger(out, imageHeight);
    out += ",\"pointX\":";
    appendDouble(out, summary.pointX);
    out += ",\"pointY\":";
    appendDouble(out, summary.pointY);
    out += ",\"cameraRecorded\":";
    appendBool(out, summary.cameraRecorded);
    out += ",\"focusOnFace\":";
    appendBool(out, summary.focusOnFace);
    out += ",\"regions\":[";
    for (std::size_t i = 0; i < summary.regions.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        appendRegion(out, summary.regions[i]);
    }
    out += "]}";
    return out;
}

rawaf::ClarityDisplay faceOutlineMask(std::int32_t width, std::int32_t height,
                                      const std::vector<rawaf::FaceFocusRegion>& regions) {
    rawaf::ClarityDisplay mask;
    mask.width = width;
    mask.height = height;
    mask.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    static constexpr std::uint8_t colour[4] = {210, 70, 210, 210};
    // Overwrites the four bytes of one pixel in row-major order, so overlapping outlines do not
    // blend. The index is computed in size_t to keep large masks from overflowing 32 bits.
    auto paint = [&](std::int32_t column, std::int32_t row) {
        const std::size_t at =
            (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + column) * 4;
        std::copy(colour, colour + 4, mask.pixels.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (const rawaf::FaceFocusRegion& region : regions) {
        // Starts are inclusive and stop at the last pixel, ends are exclusive and may equal the
        // size. At width 100, a box from 0.25 to 0.355 gives x0 = 25 and x1 = 36, so columns 25 to
        // 35.
        const std::int32_t x0 = clampedIndex(std::floor(region.x * width), width - 1);
        const std::int32_t y0 = clampedIndex(std::floor(region.y * height), height - 1);
        std::int32_t x1 = clampedIndex(std::ceil((region.x + region.width) * width), width);
        std::int32_t y1 = clampedIndex(std::ceil((region.y + region.height) * height), height);
        // An empty range is widened to one pixel: x0 = x1 = 25 becomes 25 to 26. As x0 is at most
        // width - 1, the new end still lies inside the mask.
        x1 = x1 > x0 ? x1 : x0 + 1;
        y1 = y1 > y0 ? y1 : y0 + 1;
        for (std::int32_t r = y0; r < y1; ++r) {
            // For y0 = 20 and y1 = 30 the edge rows are 20, 21, 28 and 29. A box at most four
            // pixels wide or high is filled completely.
            const bool edgeRow = r < y0 + 2 || r >= y1 - 2;
            for (std::int32_t c = x0; c < x1; ++c) {
                if (edgeRow || c < x0 + 2 || c >= x1 - 2) {
                    paint(c, r);
                }
            }
        }
    }
    return mask;
}

} // namespace zorvik::optical
