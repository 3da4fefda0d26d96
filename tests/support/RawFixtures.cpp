/*
 * Builds small RAW files in memory by filling TIFF directories with tags and attaching pixel
 * strips, JPEGs and the maker note as blobs, which build() turns into one byte vector. The DNG
 * takes its pixels from a formula that callers can evaluate too, so decoded values can be checked
 * against it. The ARW is built twice when it carries a maker note, because that note contains an
 * offset counted from the start of the file.
 */
#include "tests/support/RawFixtures.h"

#include "tests/support/JpegFixture.h"
#include "tests/support/TiffBuilder.h"

namespace zorvik::test {

std::vector<std::uint8_t> testJpeg(int width, int height, std::uint32_t seed,
                                   std::vector<std::uint8_t> exif) {
    JpegOptions options;
    options.width = width;
    options.height = height;
    options.seed = seed;
    options.exif = std::move(exif);
    return makeJpeg(options);
}

char syntheticDngColour(std::uint32_t y, std::uint32_t x) {
    if (y % 2 == 0) {
        return x % 2 == 0 ? 'R' : 'G';
    }
    return x % 2 == 0 ? 'G' : 'B';
}

std::uint16_t syntheticDngSample(std::uint32_t y, std::uint32_t x) {
    // Distinct levels per colour (red bright, blue dark) with a gentle
    // gradient, so that swapped colours show in every statistic.
    const std::uint32_t gradient = (x + y) % 64;
    // The ranges never overlap: red spans 3200 to 3704, green 1600 to 1852 and blue 300 to 426,
    // all below the default white level of 4095. At y = 1, x = 2 the gradient is 3 and the colour
    // green, giving 1612.
    switch (syntheticDngColour(y, x)) {
    case 'R':
        return static_cast<std::uint16_t>(3200 + gradient * 8);
    case 'G':
        return static_cast<std::uint16_t>(1600 + gradient * 4);
    default:
        return static_cast<std::uint16_t>(300 + gradient * 2);
    }
}

std::vector<std::uint8_t> makeSyntheticDng(const DngOptions& o) {
    TiffBuilder tiff;
    const int ifd0 = tiff.addIfd();
    const int raw = tiff.addIfd();

    // NewSubfileType 1 marks IFD0 as a reduced-resolution image when it carries the preview; the
    // full-size raw sits in its own directory, reached through the SubIFDs tag 330.
    tiff.addLong(ifd0, 254, o.preview.empty() ? 0 : 1);
    tiff.addAscii(ifd0, 271, "Zorvik");
    tiff.addAscii(ifd0, 272, "Synthetic DNG");
    tiff.addShort(ifd0, 274, o.orientation);
    tiff.addBytes(ifd0, 50706, {1, 4, 0, 0});
    tiff.addBytes(ifd0, 50707, {1, 1, 0, 0});
    tiff.addAscii(ifd0, 50708, "Zorvik Synthetic");
    // XYZ to camera: the camera sees linear sRGB.
    tiff.addRationals(ifd0, 50721,
                      {32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415,
                       10000, 557, 10000, -2040, 10000, 10570, 10000},
                      true);
    tiff.addShort(ifd0, 50778, 21);
    // AsShotNeutral: a grey object reads 0.5, 1 and 0.8 in red, green and blue, so white balance
    // has to multiply by 2, 1 and 1.25.
    tiff.addRationals(ifd0, 50728, {1, 2, 1, 1, 4, 5}, false);
    if (!o.preview.empty()) {
        const int blob = tiff.addBlob(o.preview);
        tiff.addBlobOffset(ifd0, 513, blob, 514);
    }
    tiff.addIfdPointer(ifd0, 330, raw);

    std::vector<std::uint8_t> strip;
    strip.reserve(std::size_t{o.rawWidth} * o.rawHeight * 2);
    for (std::uint32_t r = 0; r < o.rawHeight; ++r) {
        for (std::uint32_t c = 0; c < o.rawWidth; ++c) {
            std::uint16_t v = 0;
            // Margin samples stay 0. Subtracting the margins keeps red at the visible corner even
            // when they are odd: with top = left = 1, buffer position (1, 1) holds sample (0, 0).
            if (r >= o.top && c >= o.left) {
                v = syntheticDngSample(r - o.top, c - o.left);
            }
            tiff.put16(strip, v);
        }
    }
    // The size is read before the strip is moved into the builder, since a moved-from vector no
    // longer reliably has it.
    const auto stripBytes = static_cast<std::uint32_t>(strip.size());
    const int stripBlob = tiff.addBlob(std::move(strip));
    tiff.addLong(raw, 254, 0);
    tiff.addLong(raw, 256, o.rawWidth);
    tiff.addLong(raw, 257, o.rawHeight);
    tiff.addShort(raw, 258, 16);
    tiff.addShort(raw, 259, 1);
    tiff.addShort(raw, 262, 32803);
    tiff.addShort(raw, 274, o.orientation);
    tiff.addBlobOffset(raw, 273, stripBlob);
    tiff.addShort(raw, 277, 1);
    tiff.addLong(raw, 278, o.rawHeight);
    tiff.addLong(raw, 279, stripBytes);
    tiff.addShort(raw, 284, 1);
    tiff.addShorts(raw, 33421, {2, 2});
    tiff.addBytes(raw, 33422, {0, 1, 1, 2});
    tiff.addLong(raw, 50717, o.whiteLevel);
    // ActiveArea is top, left, bottom, right with the last two exclusive, so there are margins
    // only above and to the left.
    tiff.addLongs(raw, 50829, {o.top, o.left, o.rawHeight, o.rawWidth});
    return tiff.build();
}

namespace {

std::vector<std::uint8_t> sonyMakerNote(const ArwOptions& o, std::uint32_t offset) {
    // A maker note IFD as Sony writes it: no header, offsets from the start
    // of the file. Entries: 0x201b FocusMode (BYTE), 0x2027 FocusLocation
    // (4 SHORT, out of line right after the IFD).
    TiffBuilder le;
    std::vector<std::uint8_t> out;
    le.put16(out, 2);
    le.put16(out, 0x201b);
    le.put16(out, 1);
    le.put32(out, 1);
    // A value shorter than four bytes sits in the entry itself, left-aligned and padded with
    // zeros.
    out.push_back(static_cast<std::uint8_t>(o.focusMode));
    out.insert(out.end(), {0, 0, 0});
    le.put16(out, 0x2027);
    le.put16(out, 3);
    le.put32(out, 4);
    // The eight bytes of FocusLocation follow the entry count (2), two 12-byte entries and the
    // next-IFD link (4), so a note placed at 1000 points to 1030.
    le.put32(out, offset + 2 + 2 * 12 + 4);
    le.put32(out, 0);
    for (auto v : o.focusLocation) {
        le.put16(out, v);
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> makeSyntheticArw(const ArwOptions& o) {
    TiffBuilder tiff;
    const int ifd0 = tiff.addIfd();
    const int ifd1 = tiff.addIfd();
    const int raw = tiff.addIfd();
    const int exif = tiff.addIfd();
    tiff.setNext(ifd0, ifd1);

    auto preview = o.preview.empty() ? testJpeg(320, 240) : o.preview;
    auto thumbnail = o.thumbnail.empty() ? testJpeg(160, 120) : o.thumbnail;

    tiff.addLong(ifd0, 254, 1);
    tiff.addAscii(ifd0, 271, "SONY");
    tiff.addAscii(ifd0, 272, o.model);
    tiff.addShort(ifd0, 274, o.orientation);
    tiff.addAscii(ifd0, 306, o.dateTime);
    tiff.addBlobOffset(ifd0, 513, tiff.addBlob(preview), 514);
    tiff.addIfdPointer(ifd0, 330, raw);
    tiff.addIfdPointer(ifd0, 34665, exif);

    tiff.addLong(ifd1, 254, 1);
    tiff.addBlobOffset(ifd1, 513, tiff.addBlob(thumbnail), 514);

    std::vector<std::uint8_t> strip;
    for (std::uint32_t r = 0; r < o.rawHeight; ++r) {
        for (std::uint32_t c = 0; c < o.rawWidth; ++c) {
            // A repeatable pattern from 512 to 2559, which fits the declared 14 bits though each
            // sample takes a 16-bit word; row 1, column 2 gives 545.
            tiff.put16(strip, static_cast<std::uint16_t>(512 + ((r * 7 + c * 13) % 2048)));
        }
    }
    const auto stripBytes = static_cast<std::uint32_t>(strip.size());
    tiff.addLong(raw, 254, 0);
    tiff.addLong(raw, 256, o.rawWidth);
    tiff.addLong(raw, 257, o.rawHeight);
    tiff.addShort(raw, 258, 14);
    tiff.addShort(raw, 259, 1);
    tiff.addShort(raw, 262, 32803);
    tiff.addBlobOffset(raw, 273, tiff.addBlob(std::move(strip)));
    tiff.addShort(raw, 277, 1);
    tiff.addLong(raw, 278, o.rawHeight);
    tiff.addLong(raw, 279, stripBytes);
    tiff.addShorts(raw, 33421, {2, 2});
    tiff.addBytes(raw, 33422, {0, 1, 1, 2});

    tiff.addAscii(exif, 36867, o.dateTimeOriginal);
    tiff.addShort(exif, 34855, o.iso);
    tiff.addLong(exif, 40962, o.rawWidth);
    tiff.addLong(exif, 40963, o.rawHeight);
    if (!o.lensModel.empty()) {
        tiff.addAscii(exif, 0xa434, o.lensModel);
    }
    // The pairs hold pointers, so the option vectors are not copied; an empty one leaves its tag
    // out.
    for (const auto& [tag, value] :
         {std::pair{0x920a, &o.focalLength}, std::pair{0x829d, &o.fNumber},
          std::pair{0x829a, &o.exposureTime}}) {
        if (!value->empty()) {
            tiff.addRationals(exif, static_cast<std::uint16_t>(tag), *value, false);
        }
    }
    int makerNote = -1;
    if (o.focusMode >= 0) {
        // The note's position is unknown until the file is laid out, so a first version with
        // offset 0 reserves its space.
        makerNote = tiff.addBlob(sonyMakerNote(o, 0));
        tiff.addBlobValue(exif, 0x927c, TiffBuilder::Undefined, makerNote);
    }
    auto bytes = tiff.build();
    if (makerNote >= 0) {
        // The offset comes from the layout just built. The replacement has the same length, 38
        // bytes, so the second build has no size change that would shift the note away from the
        // offset written into it.
        tiff.setBlob(makerNote, sonyMakerNote(o, tiff.blobOffset(makerNote)));
        bytes = tiff.build();
    }
    return bytes;
}

} // namespace zorvik::test
