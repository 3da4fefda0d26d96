// LibRaw decodes the tiles of a lossy DNG with libjpeg, whose warnings about
// damaged data ("Corrupt JPEG data: ...", "Premature end of JPEG file") it
// prints to standard error and then goes on with the picture. They used to appear on the program's
// terminal with the photo shown as sound; they now never reach this
// process's standard error and fail the call with LibRaw's words.
#include "native/core/arw/libraw_adapter.h"
#include "native/core/arw/libraw_in_process.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvik {
namespace lib_raw_printed_warning_test {

// A 64 x 64 linear DNG of one lossy (JPEG) tile (LibRaw takes no file under
// 22 pixels across), the tile cut `cut` bytes short: libjpeg reports the
// early end and decodes the picture anyway.
std::vector<std::uint8_t> lossyDng(std::size_t cut) {
    test::JpegOptions options;
    options.width = 64;
    options.height = 64;
    options.subsampling = 0;
    std::vector<std::uint8_t> tile = test::makeJpeg(options);
    tile.resize(tile.size() - cut);
    test::TiffBuilder tiff;
    const int ifd0 = tiff.addIfd();
    tiff.addLong(ifd0, 254, 0);
    tiff.addAscii(ifd0, 271, "Zorvik");
    tiff.addAscii(ifd0, 272, "Lossy DNG");
    tiff.addBytes(ifd0, 50706, {1, 4, 0, 0});
    tiff.addBytes(ifd0, 50707, {1, 1, 0, 0});
    tiff.addAscii(ifd0, 50708, "Zorvik Lossy");
    tiff.addRationals(ifd0, 50721,
                      {32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415,
                       10000, 557, 10000, -2040, 10000, 10570, 10000},
                      true);
    tiff.addShort(ifd0, 50778, 21);
    tiff.addRationals(ifd0, 50728, {1, 1, 1, 1, 1, 1}, false);
    tiff.addLong(ifd0, 256, 64);
    tiff.addLong(ifd0, 257, 64);
    tiff.addShorts(ifd0, 258, {8, 8, 8});
    tiff.addShort(ifd0, 259, 34892);
    tiff.addShort(ifd0, 262, 34892);
    tiff.addShort(ifd0, 277, 3);
    tiff.addShort(ifd0, 284, 1);
    tiff.addLong(ifd0, 322, 64);
    tiff.addLong(ifd0, 323, 64);
    const auto tileBytes = static_cast<std::uint32_t>(tile.size());
    const int blob = tiff.addBlob(std::move(tile));
    tiff.addBlobOffset(ifd0, 324, blob);
    tiff.addLong(ifd0, 325, tileBytes);
    tiff.addLong(ifd0, 50717, 255);
    return tiff.build();
}

TEST(LibRawPrintedWarning, FailsTheCallAndNeverReachesStandardError) {
    const auto sound = lossyDng(0);
    const auto damaged = lossyDng(200);
    const FileView soundView{sound.data(), sound.size()};
    const FileView damagedView{damaged.data(), damaged.size()};

    // In this process LibRaw prints the warning and develops the picture.
    testing::internal::CaptureStderr();
    const auto direct = in_process::renderDisplayWithLibRaw(damagedView);
    const std::string printedHere = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(printedHere, "Premature end of JPEG file\n");

    testing::internal::CaptureStderr();
    const auto developed = renderDisplayWithLibRaw(soundView);
    const auto refused = renderDisplayWithLibRaw(damagedView);
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(developed.ok()) << developed.error();
    EXPECT_EQ(developed->width, 64u);
    EXPECT_EQ(refused.error(), "RAW image data is damaged (Premature end of JPEG file)");
    EXPECT_EQ(printed, "");
}

} // namespace lib_raw_printed_warning_test
} // namespace zorvik
