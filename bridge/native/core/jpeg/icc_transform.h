#pragma once

#include "native/core/io/file_view.h"
#include "native/core/result.h"

#include <cstdint>
#include <span>

namespace zorvik {

// A Little CMS 2 transform from an embedded ICC profile to sRGB: 8-bit
// interleaved RGB on both sides, perceptual intent, no flags. Move-only; one
// thread at a time.
class IccTransform {
public:
    // Failures: "Invalid ICC profile" (the profile or the built-in sRGB
    // profile cannot be created), "ICC transform creation failed" (for
    // example a profile whose colour space is not RGB).
    static Result<IccTransform> toSrgb(std::span<const std::uint8_t> profile);

    IccTransform(IccTransform&& other) noexcept : transform_(other.transform_) {
        other.transform_ = nullptr;
    }
    IccTransform& operator=(IccTransform&& other) noexcept;
    IccTransform(const IccTransform&) = delete;
    IccTransform& operator=(const IccTransform&) = delete;
    ~IccTransform();

    // Pixels converted between two questions to a stop: about a millisecond
    // of work for a matrix-shaper profile.
    static constexpr std::uint64_t kStopBatchPixels = 65'536;

    // Converts `count` RGB8 pixels in place.
    void apply(std::uint8_t* pixels, std::uint64_t count) const;

    // The same, asking `stop` before every kStopBatchPixels pixels. Returns
    // false when it stopped; the pixels are then partly converted.
    [[nodiscard]] bool apply(std::uint8_t* pixels, std::uint64_t count,
                             FileReadCancellation stop) const;

private:
    explicit IccTransform(void* transform) : transform_(transform) {}
    void* transform_;
};

} // namespace zorvik
