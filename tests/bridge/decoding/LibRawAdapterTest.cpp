/*
 * Checks the LibRaw adapter against LibRaw's own command-line samples, against computed sample
 * values and against fixed error texts. Most tests build a small DNG or ARW in memory, wrap its
 * bytes in a view and pass that to one adapter call, whose result holds either a value or an error
 * message. The descriptor streams near the end run the same kind of calls from an open file and
 * also expose how much of their read budget was used. The tests share only the small builders at
 * the top and keep no state between them.
 */
#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/arw/libraw_cfa.h"
#include "native/core/arw/libraw_in_process.h"
#include "tests/bridge/decoding/ToolRunner.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zorvik {
namespace lib_raw_adapter_test {

// Passes on only a pointer and a size, so the bytes must live as long as the view is used. A
// temporary file lasts until the end of its full expression, which is enough when the result is
// not read through the view afterwards; the decode tests keep the file in a named variable.
FileView viewOf(const std::vector<std::uint8_t>& bytes) {
    return FileView{bytes.data(), bytes.size()};
}

// Camera previews carry their own Exif block, so LibRaw's writers keep them
// byte for byte.
std::vector<std::uint8_t> previewJpeg() {
    test::ExifBuilder exif;
    exif.make("Zorvik").model("Synthetic DNG");
    // The width of 96 is what the metadata test expects back as thumbnailWidth. The bytes must be
    // the same on each call, because the preview test builds them a second time for its
    // comparison.
    return test::testJpeg(96, 64, 3, exif.app1Payload());
}

// Always embeds the preview, so a test that needs a DNG without one has to fill in DngOptions
// itself. The margins given here are those asked for, which can differ from those LibRaw reports.
std::vector<std::uint8_t> dng(std::uint16_t orientation = 1, std::uint32_t top = 0,
                              std::uint32_t left = 0) {
    test::DngOptions options;
    options.orientation = orientation;
    options.top = top;
    options.left = left;
    options.preview = previewJpeg();
    return test::makeSyntheticDng(options);
}

TEST(SyntheticDng, PreviewIsByteIdenticalToSimpleDcraw) {
    test::TempDirectory dir;
    const auto file = dng();
    const auto path = dir / "photo.dng";
    test::writeBytes(path, file);
    // The tool runs inside the temporary directory because it writes its output next to its input.
    // A failed run ends the test here, before a file that does not exist would be read.
    ASSERT_EQ(test::run("cd '" + dir.path().string() + "' && simple_dcraw -e photo.dng"), 0);
    const auto reference = test::readBytes(dir / "photo.dng.thumb.jpg");
    const auto ours = extractJpegPreviewWithLibRaw(viewOf(file));
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(*ours, reference);
    // The tool is itself built on LibRaw, so agreeing with it would not reveal a change both make
    // to the preview. Comparing with the embedded bytes does.
    EXPECT_EQ(*ours, previewJpeg());
}

TEST(SyntheticDng, DevelopedImageEqualsDcrawEmu) {
    test::TempDirectory dir;
    // Orientation 6 is a quarter turn, so it also checks that width and height change places and
    // that the pixels are turned the same way as the tool's.
    for (const std::uint16_t orientation : {1, 6}) {
        const auto file = dng(orientation);
        test::writeBytes(dir / "photo.dng", file);
        // -w camera white balance, -o 1 sRGB, -W no automatic brightening.
        ASSERT_EQ(test::run("cd '" + dir.path().string() + "' && dcraw_emu -w -o 1 -W photo.dng"),
                  0);
        const auto reference = test::readPnm(dir / "photo.dng.ppm");
        const auto ours = renderDisplayWithLibRaw(viewOf(file));
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_EQ(ours->width, static_cast<std::uint32_t>(reference.width));
        EXPECT_EQ(ours->height, static_cast<std::uint32_t>(reference.height));
        EXPECT_EQ(ours->pixels, reference.rgb) << "orientation " << orientation;

        // The second route writes into memory supplied by the caller. It must give the same pixels
        // as the route that returns its own buffer, which was just compared with the tool.
        std::vector<std::uint8_t> target;
        auto layout = renderDisplayToWithLibRaw(
            viewOf(file),
            [](void* context, const LibRawDisplayLayout& l) {
                // The lambda captures nothing and receives the vector through the context pointer.
                // The size is known only from the layout, so the buffer is sized here, to exactly
                // byteCount.
                auto* buffer = static_cast<std::vector<std::uint8_t>*>(context);
                buffer->resize(l.byteCount);
                return std::span<std::uint8_t>(*buffer);
            },
            &target);
        ASSERT_TRUE(layout) << layout.error();
        EXPECT_EQ(target, ours->pixels);
        // Rows are packed without padding, at three bytes a pixel, so a width of 100 gives a
        // stride of 300.
        EXPECT_EQ(layout->stride, layout->width * 3u);
    }
}

TEST(SyntheticDng, DisplayDestinationFailures) {
    const auto file = dng();
    // The view is empty as well, yet the message names the destination: the missing callback is
    // reported ahead of the empty file.
    EXPECT_EQ(renderDisplayToWithLibRaw(FileView{}, nullptr, nullptr).error(),
              "display destination is missing");
    std::vector<std::uint8_t> shortBuffer;
    auto layout = renderDisplayToWithLibRaw(
        viewOf(file),
        [](void* context, const LibRawDisplayLayout& l) {
            auto* buffer = static_cast<std::vector<std::uint8_t>*>(context);
            // One byte too few must be refused before any pixel is written. The 0xaa fill makes a
            // partial write visible in the check below.
            buffer->assign(l.byteCount - 1, 0xaa);
            return std::span<std::uint8_t>(*buffer);
        },
        &shortBuffer);
    EXPECT_EQ(layout.error(), "invalid display destination size");
    EXPECT_TRUE(std::all_of(shortBuffer.begin(), shortBuffer.end(),
                            [](std::uint8_t b) { return b == 0xaa; }));
}

TEST(SyntheticDng, InspectsMetadataAndMapsFlipsToOrientations) {
    struct Case {
        std::uint16_t exif; // Orientation tag written into the DNG
        // The four pure rotations come back unchanged. Orientations 2 and 5 include mirroring and
        // are reported as 0.
        std::uint16_t expected;
    } const cases[] = {{1, 1}, {3, 3}, {6, 6}, {8, 8}, {2, 0}, {5, 0}};
    for (const auto& c : cases) {
        const auto info = inspectWithLibRaw(viewOf(dng(c.exif)));
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->orientation, c.expected) << c.exif;
        EXPECT_EQ(info->model, "Synthetic DNG");
        EXPECT_EQ(info->rawWidth, 128u);
        EXPECT_EQ(info->rawHeight, 96u);
        EXPECT_EQ(info->captureTime, ""); // no timestamp in the file
        EXPECT_TRUE(info->hasThumbnail);
        EXPECT_EQ(info->thumbnailWidth, 96u);
    }
}

