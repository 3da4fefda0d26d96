/*
 * Exercises a table that lets several requests for one key share a single running work, and a
 * pixel buffer that lives as long as an image uses it. A consumer first tries to join; if that
 * gives nothing it registers new work, and later each consumer reports a finish or a cancel with
 * the work's ID. A gate holds the work back until the test opens it and runs the executor, so
 * joins and cancellations fall at known points. The ID keeps late calls for old work from touching
 * newer work under the same key.
 */
#include "ZorvikApp/Images/SharedImageRequests.h"
#include "ZorvikApp/Images/PurgeableRGBBitmap.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <thread>

namespace shared_image_requests_test {

using namespace zorvik;
using app::ImageWorkResult;
using app::SharedImageRequests;
using Work = app::SharedImageWork<std::optional<int>>;

const std::string kKey = "thumb-512:asset-content-v2:k";

// Work that delivers `value` once `gate` opens, or an empty value when it
// was cancelled meanwhile.
Task<ImageWorkResult<std::optional<int>>> work(OneShot<> gate, int value) {
    // The parameters are taken by value because the coroutine waits here beyond the statement that
    // created it, so its frame needs its own copies.
    co_await gate;
    const std::stop_token stop = co_await this_task::stopToken();
    // Asked only after the gate has opened, so a stop requested during the wait decides the
    // result.
    if (stop.stop_requested()) {
        co_return ImageWorkResult<std::optional<int>>{std::nullopt, std::nullopt, false};
    }
    co_return ImageWorkResult<std::optional<int>>{value, false, true};
}

struct Table {
    ManualExecutor executor;
    SharedImageRequests<std::optional<int>> requests;

    // Plays the consumer whose join found nothing. It is listed as the first consumer and so need
    // not join its own work. The returned copy shares the task and the cancellation with the
    // registered one, which lets a test watch what the table does to them.
    Work start(const UUID& consumer, OneShot<> gate, int value) {
        Work registered{UUID::random(),
                        spawn(executor, work(gate, value)),
                        app::NativeFocusRequest::make(),
                        {consumer}};
        requests.registerWork(kKey, registered);
        return registered;
    }
};

TEST(SharedImageRequests, TwoRequestsShareOneWork) {
    Table t;
    const UUID first = UUID::random(), second = UUID::random();
    EXPECT_FALSE(t.requests.join(kKey, first));
    const OneShot<> gate;
    const Work started = t.start(first, gate, 7);
    const auto joined = t.requests.join(kKey, second);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->id, started.id);
    gate.resume();
    t.executor.runUntilIdle();
    EXPECT_EQ(joined->task.get().value, 7);
    EXPECT_EQ(started.task.get().value, 7);
    // The first finish leaves the work registered for the other consumer, so the second one
    // succeeds too. After it the entry is gone.
    EXPECT_TRUE(t.requests.finish(kKey, started.id, first));
    EXPECT_TRUE(t.requests.finish(kKey, started.id, second));
    EXPECT_EQ(t.requests.size(), 0u);
}

TEST(SharedImageRequests, CancellationNeedsEveryConsumerAndStaleFinishesLeaveNewWork) {
    Table t;
    const UUID first = UUID::random(), second = UUID::random(), third = UUID::random();
    const OneShot<> gate;
    const Work started = t.start(first, gate, 7);
    ASSERT_TRUE(t.requests.join(kKey, second));

    t.requests.cancel(kKey, started.id, first);
    EXPECT_TRUE(t.requests.isActive(kKey, started.id)) << "one consumer still waits";
    EXPECT_FALSE(started.cancellation->canceled());

    // The last consumer's cancel sets two signals: the task's stop token, which the coroutine
    // asks, and the focus request, whose state is also visible through its raw pointer.
    t.requests.cancel(kKey, started.id, second);
    EXPECT_TRUE(started.task.stopToken().stop_requested());
    EXPECT_TRUE(started.cancellation->canceled());
    EXPECT_TRUE(zorvik_focus_request_is_cancelled(started.cancellation->pointer()));
    EXPECT_FALSE(t.requests.isActive(kKey, started.id));
    EXPECT_FALSE(t.requests.join(kKey, third)) << "cancelled work refuses joins";

    const OneShot<> newGate;
    const Work fresh = t.start(third, newGate, 8);
    EXPECT_NE(fresh.id, started.id);
    // Both gates open only now. The old work wakes after its cancellation and returns an empty
    // value, while the new work under the same key delivers 8.
    gate.resume();
    newGate.resume();
    t.executor.runUntilIdle();
    EXPECT_FALSE(started.task.get().value) << "cancelled work delivers nothing";
    EXPECT_FALSE(t.requests.finish(kKey, started.id, first));
    EXPECT_FALSE(t.requests.finish(kKey, started.id, second));
    EXPECT_TRUE(t.requests.isActive(kKey, fresh.id)) << "the stale finishes left the new work";
    EXPECT_TRUE(t.requests.finish(kKey, fresh.id, third));
    EXPECT_EQ(fresh.task.get().value, 8);
}

