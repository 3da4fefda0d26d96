/*
 * Decodes a JPEG to RGB8 through TurboJPEG in two stages: the library shrinks while decoding, by
 * the smallest factor that still covers the requested size, and resizeBilinear does the rest. The
 * decode first runs the checks that need no pixel memory, then asks the process-wide
 * DecodeMemoryBudget for admission, and only then produces pixels. A stop during the wait or the
 * decode returns kJpegDecodeCancelled without the prefix that other failures carry. Allocation
 * failures are caught at the entry point and become ordinary failures.
 */
#include "native/core/jpeg/turbo_decoder.h"

#include "native/core/jpeg/decode_memory_budget.h"
#include "native/core/jpeg/guarded_jpeg_decompress.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace zorvik {
namespace {

constexpr std::string_view kPrefix = "JPEG turbo decode: ";
constexpr std::uint64_t kMaxPixels = 100'000'000;

Failure fail(std::string_view message) {
    return Failure{std::string(kPrefix) + std::string(message)};
}

// A failing TurboJPEG call: the step's name and the library's text for the
// decompressor (or its global text when there is none yet).
Failure libraryFailure(std::string_view step, tjhandle handle) {
    const char* text = tjGetErrorStr2(handle);
    return fail(std::string(step) + ": " + (text != nullptr && *text ? text : "unknown error"));
}

// Owns the handle, so each return from decode, and an exception too, releases it. Initialisation
// can fail, so the handle has to be tested before use.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle != nullptr) {
            tjDestroy(handle);
        }
    }
};

// The memory a decode holds, from above: the output, and either the
// coefficients of the whole picture (a progressive JPEG keeps 64 of 16 bits
// per block of every component until its last scan; counted as if no
// component were subsampled) or a band of 16 rows of every component.
std::uint64_t expectedDecodeBytes(bool progressive, std::uint64_t width, std::uint64_t height,
                                  std::uint64_t components, std::uint64_t outputBytes) {
    // Rounds each side up to whole 16-pixel units of two blocks. For 4000 x 3000 with 3 components
    // that is 500 x 376 blocks: a progressive picture counts 3 * 500 * 376 * 128 = 72,192,000
    // bytes, a baseline one 3 * 500 * 8 * 16 * 2 = 384,000, and the output is added to either.
    const std::uint64_t blocksWide = (width + 15) / 16 * 2;
    const std::uint64_t blocksHigh = (height + 15) / 16 * 2;
    const std::uint64_t working = progressive ? components * blocksWide * blocksHigh * 128
                                              : components * blocksWide * 8 * 16 * 2;
    return working + outputBytes;
}

