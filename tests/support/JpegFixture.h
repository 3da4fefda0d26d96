#pragma once

#include <cstdint>
#include <vector>

namespace zorvik::test {

struct JpegOptions {
    int width = 64;
    int height = 48;
    int quality = 90;
    // TurboJPEG subsampling (TJSAMP_*); 2 is 4:2:0.
    int subsampling = 2;
    bool progressive = false;
    bool grayscale = false;
    std::uint32_t seed = 1;
    // Body of an APP1 Exif segment (see ExifBuilder::app1Payload); empty for none.
    std::vector<std::uint8_t> exif;
    // An ICC profile, split into APP2 "ICC_PROFILE" chunks; empty for none.
    std::vector<std::uint8_t> icc;
};

// Photograph-like RGB8 pixels: smooth gradients, edges and seeded noise, so
// that decoders and focus measures see detail rather than flat colour.
std::vector<std::uint8_t> makePhotoPixels(int width, int height, std::uint32_t seed);

// Encodes RGB8 (or gray8 when options.grayscale) pixels with TurboJPEG and
// inserts the Exif and ICC segments right after SOI.
std::vector<std::uint8_t> encodeJpeg(const std::uint8_t* pixels, const JpegOptions& options);

// encodeJpeg(makePhotoPixels(...)).
std::vector<std::uint8_t> makeJpeg(const JpegOptions& options);

// Inserts marker segments right after SOI (each payload gets its marker and length).
std::vector<std::uint8_t>
insertSegments(const std::vector<std::uint8_t>& jpeg,
               const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& segments);

} // namespace zorvik::test
