// The program's JPEG decodes (full image, thumbnails and previews, RAW
// previews) went through TurboJPEG and Qt's reader, which cannot be stopped:
// a photo the user had already left held its decode to the end. They now go
// through libjpeg's progress monitor, which asks the request's cancellation
// at every scan and every row of blocks and counts the scans.
#include "ZorvikApp/Images/GuardedJpegDecode.h"

#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/FullJpegDecoder.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"
#include "ZorvikApp/Images/ThumbnailService.h"

#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "tests/support/AssetReadFixture.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/ScanBombJpeg.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace guarded_jpeg_decode_test {

using namespace zorvik;
using app::NativeFocusRequest;
using app::SourceInput;
namespace GuardedJpegDecode = app::GuardedJpegDecode;
using Outcome = GuardedJpegDecode::Outcome;
using Clock = std::chrono::steady_clock;

// Far above the 0.1 s a cancel takes to end a decode, on a loaded machine
// too.
constexpr auto kGuard = std::chrono::seconds(10);

std::span<const std::uint8_t> bytesOf(const std::vector<std::uint8_t>& jpeg) {
    return {jpeg.data(), jpeg.size()};
}

std::vector<std::uint8_t> photoJpeg(int width, int height, bool progressive, int quality = 95) {
    test::JpegOptions options;
    options.width = width;
    options.height = height;
    options.progressive = progressive;
    options.quality = quality;
    return test::makeJpeg(options);
}

// A decode of `jpeg` whose cancellation answers true from its `stopAt`-th
// question on (0: never); counts the questions.
struct Polled {
    Outcome outcome;
    int questions;
};

Polled decodeAsked(const std::vector<std::uint8_t>& jpeg, GuardedJpegDecode::Style style,
                   int stopAt) {
    int questions = 0;
    GuardedJpegDecode::Options options;
    options.style = style;
    options.cancelled = [&questions, stopAt] {
        return ++questions == stopAt || (stopAt != 0 && questions > stopAt);
    };
    return {GuardedJpegDecode::decode(bytesOf(jpeg), options).outcome, questions};
}

TEST(GuardedJpegDecode, AsksAtEveryScanAndEveryRowOfBlocksAndStopsAtOnce) {
    using Style = GuardedJpegDecode::Style;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        Style style;
        // The fewest questions a whole decode asks: a row of blocks is 16
        // rows of 4:2:0, and a progressive file is read scan by scan first.
        int fewest;
    };
    const Case kCases[] = {
        {"baseline", photoJpeg(640, 480, false), Style::turboJpeg, 480 / 16},
        {"progressive", photoJpeg(640, 480, true), Style::turboJpeg, 480 / 16 * 5},
        {"progressive, as Qt's reader", photoJpeg(640, 480, true), Style::qtReader, 480 / 16 * 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Polled whole = decodeAsked(c.jpeg, c.style, 0);
        EXPECT_EQ(whole.outcome, Outcome::decoded);
        EXPECT_GE(whole.questions, c.fewest);
        // Stopped at its first question, halfway and at its last, the decode
        // ends there as cancelled, asking nothing more.
        for (const int stopAt : {1, 2, whole.questions / 2, whole.questions}) {
            const Polled stopped = decodeAsked(c.jpeg, c.style, stopAt);
            EXPECT_EQ(stopped.outcome, Outcome::cancelled) << stopAt;
            EXPECT_EQ(stopped.questions, stopAt);
        }
    }
}