// Every sample of the visible area must carry the colour the pattern names
// for its buffer position; margins of 2 (LibRaw rounds a DNG's active area
// to even margins) shift the pattern.
TEST(SyntheticDng, BayerPatternFollowsTheBufferPositionWithMargins) {
    // The uneven pairs move the pattern by a row, by a column and by both, so a mix-up of the two
    // axes would show.
    for (const auto& [top, left] :
         {std::pair{0u, 0u}, std::pair{1u, 0u}, std::pair{0u, 1u}, std::pair{3u, 3u}}) {
        const auto file = dng(1, top, left);
        const auto image = decodeWithLibRaw(viewOf(file));
        ASSERT_TRUE(image) << image.error();
        const auto borrowed = decodeBorrowedWithLibRaw(viewOf(file));
        ASSERT_TRUE(borrowed) << borrowed.error();
        EXPECT_EQ(borrowed->view().cfa, image->cfa);
        EXPECT_TRUE(image->uniformBlack);
        EXPECT_EQ(image->maximum, 4095u);
        // The loop walks the margins LibRaw reports, in buffer coordinates, while the expected
        // values are counted from the margins asked for. With 1 asked for and 2 reported, the
        // first visible buffer row is 2 and is compared with synthetic row 2 - 1 = 1.
        for (std::uint32_t r = image->top; r < image->top + image->height; ++r) {
            for (std::uint32_t c = image->left; c < image->left + image->width; ++c) {
                // The four letters are the 2 x 2 tile at the buffer's corner, row by row. Buffer
                // row 3, column 2 gives (1 * 2) + 0 = 2, the third letter.
                const char letter = image->cfa[(r % 2) * 2 + (c % 2)];
                const std::uint16_t sample = image->pixels[std::size_t{r} * image->rawWidth + c];
                const std::uint16_t expected = test::syntheticDngSample(r - top, c - left);
                ASSERT_EQ(letter, test::syntheticDngColour(r - top, c - left))
                    << "margins " << top << "," << left << " at " << r << "," << c;
                ASSERT_EQ(sample, expected);
                // The borrowed view is also indexed from the buffer's corner, not from the visible
                // one, but with its own stride.
                ASSERT_EQ(borrowed->view().data[r * borrowed->view().stride + c], expected);
            }
        }
    }
}

