/*
 * Cuts a square window around each counted face, shrinks it by a whole factor to one model tile
 * and runs the defocus model on it. faceReduction gives the fractional shrink a face needs;
 * measureFaceClarity measures at the whole factor below it and, when there is a remainder, at the
 * next one too, recording the remainder as the blend share. One model input is reused for all
 * windows, so the measurements run strictly one after another.
 */
#include "native/optical/face_clarity.h"

#include <algorithm>
#include <cmath>

namespace zorvik::optical {

namespace {

constexpr int kWindow = focus::tileSide;

// The first photo column (or row) of a window spanning `span` photo pixels
// centred on `centre`, kept inside a photo of `size` pixels when it fits.
int windowStart(double centre, int span, int size) {
    // With a photo smaller than the span the start is zero or negative, which centres the photo in
    // the window: size 400 and span 512 give -56, leaving 56 repeated edge pixels on either side.
    if (size <= span) {
        return (size - span) / 2;
    }
    const int start = static_cast<int>(std::lround(centre - span / 2.0));
    // Near a border the window slides inward instead of leaving the photo: centre 5900, span 512
    // and size 6000 give 5644, clamped to 5488.
    return std::clamp(start, 0, size - span);
}

} // namespace

double faceReduction(const OwnedImage& photo, const face::m4::Detection& detection) {
    const double width =
        (std::clamp<double>(detection.right, 0, 1) - std::clamp<double>(detection.left, 0, 1)) *
        photo.width;
    const double height =
        (std::clamp<double>(detection.bottom, 0, 1) - std::clamp<double>(detection.top, 0, 1)) *
        photo.height;
    // The longer side decides, after the box is cut to the photo: a face 640 by 500 pixels gives
    // 640 / 256 = 2.5.
    return std::max(1.0, std::max(width, height) / kFaceWindowSide);
}

FaceWindow faceWindow(const OwnedImage& photo, const face::m4::Detection& detection, int factor) {
    const int width = static_cast<int>(photo.width);
    const int height = static_cast<int>(photo.height);
    const double left = std::clamp<double>(detection.left, 0, 1) * width;
    const double right = std::clamp<double>(detection.right, 0, 1) * width;
    const double top = std::clamp<double>(detection.top, 0, 1) * height;
    const double bottom = std::clamp<double>(detection.bottom, 0, 1) * height;
    const int k = std::max(1, factor);
    const int span = kWindow * k;
    const int x0 = windowStart((left + right) / 2, span, width);
    const int y0 = windowStart((top + bottom) / 2, span, height);

    FaceWindow window;
    window.pixels = OwnedImage::packed(kWindow, kWindow);
    window.left = x0;
    window.top = y0;
    window.scale = 1.0 / k;
    // Byte offsets of the source columns, three bytes per pixel, worked out once because each row
    // uses the same ones. Clamping here repeats the left and right edge pixels, as the clamp on y
    // does for top and bottom.
    std::vector<int> columns(static_cast<std::size_t>(span));
    for (int i = 0; i < span; ++i) {
        columns[static_cast<std::size_t>(i)] = 3 * std::clamp(x0 + i, 0, width - 1);
    }
    std::vector<std::uint32_t> sums(3 * kWindow);
    const std::uint32_t area = static_cast<std::uint32_t>(k * k);
    for (int row = 0; row < kWindow; ++row) {
        // The sums gather k source lines for one output row, so they must start from zero at each
        // row.
        std::fill(sums.begin(), sums.end(), 0u);
        for (int b = 0; b < k; ++b) {
            const int y = std::clamp(y0 + row * k + b, 0, height - 1);
            const std::uint8_t* line =
                photo.pixels.data() + static_cast<std::size_t>(y) * photo.stride;
            for (int column = 0; column < kWindow; ++column) {
                for (int a = 0; a < k; ++a) {
                    const std::uint8_t* pixel =
                        line + columns[static_cast<std::size_t>(column * k + a)];
                    sums[3 * column] += pixel[0];
                    sums[3 * column + 1] += pixel[1];
                    sums[3 * column + 2] += pixel[2];
                }
            }
        }
        std::uint8_t* target =
            window.pixels.pixels.data() + static_cast<std::size_t>(row) * window.pixels.stride;
        for (int i = 0; i < 3 * kWindow; ++i) {
            // Adding half the area rounds the mean to nearest: for k = 2 a sum of 43 becomes (43 +
            // 2) / 4 = 11. For k = 1 the pixel is copied unchanged.
            target[i] = static_cast<std::uint8_t>((sums[i] + area / 2) / area);
        }
    }
    return window;
}

std::vector<std::optional<rawaf::FaceClarityMap>>
measureFaceClarity(rawaf::Engine& engine, const OwnedImage& photo,
                   std::span<const face::m4::Detection> detections, bool vectorized,
                   const std::stop_token& stop) {
    std::vector<std::optional<rawaf::FaceClarityMap>> maps(detections.size());
    std::unique_ptr<rawaf::Input> input;
    // A window is exactly one tile in size, so the plan holds a single tile at the origin.
    const rawaf::TilePlan single{{0, 0}};
    for (std::size_t i = 0; i < detections.size(); ++i) {
        if (!rawaf::countsAsFace(detections[i])) {
            continue;
        }
        if (stop.stop_requested()) {
            break;
        }
        // Created at the first face that counts, so a photo without one allocates no input.
        if (!input) {
            input = engine.createInput();
        }
        auto measure = [&](int factor) {
            FaceWindow window = faceWindow(photo, detections[i], factor);
            rawaf::pack(window.pixels, {0, 0}, *input, engine.packing(), vectorized);
            // The window is no tile of the photo: untagged, the engine neither
            // reuses a head cached for another window at the same address nor
            // caches this one.
            input->sourceTag(nullptr, {0, 0});
            const rawaf::DefocusHead head = engine.predictDefocus(*input);
            rawaf::ClarityMerge merge(single, 0, 0);
            merge.add(head, {0, 0}, vectorized);
            return rawaf::FaceClarityWindow{merge.finish(kWindow, kWindow, vectorized), window.left,
                                            window.top, window.scale};
        };
        const double reduction = faceReduction(photo, detections[i]);
        // The reduction is at least 1, so the factor is too. A reduction of 2.5 is measured at 2
        // and 3 with a share of 0.5. The face fits even at the lower factor, since its side is
        // below 256 * (factor + 1), which is at most 512 * factor.
        const int factor = static_cast<int>(std::floor(reduction));
        rawaf::FaceClarityMap map;
        map.finer = measure(factor);
        if (const double share = reduction - factor; share > 0) {
            if (stop.stop_requested()) {
                break;
            }
            map.coarser = measure(factor + 1);
            map.coarserShare = share;
        }
        // Stored only once both measurements are done: a stop between them leaves this face empty
        // rather than with a finer map alone.
        maps[i] = std::move(map);
    }
    return maps;
}

} // namespace zorvik::optical