TEST(GuardedJpegDecode, RefusesAJpegOfMoreThan500Scans) {
    // scanBombJpeg(n) holds a DC scan and n repeats.
    struct Case {
        std::uint32_t repeats;
        Outcome outcome;
    };
    const Case kCases[] = {
        {499, Outcome::decoded},
        {500, Outcome::tooManyScans},
        {20'000, Outcome::tooManyScans},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.repeats);
        const auto jpeg = test::scanBombJpeg(c.repeats, 64, 48);
        for (const auto style :
             {GuardedJpegDecode::Style::turboJpeg, GuardedJpegDecode::Style::qtReader}) {
            GuardedJpegDecode::Options options;
            options.style = style;
            EXPECT_EQ(GuardedJpegDecode::decode(bytesOf(jpeg), options).outcome, c.outcome);
        }
        // The full-image decoder refuses it itself, without the image
        // services' count before it: nothing, not the general road.
        const std::optional<QImage> full = app::FullJpegDecoder::decode(bytesOf(jpeg), 1);
        ASSERT_TRUE(full);
        EXPECT_EQ(full->isNull(), c.outcome == Outcome::tooManyScans);
    }
}

// A file asking for more scans over its picture, or more blocks, than its
// size can hold is refused before anything is allocated or decoded; 500
// scans of a 10000 x 9990 picture held each decode for seconds.
TEST(GuardedJpegDecode, RefusesAJpegAskingMoreThanItsSizeCanHold) {
    auto cut = test::scanBombJpeg(0, 10000, 9990);
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        Outcome outcome;
    };
    const Case kCases[] = {
        {"500 scans of 10000 x 9990 pixels", test::scanLimitBomb(), Outcome::tooManyScans},
        {"fewer bits than blocks", cut, Outcome::failed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        for (const auto style :
             {GuardedJpegDecode::Style::turboJpeg, GuardedJpegDecode::Style::qtReader}) {
            GuardedJpegDecode::Options options;
            options.style = style;
            options.scaledSize = QSize(512, 512);
            EXPECT_EQ(GuardedJpegDecode::decode(bytesOf(c.jpeg), options).outcome, c.outcome);
        }
        const std::optional<QImage> full = app::FullJpegDecoder::decode(bytesOf(c.jpeg), 1);
        ASSERT_TRUE(full);
        EXPECT_TRUE(full->isNull());
        EXPECT_LT(Clock::now() - start, kGuard);
    }
}

// 24-megapixel photos, made once: every decode of them takes far longer
// than the moment the tests wait before cancelling. A progressive one, and a
// baseline one of high quality for the RAW container (LibRaw takes only a
// baseline JPEG for its preview).
const std::vector<std::uint8_t>& largePhoto() {
    static const std::vector<std::uint8_t> jpeg = photoJpeg(6000, 4000, true);
    return jpeg;
}

const std::vector<std::uint8_t>& largeBaselinePhoto() {
    static const std::vector<std::uint8_t> jpeg = photoJpeg(6000, 4000, false, 100);
    return jpeg;
}

class ProgramDecoders : public ::testing::Test {
protected:
    std::shared_ptr<const SourceInput> freeze(const char* name,
                                              const std::vector<std::uint8_t>& bytes) {
        const auto file = dir.write(name, bytes.data(), bytes.size());
        return SourceInput::freeze(AssetReadLease::open(test::assetReadRequest(file)),
                                   *NativeFocusRequest::make(), false);
    }

    const test::TempDirectory dir;
};

TEST_F(ProgramDecoders, EndSoonAfterACancelAsCancelled) {
    const auto jpeg = freeze("large.jpg", largePhoto());
    test::ArwOptions raw;
    raw.preview = largeBaselinePhoto();
    const auto arw = freeze("large.arw", test::makeSyntheticArw(raw));
    using Decode = std::function<void(const NativeFocusRequest&)>;
    struct Case {
        const char* name;
        Decode decode;
    };
    const Case kCases[] = {
        {"full JPEG decoder",
         [](const NativeFocusRequest& stop) {
             (void)app::FullJpegDecoder::decode(bytesOf(largePhoto()), 1, &stop);
         }},
        {"full image",
         [&jpeg](const NativeFocusRequest& stop) {
             (void)app::FullImageService::decode(*jpeg, &stop);
         }},
        {"thumbnail",
         [&jpeg](const NativeFocusRequest& stop) {
             (void)app::ThumbnailDecoder::decode(*jpeg, 512, &stop);
         }},
        {"preview",
         [&jpeg](const NativeFocusRequest& stop) {
             (void)app::ThumbnailDecoder::decode(*jpeg, 2048, &stop);
         }},
        {"RAW file's preview",
         [&arw](const NativeFocusRequest& stop) {
             (void)app::ThumbnailDecoder::decode(*arw, 2048, &stop);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto stop = NativeFocusRequest::make();
        auto running = std::async(std::launch::async, [&c, &stop] { c.decode(*stop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop->cancel();
        const auto cancelled = Clock::now();
        ASSERT_EQ(running.wait_for(kGuard), std::future_status::ready);
        EXPECT_LT(Clock::now() - cancelled, kGuard);
        EXPECT_THROW(running.get(), CancellationError);
    }
}

TEST_F(ProgramDecoders, DecodeWholeWithoutACancel) {
    const auto photo = photoJpeg(1200, 800, true);
    const auto input = freeze("photo.jpg", photo);
    const auto stop = NativeFocusRequest::make();
    const auto full = app::FullImageService::decode(*input, stop.get());
    ASSERT_NE(full, nullptr);
    ASSERT_NE(full->bitmap, nullptr);
    EXPECT_EQ(full->bitmap->image().size(), QSize(1200, 800));
    const auto thumbnail = app::ThumbnailDecoder::decode(*input, 512, stop.get());
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->image().size(), QSize(512, 341));
}

// The image services hand each decode the request's cancellation: once the
// last view asking for a photo leaves, its decode ends and frees the lane and
// the slot for the next photo, rather than running to its end. The photo: a
// legal progressive JPEG of 450 scans, each walking the whole picture again,
// so a whole decode takes seconds on a loaded machine; a request cancelled
// during it must end within a quarter of that (it takes a few hundredths of
// a second).
class Services : public ::testing::Test {
protected:
    // How long `request` (spawned on `main`) takes to its end.
    template <class T>
    Clock::duration whole(const SharedTask<T>& request) {
        const auto start = Clock::now();
        EXPECT_TRUE(test::finish(main, request));
        return Clock::now() - start;
    }

    // How long `request` runs on after a cancel that comes once `holder`
    // holds its work and the decode has had a moment.
    template <class T>
    Clock::duration afterCancel(const SharedTask<T>& request, app::ThumbnailSlots& holder) {
        while (test::finish(main, spawn(main, holder.activeCount())) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        request.cancel();
        const auto cancelled = Clock::now();
        EXPECT_FALSE(test::finish(main, request));
        return Clock::now() - cancelled;
    }

    AssetReadRequest slowPhoto() {
        // Large enough to be allowed its scans.
        const auto bytes = test::scanBombJpeg(
            450, 6000, 4000,
            test::scanBombBytesAllowed(450, 6000, 4000, app::JpegScanCount::scanBlocksPerBit,
                                       app::JpegScanCount::freeScanBlocks));
        return test::assetReadRequest(dir.write("slow.jpg", bytes.data(), bytes.size()));
    }

    const test::TempDirectory dir;
    ThreadPool blocking{2, "test-io"};
    Executor& lane = blocking.lane(Lane::userInitiated);
    ManualExecutor main;
    app::SourceProofCache proofs{main};
};

TEST_F(Services, ACancelledRequestEndsItsDecode) {
    app::ThumbnailSlots light{main, 3, true};
    app::ThumbnailSlots heavy{main, 1, false};
    app::FullImageService full{app::FullImageService::Environment{main, lane, proofs, light, heavy},
                               app::FullImageService::defaultByteLimit};
    app::ThumbnailSlots gate{main, 1, true};
    app::ThumbnailService thumbnails{app::ThumbnailService::Environment{main, lane, proofs, gate},
                                     app::ThumbnailService::defaultByteLimit, nullptr, true};
    const AssetReadRequest photo = slowPhoto();

    const auto decode = whole(spawn(main, thumbnails.displayThumbnail(photo, false)));
    test::finish(main, spawn(main, thumbnails.clearCache()));
    EXPECT_LT(afterCancel(spawn(main, full.image(photo)), heavy), decode / 4) << "full image";
    EXPECT_LT(afterCancel(spawn(main, thumbnails.displayThumbnail(photo, false)), gate), decode / 4)
        << "thumbnail";
    EXPECT_LT(afterCancel(spawn(main, thumbnails.image(photo, 2048)), gate), decode / 4)
        << "preview";
}

} // namespace guarded_jpeg_decode_test
