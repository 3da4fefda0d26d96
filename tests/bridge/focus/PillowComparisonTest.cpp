// Compares the resize with an independent implementation: Pillow's
// Image.resize with its LANCZOS filter (Debian's python3-pil), which also
// computes 22-bit fixed-point Lanczos-3 weights and filters horizontally,
// then vertically, rounding to 8 bits in between.
#include "native/analysis/focus/native/focus_input.h"

#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using zorvik::OwnedImage;

// An absolute path, so that another python3 found earlier on PATH, perhaps without Pillow, is not
// used.
constexpr const char* kPython = "/usr/bin/python3";

// The exit status is zero only if the interpreter starts and the import succeeds, so a missing
// Python and a missing Pillow both lead to a skip.
bool pillowAvailable() {
    const std::string command = std::string(kPython) + " -c 'import PIL.Image' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Writes a binary PPM, whose rows have no padding. The pixel buffer goes out in one piece, so the
// image must be tightly packed.
void writePpm(const std::filesystem::path& path, const OwnedImage& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()),
              static_cast<std::streamsize>(image.pixels.size()));
}

// Reads back the plain header form: magic, width, height, maximum. A comment line in the header is
// not understood and gives an empty image.
OwnedImage readPpm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Exactly one byte is dropped. Skipping white space in general would also swallow leading
    // pixel bytes with values such as 10 or 32.
    in.get(); // the single white space before the pixels
    OwnedImage image = OwnedImage::packed(width, height);
    in.read(reinterpret_cast<char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
    // A wrong header or a file with too few pixel bytes gives an empty image, which the caller
    // notices when it compares buffer sizes.
    if (magic != "P6" || maximum != 255 || !in) {
        return {};
    }
    return image;
}

TEST(PillowComparison, LanczosResizeAgreesWithPillow) {
    if (!pillowAvailable()) {
        GTEST_SKIP() << "python3-pil is not installed";
    }
    struct Size {
        std::uint32_t width, height;
        int side;
    };
    const Size sizes[] = {{1000, 700, 512},   {600, 700, 1024}, {3000, 2000, 512},
                          {2048, 1536, 1024}, {512, 900, 512},  {4000, 3000, 1024}};
    zorvik::test::TempDirectory directory;
    for (const Size& size : sizes) {
        OwnedImage image = OwnedImage::packed(size.width, size.height);
        image.pixels = zorvik::test::makePhotoPixels(static_cast<int>(size.width),
                                                     static_cast<int>(size.height), 11);
        const auto input = directory / "in.ppm";
        const auto output = directory / "out.ppm";
        writePpm(input, image);
        // Pillow gets the same pixels through a lossless file and is also asked for a square, so
        // the resize is the only step that can differ.
        std::ostringstream command;
        command << kPython << " -c 'import sys; from PIL import Image; "
                << "Image.open(sys.argv[1]).resize((" << size.side << "," << size.side
                << "), Image.LANCZOS).save(sys.argv[2])' '" << input.string() << "' '"
                << output.string() << "'";
        ASSERT_EQ(std::system(command.str().c_str()), 0) << command.str();
        const OwnedImage theirs = readPpm(output);
        const OwnedImage ours = zorvik::rawaf::resizeLanczos(image, size.side, true);
        // Must stop the test on a mismatch, because the loop below indexes both buffers by the
        // size of ours.
        ASSERT_EQ(theirs.pixels.size(), ours.pixels.size());
        int largest = 0;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
            const int difference = std::abs(int(ours.pixels[i]) - int(theirs.pixels[i]));
            largest = std::max(largest, difference);
            differing += difference != 0;
        }
        std::cout << size.width << "x" << size.height << " -> " << size.side
                  << ": bytes differing from Pillow " << differing << " of " << ours.pixels.size()
                  << ", largest difference " << largest << "\n";
        // The count of differing bytes is only printed. One grey level of difference is accepted
        // anywhere, while a single byte that is off by 2 fails the test.
        EXPECT_LE(largest, 1) << size.width << "x" << size.height << " -> " << size.side;
    }
}

} // namespace