// LibRaw's COLOR(row, col) counts from the visible corner. A processor with
// an odd top or left margin must not swap red and blue in the buffer-parity
// pattern (the RAW clipping measure indexes it by buffer position).
TEST(SyntheticDng, OddMarginsShiftTheBufferPattern) {
    // Margins are set by hand on an opened processor, since a DNG file cannot bring odd ones this
    // far.
    const auto file = dng();
    LibRaw processor;
    ASSERT_EQ(processor.open_buffer(const_cast<std::uint8_t*>(file.data()), file.size()),
              LIBRAW_SUCCESS);
    ASSERT_EQ(processor.imgdata.sizes.top_margin, 0);
    EXPECT_EQ(std::string(cfaPatternOfBuffer(processor).data(), 4), "RGGB");
    // With a top margin of 1, buffer row 1 is visible row 0 and starts with RG, so buffer row 0
    // must be the GB row and the tile reads GBRG. Only the parity counts: 2 changes nothing and 3
    // acts like 1.
    struct Case {
        int top, left;
        const char* expected;
    } const cases[] = {
        {1, 0, "GBRG"}, {0, 1, "GRBG"}, {1, 1, "BGGR"}, {2, 2, "RGGB"}, {3, 0, "GBRG"}};
    for (const auto& c : cases) {
        processor.imgdata.sizes.top_margin = static_cast<ushort>(c.top);
        processor.imgdata.sizes.left_margin = static_cast<ushort>(c.left);
        EXPECT_EQ(std::string(cfaPatternOfBuffer(processor).data(), 4), c.expected)
            << c.top << "," << c.left;
    }
}

TEST(SyntheticArwViaLibRaw, SonyFocusLocationIsNormalised) {
    struct Case {
        int focusMode;
        std::uint16_t orientation;
        bool expectPoint;
    } const cases[] = {{2, 1, true},  {3, 6, true},  {4, 1, true},  {7, 1, true},
                       {0, 1, false}, {6, 1, false}, {-1, 1, false}};
    for (const auto& c : cases) {
        test::ArwOptions options;
        options.focusMode = c.focusMode;
        options.orientation = c.orientation;
        const auto file = test::makeSyntheticArw(options);
        const auto point = cameraFocusLocationWithLibRaw(viewOf(file));
        // Two levels are checked: the outer result says whether the file could be read, the inner
        // optional whether it holds a usable focus point. A mode without a point is a success with
        // an empty optional.
        ASSERT_TRUE(point) << point.error();
        ASSERT_EQ(point->has_value(), c.expectPoint) << "mode " << c.focusMode;
        if (*point) {
            const double u = 3000.5 / 6000, v = 1000.5 / 4000;
            // Orientation 6 turns the point with the picture: u is about 0.5001 and v is 0.250125,
            // so the upright point is x = 1 - v = 0.749875 and y = u.
            EXPECT_DOUBLE_EQ((*point)->x, c.orientation == 6 ? 1 - v : u);
            EXPECT_DOUBLE_EQ((*point)->y, c.orientation == 6 ? u : v);
        }
    }
    // A file of another maker has no focus point and no error.
    const auto none = cameraFocusLocationWithLibRaw(viewOf(dng()));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST(LibRawAdapter, FailuresCarryTheCallName) {
    const auto jpeg = test::testJpeg(32, 32);
    EXPECT_EQ(inspectWithLibRaw(FileView{}).error(), "empty file view");
    // A size of zero counts as empty even when the pointer is valid.
    EXPECT_EQ(extractJpegPreviewWithLibRaw(FileView{jpeg.data(), 0}).error(), "empty file view");
    const auto failure = inspectWithLibRaw(viewOf(jpeg));
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // rest of the message is left open.
    EXPECT_EQ(failure.error().rfind("LibRaw open_buffer: ", 0), 0u) << failure.error();
    // A DNG without a preview.
    test::DngOptions options;
    // The default options hold no preview. The container still opens, so the failure carries the
    // name of the later thumbnail call.
    const auto bare = test::makeSyntheticDng(options);
    const auto preview = extractJpegPreviewWithLibRaw(viewOf(bare));
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().rfind("LibRaw unpack_thumb: ", 0), 0u) << preview.error();
}

