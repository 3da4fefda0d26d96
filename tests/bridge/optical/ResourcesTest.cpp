/*
 * Tests the process-wide table of resource counters, where each kind has a live count, a byte
 * count and a peak for both. A Lifetime adds its amounts when it is made, replaces them on update
 * and takes them off when it ends. The tests read a kind before and after, and compare
 * differences, since the counters outlast each test.
 */
#include "native/optical/resources.h"
#include "Bridge/ZorvikBridge.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace resources_test {

using zorvik::optical::resources::counter;
using zorvik::optical::resources::Kind;
using zorvik::optical::resources::Lifetime;

struct Reading {
    std::int64_t live, bytes, peak, peakBytes;
};

// Makes four separate loads, so the fields fit together exactly only while no other thread changes
// this kind.
Reading read(Kind kind) {
    auto& c = counter(kind);
    return {c.live.load(), c.bytes.load(), c.peak.load(), c.peakBytes.load()};
}

std::array<std::size_t, 12> statistics() {
    std::array<std::size_t, 12> s{};
    zorvik_optical_resource_statistics(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7],
                                       &s[8], &s[9], &s[10], &s[11]);
    return s;
}

TEST(OpticalResources, LifetimeStartsUpdatesAndEnds) {
    const Reading before = read(Kind::Inputs);
    {
        Lifetime lifetime(Kind::Inputs, 2, 1000);
        Reading now = read(Kind::Inputs);
        EXPECT_EQ(now.live, before.live + 2);
        EXPECT_EQ(now.bytes, before.bytes + 1000);
        // Peaks are checked as lower bounds because earlier activity in the process may have left
        // them higher.
        EXPECT_GE(now.peak, now.live);
        EXPECT_GE(now.peakBytes, now.bytes);

        // An update replaces the amounts instead of adding to them: live goes from +2 to +5 and
        // bytes from +1000 to +400.
        lifetime.update(5, 400);
        now = read(Kind::Inputs);
        EXPECT_EQ(now.live, before.live + 5);
        EXPECT_EQ(now.bytes, before.bytes + 400);
        EXPECT_GE(now.peak, before.live + 5);
        EXPECT_GE(now.peakBytes, before.bytes + 1000);
    }
    const Reading after = read(Kind::Inputs);
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_GE(after.peak, before.live + 5);
    EXPECT_GE(after.peakBytes, before.bytes + 1000);
}

TEST(OpticalResources, MovedLifetimesCountOnce) {
    const Reading before = read(Kind::CachedHeads);
    std::optional<Lifetime> first(std::in_place, Kind::CachedHeads, 1, 131072);
    Lifetime second(std::move(*first));
    // Destroys the moved-from lifetime early, which must not take off the head that second now
    // holds.
    first.reset();
    EXPECT_EQ(read(Kind::CachedHeads).live, before.live + 1);
    EXPECT_EQ(read(Kind::CachedHeads).bytes, before.bytes + 131072);

    Lifetime third(Kind::CachedHeads, 3, 3 * 131072);
    // Four heads are live before this line. The assignment ends three and carries one over, so one
    // remains.
    third = std::move(second); // ends third's own three heads
    EXPECT_EQ(read(Kind::CachedHeads).live, before.live + 1);
    EXPECT_EQ(read(Kind::CachedHeads).bytes, before.bytes + 131072);
    EXPECT_EQ(second.count(), 0);
}

// The statistics export reads the table in its documented order.
TEST(OpticalResources, StatisticsFollowTheTable) {
    Lifetime models(Kind::SharedModelOwners, 2, 0);
    Lifetime inputs(Kind::Inputs, 1, 1572864);
    Lifetime heads(Kind::CachedHeads, 4, 4 * 131072);
    Lifetime calls(Kind::ActiveAnalysisCalls, 1, 0);
    Lifetime results(Kind::ResultHandles, 1, 4800700);
    const auto s = statistics();
    // Field 0 is live, 1 is bytes, 2 is peak and 3 is peakBytes.
    const auto value = [](Kind kind, int field) {
        const Reading r = read(kind);
        const std::int64_t fields[] = {r.live, r.bytes, r.peak, r.peakBytes};
        return static_cast<std::size_t>(fields[field]);
    };
    EXPECT_EQ(s[0], value(Kind::SharedModelOwners, 0));
    EXPECT_EQ(s[1], value(Kind::SharedModelOwners, 2));
    EXPECT_EQ(s[2], value(Kind::Inputs, 0));
    EXPECT_EQ(s[3], value(Kind::Inputs, 1));
    EXPECT_EQ(s[4], value(Kind::Inputs, 3));
    EXPECT_EQ(s[5], value(Kind::CachedHeads, 0));
    EXPECT_EQ(s[6], value(Kind::CachedHeads, 1));
    EXPECT_EQ(s[7], value(Kind::RequestHandles, 0));
    EXPECT_EQ(s[8], value(Kind::ActiveAnalysisCalls, 0));
    EXPECT_EQ(s[9], value(Kind::ResultHandles, 0));
    EXPECT_EQ(s[10], value(Kind::ResultHandles, 1));
    EXPECT_EQ(s[11], value(Kind::ResultHandles, 3));
    // These bounds come from the lifetimes held above: two model owners and 4,800,700 result
    // bytes.
    EXPECT_GE(s[1], 2u);
    EXPECT_GE(s[10], 4800700u);
}

// Under concurrent updates the live count returns to where it was and the
// peak keeps the highest value reached.
TEST(OpticalResources, PeaksOnlyGrowUnderConcurrency) {
    const Reading before = read(Kind::SharedModelOwners);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                // Both lifetimes overlap in each pass, so even a thread running alone lifts the
                // live count by 2, which is the least the peak must show.
                Lifetime a(Kind::SharedModelOwners, 1, 0);
                Lifetime b(Kind::SharedModelOwners, 1, 0);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const Reading after = read(Kind::SharedModelOwners);
    EXPECT_EQ(after.live, before.live);
    EXPECT_GE(after.peak, before.live + 2);
    EXPECT_GE(after.peak, before.peak);
}

} // namespace resources_test
