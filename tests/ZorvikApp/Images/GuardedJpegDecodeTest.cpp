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
#include <set>
#include <thread>

namespace guarded_jpeg_decode_test {

using namespace zorvik;
using app::NativeFocusRequest;
using app::SourceInput;
namespace GuardedJpegDecode = app::GuardedJpegDecode;
using Outcome = GuardedJpegDecode::Outcome;
using Clock = std::chrono::steady_clock;

// Far above the time a decode of the photos here takes, on a loaded machine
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
                   int stopAt, QSize scaledSize = {}) {
    int questions = 0;
    GuardedJpegDecode::Options options;
    options.style = style;
    options.scaledSize = scaledSize;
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

// 6-megapixel photos, made once, large enough that a preview of them is
// scaled down after its last row of blocks. A progressive one, and a
// baseline one of high quality for the RAW container (LibRaw takes only a
// baseline JPEG for its preview).
constexpr QSize kLargeSize(3000, 2000);

const std::vector<std::uint8_t>& largePhoto() {
    static const std::vector<std::uint8_t> jpeg =
        photoJpeg(kLargeSize.width(), kLargeSize.height(), true);
    return jpeg;
}

const std::vector<std::uint8_t>& largeBaselinePhoto() {
    static const std::vector<std::uint8_t> jpeg =
        photoJpeg(kLargeSize.width(), kLargeSize.height(), false, 100);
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

// Each decode is stopped from this thread at a question of its choice: the
// decode, on a thread of its own, waits at that question until the stop is
// set. At its first question, halfway, at the first question after the last
// row of blocks (the picture is still to be scaled and turned) and at its last
// question, it ends there as cancelled, asking nothing more.
TEST_F(ProgramDecoders, EndSoonAfterACancelAsCancelled) {
    const auto jpeg = freeze("large.jpg", largePhoto());
    test::ArwOptions raw;
    raw.preview = largeBaselinePhoto();
    const auto arw = freeze("large.arw", test::makeSyntheticArw(raw));
    using Decode = std::function<void(const NativeFocusRequest&)>;
    using Style = GuardedJpegDecode::Style;
    struct Case {
        const char* name;
        Decode decode;
        // The JPEG it decodes, how, and to what long side (0: full size).
        const std::vector<std::uint8_t>& pixels;
        Style style;
        int maximum;
    };
    const Case kCases[] = {
        {"full JPEG decoder",
         [](const NativeFocusRequest& stop) {
             (void)app::FullJpegDecoder::decode(bytesOf(largePhoto()), 1, &stop);
         },
         largePhoto(), Style::turboJpeg, 0},
        {"full image",
         [&jpeg](const NativeFocusRequest& stop) {
             (void)app::FullImageService::decode(*jpeg, &stop);
         },
         largePhoto(), Style::turboJpeg, 0},
        {"thumbnail",
         [&jpeg](const NativeFocusRequest& stop) {
             (void)app::ThumbnailDecoder::decode(*jpeg, 512, &stop);
         },
         largePhoto(), Style::qtReader, 512},
        {"preview",
         [&jpeg](const NativeFocusRequest& stop) {
             (void)app::ThumbnailDecoder::decode(*jpeg, 2048, &stop);
         },
         largePhoto(), Style::qtReader, 2048},
        {"RAW file's preview",
         [&arw](const NativeFocusRequest& stop) {
             (void)app::ThumbnailDecoder::decode(*arw, 2048, &stop);
         },
         largeBaselinePhoto(), Style::qtReader, 2048},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int whole = 0;
        {
            const auto stop = NativeFocusRequest::make();
            stop->observeQuestions([&whole] { ++whole; });
            ASSERT_NO_THROW(c.decode(*stop));
        }
        // The questions the JPEG decode alone asks: its last is asked before
        // the last row of blocks.
        const int rows =
            decodeAsked(c.pixels, c.style, 0,
                        c.maximum == 0 ? QSize()
                                       : app::ThumbnailDecoder::boundedSize(kLargeSize, c.maximum))
                .questions;
        for (const int at : std::set<int>{1, whole / 2, rows + 1, whole}) {
            SCOPED_TRACE(at);
            const auto stop = NativeFocusRequest::make();
            int questions = 0;
            std::promise<void> asked;
            std::promise<void> cancelled;
            stop->observeQuestions(
                [&questions, &asked, at, release = cancelled.get_future().share()] {
                    if (++questions == at) {
                        asked.set_value();
                        release.wait();
                    }
                });
            auto running = std::async(std::launch::async, [&c, &stop] { c.decode(*stop); });
            const bool reached = asked.get_future().wait_for(kGuard) == std::future_status::ready;
            stop->cancel();
            cancelled.set_value();
            ASSERT_EQ(running.wait_for(kGuard), std::future_status::ready);
            EXPECT_TRUE(reached) << "handed its picture over without asking question " << at;
            EXPECT_THROW(running.get(), CancellationError);
            EXPECT_EQ(questions, at);
        }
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
// the slot for the next photo, rather than running to its end. Each service
// runs the real decoder with a stop of the test's own that follows the
// request's: the decode is held at its second question, its first from the
// JPEG library, while the test cancels the request.
class Services : public ::testing::Test {
protected:
    // One decode held at its second question until the test lets it go; it
    // then answers with the request's own stop.
    struct HeldDecode {
        // Set on the decoding thread, read once the decode has ended.
        std::promise<const NativeFocusRequest*> decoding;
        std::promise<void> release;
        int questions = 0;
        bool endedCancelled = false;
    };

    template <class F>
    auto held(const NativeFocusRequest& request, F decode) {
        HeldDecode& hold = *held_;
        const auto own = NativeFocusRequest::make();
        own->observeQuestions([this, &hold, &request, self = own.get(),
                               released = hold.release.get_future().share()] {
            if (++hold.questions == 2) {
                hold.decoding.set_value(&request);
                // Wakes the test, which runs `main` until the decode is held.
                main.post([] {});
                released.wait();
            }
            if (request.canceled()) {
                self->cancel();
            }
        });
        try {
            return decode(*own);
        } catch (const CancellationError&) {
            hold.endedCancelled = true;
            throw;
        }
    }

    // Starts a request with `start` (spawning it on `main`), cancels it once
    // its decode is held, and lets the decode go once the cancel has reached
    // the decode's stop: the request ends with nothing, its decode ended by
    // the stop at that question, and `holder`'s slot is free again.
    template <class Start>
    void cancelWhileDecoding(Start start, app::ThumbnailSlots& holder) {
        HeldDecode hold;
        held_ = &hold;
        const auto request = start();
        auto decoding = hold.decoding.get_future();
        const auto isHeld = [&decoding] {
            return decoding.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        while (!isHeld() && !request.isDone()) {
            if (!main.runOne()) {
                main.waitForWork();
            }
        }
        ASSERT_TRUE(isHeld()) << "the request ended without decoding";
        const NativeFocusRequest* stop = decoding.get();
        request.cancel();
        main.runUntilIdle();
        EXPECT_TRUE(stop->canceled());
        hold.release.set_value();
        EXPECT_FALSE(test::finish(main, request));
        EXPECT_TRUE(hold.endedCancelled);
        EXPECT_EQ(hold.questions, 2);
        EXPECT_EQ(test::finish(main, spawn(main, holder.activeCount())), 0);
    }

    AssetReadRequest photo() {
        const auto bytes = photoJpeg(1200, 800, true);
        return test::assetReadRequest(dir.write("photo.jpg", bytes.data(), bytes.size()));
    }

    const test::TempDirectory dir;
    ThreadPool blocking{2, "test-io"};
    Executor& lane = blocking.lane(Lane::userInitiated);
    ManualExecutor main;
    app::SourceProofCache proofs{main};
    // The decode the services' decoders hold next; set before its request
    // starts.
    HeldDecode* held_ = nullptr;
};

TEST_F(Services, ACancelledRequestEndsItsDecode) {
    app::ThumbnailSlots light{main, 3, true};
    app::ThumbnailSlots heavy{main, 1, false};
    app::FullImageService full{app::FullImageService::Environment{main, lane, proofs, light, heavy},
                               app::FullImageService::defaultByteLimit,
                               [this](const SourceInput& input, const NativeFocusRequest& request) {
                                   return held(request, [&input](const NativeFocusRequest& stop) {
                                       return app::FullImageService::decode(input, &stop);
                                   });
                               }};
    app::ThumbnailSlots gate{main, 1, true};
    app::ThumbnailService thumbnails{
        app::ThumbnailService::Environment{main, lane, proofs, gate},
        app::ThumbnailService::defaultByteLimit, nullptr, true,
        [this](const SourceInput& input, int maximum, const NativeFocusRequest& request) {
            return held(request, [&input, maximum](const NativeFocusRequest& stop) {
                return app::ThumbnailDecoder::decode(input, maximum, &stop);
            });
        }};
    const AssetReadRequest request = photo();

    {
        SCOPED_TRACE("full image");
        cancelWhileDecoding([&] { return spawn(main, full.image(request)); }, heavy);
    }
    {
        SCOPED_TRACE("thumbnail");
        cancelWhileDecoding(
            [&] { return spawn(main, thumbnails.displayThumbnail(request, false)); }, gate);
    }
    {
        SCOPED_TRACE("preview");
        cancelWhileDecoding([&] { return spawn(main, thumbnails.image(request, 2048)); }, gate);
    }
}

} // namespace guarded_jpeg_decode_test
