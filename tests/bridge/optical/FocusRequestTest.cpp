/*
 * Tests the focus request handle of the bridge: creating, cancelling and freeing it, and the ways
 * its cancelled state is read, through the handle, a stop token or a file-read probe. The live
 * handle count comes from the resource statistics, which the whole process shares.
 */
#include "Bridge/ZorvikBridge.h"
#include "native/optical/request.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <thread>

namespace focus_request_test {

std::array<std::size_t, 12> statistics() {
    std::array<std::size_t, 12> s{};
    zorvik_optical_resource_statistics(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7],
                                       &s[8], &s[9], &s[10], &s[11]);
    return s;
}

TEST(FocusRequest, NullHandlesAreIgnored) {
    zorvik_focus_request_cancel(nullptr);
    zorvik_focus_request_free(nullptr);
    EXPECT_FALSE(zorvik_focus_request_is_cancelled(nullptr));
    // Each output pointer may be null, so a caller can ask for just some of the figures.
    zorvik_optical_resource_statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(FocusRequest, CancelIsSeenOnceAndStays) {
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(zorvik_focus_request_is_cancelled(request));
    int callbacks = 0;
    {
        // The callback runs on the thread that requests the stop, so a plain int is enough. The
        // block unregisters it before the request is freed.
        std::stop_callback callback(request->token(), [&] { ++callbacks; });
        zorvik_focus_request_cancel(request);
        zorvik_focus_request_cancel(request);
    }
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(zorvik_focus_request_is_cancelled(request));
    zorvik_focus_request_free(request);
}

// A stop token shares ownership of the stop state, so it can still be read after the handle is
// gone.
TEST(FocusRequest, TokensOutliveTheRequest) {
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    ASSERT_NE(request, nullptr);
    std::stop_token token = request->token();
    zorvik_focus_request_cancel(request);
    zorvik_focus_request_free(request);
    EXPECT_TRUE(token.stop_requested());
}

TEST(FocusRequest, LiveRequestsAreCounted) {
    const auto before = statistics();
    ZorvikFocusRequest* a = zorvik_focus_request_create();
    ZorvikFocusRequest* b = zorvik_focus_request_create();
    ZorvikFocusRequest* c = zorvik_focus_request_create();
    // Entry 7 is the number of live request handles. It is compared with the earlier reading
    // because other code in the process may hold handles too.
    EXPECT_EQ(statistics()[7], before[7] + 3);
    zorvik_focus_request_free(a);
    zorvik_focus_request_free(c);
    EXPECT_EQ(statistics()[7], before[7] + 1);
    zorvik_focus_request_free(b);
    EXPECT_EQ(statistics()[7], before[7]);
}

TEST(FocusRequest, ReadCancellationAsksTheRequest) {
    EXPECT_FALSE(zorvik::optical::readCancellation(nullptr).cancelled());
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    ASSERT_NE(request, nullptr);
    // The probe is made before the cancel and must report it afterwards, so it asks the request on
    // each call rather than keeping an answer.
    const zorvik::FileReadCancellation probe = zorvik::optical::readCancellation(request);
    EXPECT_FALSE(probe.cancelled());
    zorvik_focus_request_cancel(request);
    EXPECT_TRUE(probe.cancelled());
    zorvik_focus_request_free(request);
}

// A cancel from another thread while a poller runs is seen by the poller.
TEST(FocusRequest, CancelFromAnotherThreadStopsAPoller) {
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    ASSERT_NE(request, nullptr);
    std::atomic<bool> started{false};
    std::thread poller([&] {
        started = true;
        while (!zorvik_focus_request_is_cancelled(request)) {
            std::this_thread::yield();
        }
    });
    while (!started) {
        std::this_thread::yield();
    }
    zorvik_focus_request_cancel(request);
    // The poller reads the handle until it sees the cancel, so it must finish before the handle is
    // freed.
    poller.join();
    zorvik_focus_request_free(request);
}

} // namespace focus_request_test
