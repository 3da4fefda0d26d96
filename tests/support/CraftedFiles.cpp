#include "tests/support/CraftedFiles.h"

#include "tests/support/JpegFixture.h"
#include "tests/support/ScanBombJpeg.h"
#include "tests/support/TiffBuilder.h"

#include <algorithm>
#include <stdexcept>

namespace zorvik::test {

namespace {

// The offset just past the entropy-coded data that starts at `from`: the
// next marker that is neither a stuffed zero nor a restart marker.
std::size_t entropyEnd(const std::vector<std::uint8_t>& jpeg, std::size_t from) {
    for (std::size_t i = from; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xff) {
            continue;
        }
        const std::uint8_t next = jpeg[i + 1];
        if (next != 0x00 && next != 0xff && (next < 0xd0 || next > 0xd7)) {
            return i;
        }
    }
    throw std::runtime_error("JPEG without an end of its entropy-coded data");
}

// Where each scan (its SOS marker) starts, and where EOI stands.
struct ScanLayout {
    std::vector<std::size_t> scans;
    std::size_t eoi = 0;
};

ScanLayout scanLayout(const std::vector<std::uint8_t>& jpeg) {
    ScanLayout layout;
    std::size_t i = 2; // past SOI
    while (i + 2 <= jpeg.size()) {
        if (jpeg[i] != 0xff) {
            throw std::runtime_error("JPEG marker expected");
        }
        const std::uint8_t marker = jpeg[i + 1];
        if (marker == 0xd9) {
            layout.eoi = i;
            return layout;
        }
        if (i + 4 > jpeg.size()) {
            break;
        }
        const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
        if (marker == 0xda) {
            layout.scans.push_back(i);
            i = entropyEnd(jpeg, i + 2 + length);
        } else {
            i += 2 + length;
        }
    }
    throw std::runtime_error("JPEG without EOI");
}

std::vector<std::uint8_t> blackJpeg(int width, int height, bool progressive) {
    JpegOptions options;
    options.width = width;
    options.height = height;
    options.progressive = progressive;
    const std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, 0);
    return encodeJpeg(pixels.data(), options);
}

} // namespace

namespace {

// Writes Huffman codes and extra bits MSB first, stuffing a zero after every
// 0xFF byte and padding the last byte with ones, as a JPEG scan's data is.
class ScanBits {
public:
    void put(std::uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            current_ = static_cast<std::uint8_t>(current_ << 1 | ((bits >> i) & 1));
            if (++filled_ == 8) {
                flush();
            }
        }
    }
    std::vector<std::uint8_t> finish() {
        while (filled_ != 0) {
            put(1, 1);
        }
        return std::move(bytes_);
    }

private:
    void flush() {
        bytes_.push_back(current_);
        if (current_ == 0xff) {
            bytes_.push_back(0x00);
        }
        current_ = 0;
        filled_ = 0;
    }
    std::vector<std::uint8_t> bytes_;
    std::uint8_t current_ = 0;
    int filled_ = 0;
};

int floorLog2(std::uint32_t value) {
    int log = 0;
    while (value >>= 1) {
        ++log;
    }
    return log;
}

} // namespace

std::vector<std::uint8_t> progressiveScanBomb(int width, int height, int repeats) {
    JpegOptions options;
    options.width = width;
    options.height = height;
    options.progressive = true;
    const std::vector<std::uint8_t> grey(std::size_t(width) * height * 3, 128);
    const std::vector<std::uint8_t> jpeg = encodeJpeg(grey.data(), options);
    const ScanLayout layout = scanLayout(jpeg);

    // The repeated scan: the luma's AC coefficients 1-63, a first pass at
    // full precision (Ah = Al = 0), which a decoder takes again without a
    // warning once the picture's own scans finished them. The flat picture
    // has no AC energy, so the whole scan is a few end-of-band runs (at most
    // 32,767 blocks each: symbol 16 n for a run of 2^n and more, n extra
    // bits), each a 2-bit code of a table of its own.
    const std::uint32_t blocks =
        static_cast<std::uint32_t>((width + 7) / 8) * static_cast<std::uint32_t>((height + 7) / 8);
    std::vector<std::uint32_t> runs;
    for (std::uint32_t left = blocks; left > 0;) {
        const std::uint32_t run = std::min<std::uint32_t>(left, 32767);
        runs.push_back(run);
        left -= run;
    }
    std::vector<std::uint8_t> symbols;
    for (const std::uint32_t run : runs) {
        const auto symbol = static_cast<std::uint8_t>(floorLog2(run) << 4);
        if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) {
            symbols.push_back(symbol);
        }
    }
    if (symbols.size() > 3) {
        throw std::runtime_error("scan bomb: too many run lengths for 2-bit codes");
    }
    ScanBits bits;
    for (const std::uint32_t run : runs) {
        const int n = floorLog2(run);
        const auto code = static_cast<std::uint32_t>(
            std::find(symbols.begin(), symbols.end(), static_cast<std::uint8_t>(n << 4)) -
            symbols.begin());
        bits.put(code, 2);
        bits.put(run - (std::uint32_t{1} << n), n);
    }
    std::vector<std::uint8_t> scan = {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3f, 0x00};
    const std::vector<std::uint8_t> data = bits.finish();
    scan.insert(scan.end(), data.begin(), data.end());
    // AC table 0: the run symbols, all of code length 2.
    std::vector<std::uint8_t> table = {0xff,
                                       0xc4,
                                       0x00,
                                       static_cast<std::uint8_t>(2 + 1 + 16 + symbols.size()),
                                       0x10,
                                       0x00,
                                       static_cast<std::uint8_t>(symbols.size())};
    table.resize(table.size() + 14, 0);
    table.insert(table.end(), symbols.begin(), symbols.end());

    std::vector<std::uint8_t> bomb(jpeg.begin(), jpeg.begin() + layout.eoi);
    bomb.insert(bomb.end(), table.begin(), table.end());
    for (int i = 0; i < repeats; ++i) {
        bomb.insert(bomb.end(), scan.begin(), scan.end());
    }
    bomb.insert(bomb.end(), jpeg.begin() + layout.eoi, jpeg.end());
    return bomb;
}

