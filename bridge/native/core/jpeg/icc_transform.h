#pragma once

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

    // Converts `count` RGB8 pixels in place.
    void apply(std::uint8_t* pixels, std::uint64_t count) const;

private:
    explicit IccTransform(void* transform) : transform_(transform) {}
    void* transform_;
};

} // namespace zorvik