std::string megabytes(std::uint64_t bytes) {
    // Rounds up, so 1,000,001 bytes read as 2 MB and a small need never shows as 0 MB.
    return std::to_string((bytes + 999'999) / 1'000'000) + " MB";
}

Result<OwnedImage> decode(ByteSpan bytes, std::uint32_t maxDimension, FileReadCancellation stop) {
    if (bytes.size() < 2 || bytes[0] != 0xff || bytes[1] != 0xd8) {
        return fail("missing JPEG start marker");
    }
    // TurboJPEG 2.x reports lossless and 12-bit JPEGs only as a generic
    // header error; name them from the frame header first.
    if (const auto frame = findJpegFrame(bytes)) {
        if (frame->width < 1 || frame->height < 1 ||
            std::uint64_t{frame->width} * frame->height > kMaxPixels) {
            return fail("source dimensions exceed 100 megapixel safety limit");
        }
        if (frame->precision != 8) {
            return fail("only 8-bit JPEG samples are supported");
        }
        if (frame->lossless()) {
            return fail("lossless JPEG mode is unsupported");
        }
    }

    Decompressor decompressor;
    if (decompressor.handle == nullptr) {
        return libraryFailure("initialize decoder", nullptr);
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decompressor.handle, bytes.data(),
                            static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling,
                            &colorspace) != 0) {
        return libraryFailure("read header", decompressor.handle);
    }
    // The limit is tested again on the library's own numbers, because the walk above may have
    // found no frame.
    if (width < 1 || height < 1 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels) {
        return fail("source dimensions exceed 100 megapixel safety limit");
    }
    // CMYK and YCCK pictures end here.
    if (colorspace != TJCS_RGB && colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY) {
        return fail("unsupported JPEG color space");
    }
    const auto longer = static_cast<std::uint64_t>(std::max(width, height));
    const std::uint64_t target = maxDimension == 0 ? longer : maxDimension;
    if (target >= (std::uint64_t{1} << 31)) {
        return fail("unsupported requested dimension");
    }

    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    if (factors == nullptr || factorCount <= 0) {
        return libraryFailure("list scales", nullptr);
    }
    // Starting from 1/1 with the full length as best means that only real reductions can win,
    // never an enlargement. With a longer side of 4000 and a target of 1100, 3/8 gives 1500 and is
    // chosen, while 1/4 gives 1000 and is too small. A target of 1000 takes 1/4 exactly, and a
    // target at or above 4000 keeps 1/1.
    tjscalingfactor chosen{1, 1};
    std::uint64_t best = longer;
    for (int i = 0; i < factorCount; ++i) {
        const auto num = static_cast<std::uint64_t>(factors[i].num);
        const auto denom = static_cast<std::uint64_t>(factors[i].denom);
        if (num == 0 || denom == 0) {
            continue;
        }
        // Rounds up as TJSCALED does, so the size compared here is the size decoded later.
        const std::uint64_t scaled = (longer * num + denom - 1) / denom;
        if (scaled >= target && scaled < best) {
            chosen = factors[i];
            best = scaled;
        }
    }
    const int scaledWidth = TJSCALED(width, chosen);
    const int scaledHeight = TJSCALED(height, chosen);
    if (scaledWidth <= 0 || scaledHeight <= 0 ||
        static_cast<std::uint64_t>(scaledWidth) >
            kMaxPixels / static_cast<std::uint64_t>(scaledHeight)) {
        return fail("decoded dimensions exceed safety limit");
    }

    // Everything that can refuse the decode, and the stop, before it waits for
    // memory or allocates any.
    if (auto bounded = checkJpegDecodeBounds(bytes); !bounded) {
        return fail("decompress pixels: " + bounded.error());
    }
    if (stop.cancelled()) {
        return Failure{std::string(kJpegDecodeCancelled)};
    }
    // The earlier frame was local to its check, so it is looked up again. Without one, the
    // estimate assumes 3 components and a picture that is not progressive.
    const auto frame = findJpegFrame(bytes);
    const std::uint64_t components = frame ? std::max<std::uint8_t>(frame->components, 1) : 3;
    const std::uint64_t needed = expectedDecodeBytes(
        frame && frame->progressive(), static_cast<std::uint64_t>(width),
        static_cast<std::uint64_t>(height), components,
        static_cast<std::uint64_t>(scaledWidth) * static_cast<std::uint64_t>(scaledHeight) * 3);
    DecodeMemoryBudget& budget = DecodeMemoryBudget::process();
    // Tested before admit, so a picture larger than the whole limit fails at once with its size
    // and need in the message instead of entering the wait.
    if (needed > budget.limit()) {
        return fail(std::string(frame && frame->progressive() ? "progressive " : "") +
                    std::to_string(width) + "x" + std::to_string(height) + " picture needs about " +
                    megabytes(needed) + " to decode, more than the decode memory limit of " +
                    megabytes(budget.limit()));
    }
    // Kept in a local so that it lasts through the pixel decode and the resize. An empty result is
    // reported as a cancellation.
    const std::optional<DecodeMemoryBudget::Admission> admission = budget.admit(needed, stop);
    if (!admission) {
        return Failure{std::string(kJpegDecodeCancelled)};
    }

    OwnedImage image;
    image.width = static_cast<std::uint32_t>(scaledWidth);
    image.height = static_cast<std::uint32_t>(scaledHeight);
    image.stride = std::uint64_t{3} * image.width;
    // Stop on warnings: a damaged stream fails rather than decoding grey.
    // Every factor TurboJPEG lists is a number of eighths.
    JpegPixelDecode pixels;
    pixels.bytes = bytes;
    // True because checkJpegDecodeBounds accepted these same bytes above; that call must stay
    // ahead of this one.
    pixels.boundsChecked = true;
    // Multiplying first keeps the division exact: 3/8 gives 3, 1/4 gives 2 and 1/1 gives 8.
    pixels.scaleEighths = chosen.num * 8 / chosen.denom;
    pixels.pixels = &image.pixels;
    pixels.width = image.width;
    pixels.height = image.height;
    pixels.stopOnWarning = true;
    pixels.stop = stop;
    if (auto decoded = decompressJpegPixels(pixels); !decoded) {
        // Passed on without a prefix, so that callers can recognise it by comparing the whole
        // text.
        if (decoded.error() == kJpegDecodeCancelled) {
            return Failure{decoded.error()};
        }
        return fail("decompress pixels: " + decoded.error());
    }

    const auto larger = static_cast<std::uint64_t>(std::max(scaledWidth, scaledHeight));
    // True when the factor met the target exactly or the source was no larger than it; the picture
    // is never scaled up.
    if (larger <= target) {
        return image;
    }
    // Both sides are scaled by target / larger and rounded to the nearest pixel. A 1500 x 1125
    // decode with a target of 1100 becomes 1100 x 825. The minimum of 1 keeps a very thin picture
    // from losing its short side.
    const std::uint64_t newWidth =
        std::max<std::uint64_t>(1, (scaledWidth * target + larger / 2) / larger);
    const std::uint64_t newHeight =
        std::max<std::uint64_t>(1, (scaledHeight * target + larger / 2) / larger);
    if (newWidth > kMaxPixels / newHeight) {
        return fail("resized dimensions exceed safety limit");
    }
    return resizeBilinear(image, static_cast<std::uint32_t>(newWidth),
                          static_cast<std::uint32_t>(newHeight));
}

// The two source indexes that one output index blends, and the weight of the second; the first
// gets 1 - f.
struct Tap {
    std::uint32_t i0 = 0;
    std::uint32_t i1 = 0;
    double f = 0;
};

// Source positions of each output index, pixel centres aligned.
std::vector<Tap> taps(std::uint32_t source, std::uint32_t target) {
    std::vector<Tap> result(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        // Going from 4 to 2 pixels, index 0 maps to 0.5 and blends pixels 0 and 1 equally. Going
        // from 2 to 4, index 0 maps to -0.25, and the clamps turn that into pixel 0 with weight 0.
        // The source must be at least 1, or source - 1 would wrap.
        const double s = (i + 0.5) * source / target - 0.5;
        const double first = std::clamp(std::floor(s), 0.0, static_cast<double>(source - 1));
        Tap& tap = result[i];
        tap.i0 = static_cast<std::uint32_t>(first);
        // At the last pixel both indexes are the same, so nothing past the edge is read.
        tap.i1 = std::min(tap.i0 + 1, source - 1);
        tap.f = std::clamp(s - first, 0.0, 1.0);
    }
    return result;
}

} // namespace