// The library answers an empty view itself, without LibRaw (which it does
// not link): exactly as LibRaw's own code does in the worker.
TEST(LibRawAdapter, AnEmptyViewIsAnsweredAsLibRawAnswersIt) {
    const FileView empty{};
    const auto failure = [](const auto& result) {
        return result ? std::string("succeeded") : result.error();
    };
    // Each row runs one operation both ways. The "display to" row passes no destination either, so
    // it compares the message for that and not the one for an empty view.
    const struct {
        const char* operation;
        std::string library;
        std::string inProcess;
    } kCases[] = {
        {"inspect", failure(inspectWithLibRaw(empty)),
         failure(in_process::inspectWithLibRaw(empty))},
        {"preview", failure(extractJpegPreviewWithLibRaw(empty)),
         failure(in_process::extractJpegPreviewWithLibRaw(empty))},
        {"container", failure(inspectAndExtractPreviewWithLibRaw(empty)),
         failure(in_process::inspectAndExtractPreviewWithLibRaw(empty))},
        {"focus", failure(cameraFocusLocationWithLibRaw(empty)),
         failure(in_process::cameraFocusLocationWithLibRaw(empty))},
        {"decode", failure(decodeWithLibRaw(empty)), failure(in_process::decodeWithLibRaw(empty))},
        {"borrowed decode", failure(decodeBorrowedWithLibRaw(empty)),
         failure(in_process::decodeBorrowedWithLibRaw(empty))},
        {"display", failure(renderDisplayWithLibRaw(empty)),
         failure(in_process::renderDisplayWithLibRaw(empty))},
        {"display to", failure(renderDisplayToWithLibRaw(empty, nullptr, nullptr)),
         failure(in_process::renderDisplayToWithLibRaw(empty, nullptr, nullptr))},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.library, c.inProcess) << c.operation;
        // Two successes would also compare equal, so the row must be shown to have failed.
        EXPECT_NE(c.library, "succeeded") << c.operation;
    }
    // The thumbnail reader differs from the rest: the call itself succeeds and the open error is
    // carried inside the value.
    const auto thumbnail = readThumbnailWithLibRaw(empty, {});
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->openFailure, libraw_strerror(LIBRAW_IO_ERROR));
    const auto inProcessThumbnail = in_process::readThumbnailWithLibRaw(empty, {});
    ASSERT_TRUE(inProcessThumbnail);
    EXPECT_EQ(inProcessThumbnail->openFailure, thumbnail->openFailure);
}

// A damaged Phase One container (found by fuzzing) that sends LibRaw's
// parser round a loop of reads and seeks past the end of the file: before
// the streams had a work budget it held a thread for about two minutes.
std::vector<std::uint8_t> stallingContainer() {
    const char* repository = std::getenv("ZORVIK_SOURCE_DIR");
    // A function that returns a value cannot use ASSERT, so an unset variable is recorded as a
    // failure and the path falls back to the current directory.
    EXPECT_NE(repository, nullptr);
    return test::readBytes(std::filesystem::path(repository != nullptr ? repository : ".") /
                           "fuzz/corpus/WholeAnalysisFuzzer/raw-probe-stall.ARW");
}

