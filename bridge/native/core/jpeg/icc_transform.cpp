/*
 * Builds a Little CMS transform out of the bytes of an ICC profile and runs it over RGB8 pixels in
 * place. toSrgb opens both profiles, makes the transform and gives its handle to an IccTransform,
 * which deletes it when destroyed or assigned over. The cancellable apply cuts the work into small
 * batches and hands each to the plain apply.
 */
#include "native/core/jpeg/icc_transform.h"

#include <lcms2.h>

#include <algorithm>
#include <limits>

namespace zorvik {

Result<IccTransform> IccTransform::toSrgb(std::span<const std::uint8_t> profile) {
    // The size is narrowed to 32 bits for the library below; a larger one would be cut to a wrong
    // length.
    if (profile.size() > std::numeric_limits<cmsUInt32Number>::max()) {
        return Failure{"Invalid ICC profile"};
    }
    cmsHPROFILE source =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Either profile can fail alone, so only the one that was opened is closed.
    if (source == nullptr || srgb == nullptr) {
        if (source != nullptr) {
            cmsCloseProfile(source);
        }
        if (srgb != nullptr) {
            cmsCloseProfile(srgb);
        }
        return Failure{"Invalid ICC profile"};
    }
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    // The finished transform no longer needs its profiles. Closing them before the null check
    // covers success and failure alike.
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    if (transform == nullptr) {
        return Failure{"ICC transform creation failed"};
    }
    return IccTransform(transform);
}

IccTransform& IccTransform::operator=(IccTransform&& other) noexcept {
    // Without this test a self-move would delete the handle and then keep it.
    if (this != &other) {
        if (transform_ != nullptr) {
            cmsDeleteTransform(transform_);
        }
        transform_ = other.transform_;
        other.transform_ = nullptr;
    }
    return *this;
}

IccTransform::~IccTransform() {
    if (transform_ != nullptr) {
        cmsDeleteTransform(transform_);
    }
}

void IccTransform::apply(std::uint8_t* pixels, std::uint64_t count) const {
    // cmsDoTransform takes a 32-bit pixel count.
    constexpr std::uint64_t kBatch = std::uint64_t{1} << 30;
    while (count > 0) {
        const std::uint64_t n = std::min(count, kBatch);
        cmsDoTransform(transform_, pixels, pixels, static_cast<cmsUInt32Number>(n));
        pixels += n * 3;
        count -= n;
    }
}

bool IccTransform::apply(std::uint8_t* pixels, std::uint64_t count,
                         FileReadCancellation stop) const {
    while (count > 0) {
        // Asked ahead of each batch, so a count of 0 returns true without asking.
        if (stop.cancelled()) {
            return false;
        }
        const std::uint64_t n = std::min(count, kStopBatchPixels);
        apply(pixels, n);
        pixels += n * 3;
        count -= n;
    }
    return true;
}

} // namespace zorvik