TEST(SharedImageRequests, FinishOfAnUnknownKeyOrForeignIDChangesNothing) {
    Table t;
    const UUID consumer = UUID::random();
    const OneShot<> gate;
    const Work started = t.start(consumer, gate, 1);
    EXPECT_FALSE(t.requests.finish("other", started.id, consumer));
    EXPECT_FALSE(t.requests.finish(kKey, UUID::random(), consumer));
    // Had this foreign ID been accepted, the only consumer would be gone and the work no longer
    // active.
    t.requests.cancel(kKey, UUID::random(), consumer);
    EXPECT_TRUE(t.requests.isActive(kKey, started.id));
    t.requests.cancelAll();
    EXPECT_FALSE(t.requests.isActive(kKey, started.id));
    EXPECT_EQ(t.requests.size(), 1u) << "clearing cancels without unregistering";
    // The result is false, yet the call still takes the entry out: the size goes from 1 to 0.
    EXPECT_FALSE(t.requests.finish(kKey, started.id, consumer))
        << "cancelled: nothing is published";
    EXPECT_EQ(t.requests.size(), 0u);
    // Lets the waiting coroutine run to its end while the executor still exists.
    gate.resume();
    t.executor.runUntilIdle();
}

TEST(PurgeableRGBBitmap, SizesAndImages) {
    std::vector<std::uint8_t> pixels(4 * 3 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 10);
    }
    // The 24 bytes hold 4 x 2 pixels of 3 bytes; 4 x 3 would need 36. As -4 * -2 * 3 is 24 again,
    // only a check of the sign refuses that case. In the last one, (2^62 - 1) * 2 still fits a
    // signed 64-bit number, but three times that does not.
    EXPECT_FALSE(app::PurgeableRGBBitmap::make(pixels, 4, 3));
    EXPECT_FALSE(app::PurgeableRGBBitmap::make(std::span(pixels.data(), pixels.size() - 1), 4, 2));
    EXPECT_FALSE(app::PurgeableRGBBitmap::make(pixels, 0, 2));
    EXPECT_FALSE(app::PurgeableRGBBitmap::make(pixels, -4, -2));
    EXPECT_FALSE(
        app::PurgeableRGBBitmap::make(pixels, std::numeric_limits<std::int64_t>::max() / 2, 2));

    auto bitmap = app::PurgeableRGBBitmap::make(pixels, 4, 2);
    ASSERT_TRUE(bitmap);
    std::weak_ptr<app::PurgeableRGBBitmap> weak = bitmap;
    QImage image = bitmap->makeImage();
    EXPECT_EQ(bitmap->accesses(), 1);
    bitmap.reset();
    ASSERT_FALSE(weak.expired()) << "the image keeps the bitmap";
    EXPECT_EQ(image.size(), QSize(4, 2));
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    // Row 1 starts at byte 12 and pixel 1 lies 3 bytes further on: bytes 15 to 17 hold 150, 160
    // and 170.
    EXPECT_EQ(image.pixel(1, 1), qRgb(150, 160, 170));
    QImage changed = image;
    changed.setPixel(0, 0, qRgb(1, 2, 3));
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 10, 20)) << "a change copies, the raster stays";
    // `changed` has its own pixels by now, so `image` is the last user of the raster. It is let go
    // on another thread, as an image may be, and the join ensures that this has happened before
    // the check.
    std::thread([moved = std::move(image)]() mutable { moved = QImage(); }).join();
    EXPECT_TRUE(weak.expired()) << "the last image ended the access and released the bitmap";
}

} // namespace shared_image_requests_test