std::vector<std::uint8_t> scanLimitBomb() {
    return scanBombJpeg(499, 10000, 9990);
}

int jpegScanCount(const std::vector<std::uint8_t>& jpeg) {
    return static_cast<int>(scanLayout(jpeg).scans.size());
}

std::vector<std::uint8_t> darkPreview() {
    return blackJpeg(768, 512, false);
}

std::uint64_t panasonicSensorBytes(std::uint32_t width, std::uint32_t height) {
    constexpr std::uint64_t block = 0x4000;
    const std::uint64_t packed = (std::uint64_t{width} * height + 13) / 14 * 16;
    return (packed + block - 1) / block * block;
}

namespace {

// A Panasonic-like RW2 of `fileBytes` at least, its sensor data (`sensorBytes`
// of zeros) last: LibRaw takes a TIFF whose tag 1 holds four bytes for
// Panasonic's RW2 (its version), tags 2 and 3 for the sensor's size, 9 for
// the colour pattern, 10 for the sample depth, 46 for the embedded JPEG and
// 280 for where the packed sensor data starts. Filler before the sensor data
// brings the file to its size.
std::vector<std::uint8_t> panasonicContainer(std::uint16_t width, std::uint16_t height,
                                             std::uint32_t sensorBytes, std::size_t fileBytes,
                                             const std::vector<std::uint8_t>& preview) {
    const auto build = [&](std::size_t filler) {
        TiffBuilder tiff;
        const int ifd = tiff.addIfd();
        tiff.addBytes(ifd, 1, {'0', '1', '3', '0'}, TiffBuilder::Undefined);
        tiff.addShort(ifd, 2, width);
        tiff.addShort(ifd, 3, height);
        tiff.addShort(ifd, 9, 1);
        tiff.addShort(ifd, 10, 12);
        tiff.addShort(ifd, 23, 200);
        tiff.addBlobValue(ifd, 46, TiffBuilder::Undefined, tiff.addBlob(preview));
        tiff.addAscii(ifd, 271, "Panasonic");
        tiff.addAscii(ifd, 272, "DMC-GH4");
        tiff.addBlob(std::vector<std::uint8_t>(filler, 0));
        tiff.addBlobOffset(ifd, 280, tiff.addBlob(std::vector<std::uint8_t>(sensorBytes, 0)));
        return tiff.build();
    };
    const std::size_t bare = build(0).size();
    return build(fileBytes > bare ? (fileBytes - bare) & ~std::size_t{1} : 0);
}

} // namespace

std::vector<std::uint8_t> panasonicLikeRaw(std::uint16_t width, std::uint16_t height,
                                           std::uint32_t sensorBytes) {
    return panasonicContainer(width, height, sensorBytes, 0, darkPreview());
}

std::vector<std::uint8_t> rawWithPreview(const std::vector<std::uint8_t>& preview) {
    return panasonicContainer(420, 300, static_cast<std::uint32_t>(panasonicSensorBytes(420, 300)),
                              0, preview);
}

std::vector<std::uint8_t> sensorSizeBomb() {
    return panasonicContainer(16000, 12000, 0, 12 * 1024, darkPreview());
}

std::vector<std::uint8_t> rawWithoutSensorData() {
    return panasonicContainer(4000, 3000, 0, 12 * 1024, darkPreview());
}

} // namespace zorvik::test
