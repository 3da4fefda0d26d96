#pragma once

#include <lcms2.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

// ICC profiles as cameras and editors embed them, made with Little CMS at
// test time (no profile files are kept). Header-only: for test and benchmark
// targets that link Little CMS (through ZorvikNative).
namespace zorvik::test {

// The bytes of `profile`, which it closes.
inline std::vector<std::uint8_t> savedProfile(cmsHPROFILE profile) {
    if (profile == nullptr) {
        throw std::runtime_error("ICC profile could not be made");
    }
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size) != 0) {
        bytes.resize(size);
        if (cmsSaveProfileToMem(profile, bytes.data(), &size) == 0) {
            bytes.clear();
        }
    }
    cmsCloseProfile(profile);
    if (bytes.empty()) {
        throw std::runtime_error("ICC profile could not be saved");
    }
    return bytes;
}

// A matrix-shaper RGB profile with Adobe RGB (1998)'s D65 white point and
// primaries and the tone curve of exponent `gamma` (Adobe RGB's own is
// 563/256); other exponents give further distinct wide-gamut profiles.
inline std::vector<std::uint8_t> adobeRgbProfile(double gamma = 563.0 / 256.0) {
    const cmsCIExyY white = {0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return savedProfile(profile);
}

// Little CMS's sRGB profile, as edited and exported files embed one.
inline std::vector<std::uint8_t> srgbProfile() {
    return savedProfile(cmsCreate_sRGBProfile());
}

} // namespace zorvik::test