Result<OwnedImage> decodeJpegTurbo(ByteSpan bytes, std::uint32_t maxDimension,
                                   FileReadCancellation stop) {
    try {
        return decode(bytes, maxDimension, stop);
    } catch (const std::bad_alloc&) {
        return fail("pixel allocation failed");
    }
}

OwnedImage resizeBilinear(const OwnedImage& source, std::uint32_t width, std::uint32_t height) {
    // A zero side returns early with the requested size but no pixels made here, which also keeps
    // zero away from taps.
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0) {
        OwnedImage empty;
        empty.width = width;
        empty.height = height;
        empty.stride = std::uint64_t{3} * width;
        return empty;
    }
    OwnedImage out = OwnedImage::packed(width, height);
    // The positions depend on one axis each, so they are worked out once per column and row and
    // not for each pixel.
    const std::vector<Tap> columns = taps(source.width, width);
    const std::vector<Tap> rows = taps(source.height, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const Tap& row = rows[y];
        const std::uint8_t* top = source.pixels.data() + row.i0 * source.stride;
        const std::uint8_t* bottom = source.pixels.data() + row.i1 * source.stride;
        std::uint8_t* target = out.pixels.data() + y * out.stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Tap& column = columns[x];
            const std::size_t a = std::size_t{column.i0} * 3;
            const std::size_t b = std::size_t{column.i1} * 3;
            for (int c = 0; c < 3; ++c) {
                // Blends along the upper and lower row first, then between the two results, for
                // each of the three channels.
                const double upper = (1 - column.f) * top[a + c] + column.f * top[b + c];
                const double lower = (1 - column.f) * bottom[a + c] + column.f * bottom[b + c];
                const double value = (1 - row.f) * upper + row.f * lower;
                // Adding 0.5 makes the cast round to nearest. The blend of bytes peaks at 255, so
                // the sum stays below 256 and fits.
                target[std::size_t{x} * 3 + c] = static_cast<std::uint8_t>(value + 0.5);
            }
        }
    }
    return out;
}

} // namespace zorvik