// Every operation stops on the budget, from memory and from a descriptor,
// with the one message a photographer can act on.
TEST(LibRawAdapter, AStallingContainerFailsEveryOperationInsteadOfLooping) {
    const auto file = stallingContainer();
    // A missing or changed corpus file should fail here, not as a puzzling message from one of the
    // operations below.
    ASSERT_EQ(file.size(), 3364u);
    const FileView view = viewOf(file);
    const std::string expected = kRawReadTooLong;
    EXPECT_EQ(inspectWithLibRaw(view).error(), expected);
    EXPECT_EQ(extractJpegPreviewWithLibRaw(view).error(), expected);
    EXPECT_EQ(inspectAndExtractPreviewWithLibRaw(view).error(), expected);
    EXPECT_EQ(cameraFocusLocationWithLibRaw(view).error(), expected);
    EXPECT_EQ(decodeWithLibRaw(view).error(), expected);
    EXPECT_EQ(decodeBorrowedWithLibRaw(view).error(), expected);
    EXPECT_EQ(renderDisplayWithLibRaw(view).error(), expected);
    // The callback would hand over an empty span. Getting the budget message shows that the read
    // ended before the destination mattered.
    EXPECT_EQ(renderDisplayToWithLibRaw(
                  view, [](void*, const LibRawDisplayLayout&) { return std::span<std::uint8_t>{}; },
                  nullptr)
                  .error(),
              expected);

    test::TempDirectory dir;
    test::writeBytes(dir / "stall.ARW", file);
    const int fd = ::open((dir / "stall.ARW").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The budget is counted per stream, so each operation gets a new one over the same descriptor.
    // Reusing the first would start the next operation with its budget already spent.
    DescriptorDatastream first(fd, file.size(), FileReadCancellation{});
    EXPECT_EQ(inspectAndBorrowPreviewWithLibRaw(first).error(), expected);
    EXPECT_TRUE(first.overBudget());
    DescriptorDatastream second(fd, file.size(), FileReadCancellation{});
    EXPECT_EQ(extractJpegPreviewWithLibRaw(second).error(), expected);
    DescriptorDatastream third(fd, file.size(), FileReadCancellation{});
    EXPECT_EQ(decodeBorrowedWithLibRaw(third).error(), expected);
    ::close(fd);
}

// The budget holds in every LibRaw step, not only while the container is
// parsed: a budget one call short of what a whole decode needs stops the
// sensor read, and a sound file needs a small part of its real budget.
TEST(LibRawAdapter, TheBudgetAlsoBoundsTheSensorRead) {
    test::TempDirectory dir;
    const auto file = dng();
    test::writeBytes(dir / "photo.dng", file);
    const int fd = ::open((dir / "photo.dng").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // This run under the normal limits measures what a complete decode costs. The short budgets
    // below are derived from it, so they follow the fixture if it changes.
    DescriptorDatastream whole(fd, file.size(), FileReadCancellation{});
    ASSERT_TRUE(decodeBorrowedWithLibRaw(whole).ok());
    const RawReadBudget& used = whole.budget();
    const auto limits = RawReadBudget::limitsFor(file.size());
    // Less than one percent of each limit may be used, which leaves sound files a wide distance
    // from refusal.
    EXPECT_LT(used.calls() * 100, limits.calls);
    EXPECT_LT(used.bytes() * 100, limits.bytes);

    // Only the calls are cut and the bytes keep their full limit, so the failure can come from one
    // cause only.
    DescriptorDatastream shortCalls(fd, file.size(), FileReadCancellation{},
                                    {used.calls() - 1, limits.bytes});
    EXPECT_EQ(decodeBorrowedWithLibRaw(shortCalls).error(), kRawReadTooLong);
    // The refused call is counted too: if the whole decode takes 500 calls, the limit is 499 and
    // the counter still ends at 500. Equality therefore places the stop at the very last call.
    EXPECT_EQ(shortCalls.budget().calls(), used.calls()) << "stopped at the last call, unpacking";
    // The same test with the roles exchanged: calls keep their full limit and the bytes are one
    // short of the measured need.
    DescriptorDatastream shortBytes(fd, file.size(), FileReadCancellation{},
                                    {limits.calls, used.bytes() - 1});
    EXPECT_EQ(decodeBorrowedWithLibRaw(shortBytes).error(), kRawReadTooLong);
    ::close(fd);
}

} // namespace lib_raw_adapter_test
} // namespace zorvik
