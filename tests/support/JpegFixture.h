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

// A dark frame as photo editors export one, for the decode bounds that go by
// a file's bytes: `width` x `height` pixels of near black (a faint glow in
// the middle, up to `glow` levels) holding one sharp `subject` (RGB8, tightly
// packed rows) with its top left corner at (subjectX, subjectY).
struct DarkFrame {
    int width = 0;
    int height = 0;
    int quality = 90;
    int glow = 6;
    // One luma channel (the subject turned grey) instead of YCbCr 4:2:0.
    bool grayscale = false;
    // The scans: false for libjpeg's standard progression, as editors write
    // it (the DC coefficients in two passes, then the AC bands; a black 4:2:0
    // frame takes 0.38 bytes per 64 pixels); true for the least a block can
    // be coded in, as files made to cost memory are (one DC scan at full
    // precision and one AC scan a component: a bit a block, 0.13 bytes per
    // 64 grey pixels).
    bool oneBitPerBlock = false;
    const std::uint8_t* subject = nullptr;
    int subjectWidth = 0;
    int subjectHeight = 0;
    int subjectX = 0;
    int subjectY = 0;
    // Body of an APP1 Exif segment (see ExifBuilder::app1Payload); empty for none.
    std::vector<std::uint8_t> exif;
};

// The frame encoded by libjpeg, progressive with optimised Huffman tables.
// Its rows are made as they are encoded, so only libjpeg's coefficients of
// the picture are held (128 bytes a block: 180 MB at 61 megapixels).
std::vector<std::uint8_t> makeDarkFrameJpeg(const DarkFrame& frame);

// Inserts marker segments right after SOI (each payload gets its marker and length).
std::vector<std::uint8_t>
insertSegments(const std::vector<std::uint8_t>& jpeg,
               const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& segments);

} // namespace zorvik::test
