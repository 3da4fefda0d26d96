/*
 * Tests a pool of two decoder slots: a lease gives its holder one decoder, carries a declared
 * payload size, and hands the slot back when it is released or destroyed. The tests acquire leases
 * and then compare the pool's statistics with the expected active, waiting and payload figures.
 * Where a caller must block, acquire runs on another thread and the test polls until one waiter is
 * counted, so the release or cancel that follows reaches a caller already waiting.
 */
#include "Bridge/ZorvikBridge.h"
#include "native/optical/decoded_source_slots.h"
#include "native/optical/request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct FakeDecoder {
    int serial = 0;
};

using Slots = zorvik::rawaf::DecodedSourceSlots<FakeDecoder>;

// Slots whose factory counts the decoders it makes.
struct CountingSlots {
    // Declared before the slots because members are initialised in order and the factory
    // increments this count. It is atomic since the contention test acquires from eight threads.
    std::atomic<int> made{0};
    Slots slots{[this] {
        return std::make_unique<FakeDecoder>(FakeDecoder{++made});
    }};
};

// Waits (bounded) until `condition` holds.
template <class Condition>
bool eventually(Condition condition) {
    // The condition is tested before the deadline, so one that already holds returns true without
    // sleeping.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Turns a thrown std::runtime_error into its text, so one comparison checks both that the call
// threw and what it said. Other exception types pass through.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

TEST(DecodedSourceSlots, AThirdCallerWaitsForAReleasedSlot) {
    CountingSlots counting;
    Slots& slots = counting.slots;
    Slots::Lease first = slots.acquire({});
    Slots::Lease second = slots.acquire({});
    ASSERT_TRUE(first && second);
    EXPECT_NE(&first.slot(), &second.slot());

    auto third = std::async(std::launch::async, [&] { return slots.acquire({}); });
    // Without this wait the release below could come before the third caller has queued, and the
    // test would pass without any blocking.
    ASSERT_TRUE(eventually([&] { return slots.statistics().waiting == 1; }));
    EXPECT_EQ(slots.statistics().active, 2u);
    EXPECT_EQ(third.wait_for(20ms), std::future_status::timeout);

    // The address is taken while the lease still holds the slot, to compare after the handover.
    Slots::Slot* freed = &first.slot();
    first.release();
    Slots::Lease lease = third.get();
    ASSERT_TRUE(lease);
    EXPECT_EQ(&lease.slot(), freed);
    const auto statistics = slots.statistics();
    EXPECT_EQ(statistics.waiting, 0u);
    EXPECT_EQ(statistics.active, 2u);
    EXPECT_EQ(statistics.peakActive, 2u);
}

// A stop request on the caller's focus request wakes its slot wait.
TEST(DecodedSourceSlots, CancellingTheFocusRequestEndsTheWait) {
    CountingSlots counting;
    Slots& slots = counting.slots;
    Slots::Lease first = slots.acquire({});
    Slots::Lease second = slots.acquire({});
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    ASSERT_NE(request, nullptr);

    auto waiter = std::async(std::launch::async, [&] { return slots.acquire(request->token()); });
    ASSERT_TRUE(eventually([&] { return slots.statistics().waiting == 1; }));
    zorvik_focus_request_cancel(request);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    // A cancelled wait yields an empty lease rather than an exception, and the two held slots stay
    // active.
    EXPECT_TRUE(waiter.get().empty());
    EXPECT_EQ(slots.statistics().waiting, 0u);
    EXPECT_EQ(slots.statistics().active, 2u);
    zorvik_focus_request_free(request);
}

// Both slots are free here, yet the stop wins: no slot is taken and the factory never runs.
TEST(DecodedSourceSlots, AStopRequestedBeforehandGivesAnEmptyLease) {
    CountingSlots counting;
    std::stop_source source;
    source.request_stop();
    EXPECT_TRUE(counting.slots.acquire(source.get_token()).empty());
    EXPECT_EQ(counting.slots.statistics().active, 0u);
    EXPECT_EQ(counting.made.load(), 0);
}

TEST(DecodedSourceSlots, PayloadLimits) {
    CountingSlots counting;
    Slots& slots = counting.slots;
    const std::string limit = "decoded source payload exceeds two 100MP RGB8 images";
    Slots::Lease a = slots.acquire({});
    Slots::Lease b = slots.acquire({});

    // The limit holds per lease: 100 million pixels of 3 bytes are 300,000,000 bytes. One byte
    // more is refused and leaves the total unchanged.
    EXPECT_EQ(message([&] { a.payload(300'000'001); }), limit);
    EXPECT_EQ(slots.statistics().payloadBytes, 0u);
    a.payload(300'000'000);
    EXPECT_EQ(message([&] { b.payload(300'000'001); }), limit);
    b.payload(300'000'000);
    EXPECT_EQ(slots.statistics().payloadBytes, 600'000'000u);

    // A second declaration replaces the first.
    b.payload(100);
    // The total is now a's 300,000,000 plus b's 50, while the peak keeps the earlier 600,000,000.
    b.payload(50);
    EXPECT_EQ(slots.statistics().payloadBytes, 300'000'050u);
    EXPECT_EQ(slots.statistics().peakPayloadBytes, 600'000'000u);

    a.release();
    EXPECT_EQ(slots.statistics().payloadBytes, 50u);
    b.release();
    const auto statistics = slots.statistics();
    EXPECT_EQ(statistics.payloadBytes, 0u);
    EXPECT_EQ(statistics.active, 0u);
    EXPECT_EQ(statistics.peakPayloadBytes, 600'000'000u);
}

TEST(DecodedSourceSlots, DecodersAreMadeOncePerSlotAndReused) {
    CountingSlots counting;
    // Holding both leases at once uses both slots in every pass, so 40 acquires share two
    // decoders.
    for (int i = 0; i < 20; ++i) {
        Slots::Lease a = counting.slots.acquire({});
        Slots::Lease b = counting.slots.acquire({});
        EXPECT_NE(&a.decoder(), &b.decoder());
    }
    EXPECT_EQ(counting.made.load(), 2);
}

TEST(DecodedSourceSlots, AFactoryWithoutADecoderLeavesTheSlotFree) {
    bool give = false;
    Slots slots([&] { return give ? std::make_unique<FakeDecoder>() : nullptr; });
    // The failed acquire must give its slot back, or the second acquire below would wait forever.
    EXPECT_EQ(message([&] { (void)slots.acquire({}); }), "decoder factory returned null");
    auto statistics = slots.statistics();
    EXPECT_EQ(statistics.active, 0u);
    EXPECT_EQ(statistics.peakActive, 0u);
    give = true;
    Slots::Lease a = slots.acquire({});
    Slots::Lease b = slots.acquire({});
    EXPECT_TRUE(a && b);
}

// Many threads: never more than two leases at once, and every caller is
// served once slots free up.
TEST(DecodedSourceSlots, AtMostTwoLeasesUnderContention) {
    CountingSlots counting;
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Slots::Lease lease = counting.slots.acquire({});
                ASSERT_TRUE(lease);
                lease.payload(1000);
                const int now = ++holding;
                int seen = most.load();
                // A failed exchange reloads seen, so the loop ends once most is at least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                lease.decoder().serial += 0; // the holder's own decoder
                // Counted down before the lease's destructor frees the slot. In the other order
                // the next holder could be counted too early and most could reach 3.
                --holding;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_LE(most.load(), 2);
    const auto statistics = counting.slots.statistics();
    EXPECT_EQ(statistics.active, 0u);
    EXPECT_EQ(statistics.waiting, 0u);
    EXPECT_EQ(statistics.payloadBytes, 0u);
    EXPECT_LE(statistics.peakActive, 2u);
    EXPECT_LE(counting.made.load(), 2);
}

} // namespace
