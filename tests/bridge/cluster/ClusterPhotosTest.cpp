/*
 * Checks how clusterPhotos splits photos into groups by time, fingerprint and key, and which
 * groups it calls near-duplicates, bursts or singles. The helpers build photos around one base
 * fingerprint, so a case sets its bit distances through masks, and a shared check compares the
 * groups in order. The other tests cover the recorded span and distance, and the refusal of bad
 * options and repeated ids with an error and no groups.
 */
#include "native/index/cluster/cluster.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

constexpr std::uint64_t kBase = 0x0123456789abcdefu;

// kBase with its lowest `bits` bits flipped.
std::uint64_t away(int bits, int shift = 0) {
    // Shifting a 64-bit value by 64 is undefined, so 64 bits takes the full mask and ignores
    // shift. away(4, 8) flips bits 8 to 11, which puts it 8 bits from away(4, 0).
    const std::uint64_t mask = bits == 64 ? ~0ull : ((1ull << bits) - 1) << shift;
    return kBase ^ mask;
}

ClusterPhoto shot(std::uint64_t id, std::optional<std::int64_t> seconds,
                  std::optional<std::uint64_t> fingerprint = kBase, std::int32_t key = 1) {
    return ClusterPhoto{id, seconds, fingerprint, key};
}

struct Expected {
    std::vector<std::uint64_t> members;
    ClusterKind kind;
};

// A fatal assertion leaves only this function, so the caller's next case still runs. Checking the
// size first keeps the loop inside result.groups. Each expected member list must be non-empty,
// with the anchor first.
void expectGroups(const ClusterResult& result, const std::vector<Expected>& expected,
                  const char* name) {
    ASSERT_EQ(result.error, "") << name;
    ASSERT_EQ(result.groups.size(), expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.groups[i].members, expected[i].members) << name << " group " << i;
        EXPECT_EQ(result.groups[i].anchorId, expected[i].members.front()) << name;
        EXPECT_EQ(result.groups[i].kind, expected[i].kind) << name << " group " << i;
    }
}

TEST(ClusterPhotos, GroupsByTimeGapSpanAndFingerprintDistance) {
    using K = ClusterKind;
    struct Case {
        const char* name;
        std::vector<ClusterPhoto> photos;
        std::vector<Expected> groups;
    };
    // Distances follow from the masks: away(20) and away(12) differ in 8 bits, so photo 3 joins
    // photo 2, though its 12 bits from photo 1 are within the limit too. away(3, 0) and away(3, 3)
    // differ in 6 bits, the most a near-duplicate pair may have.
    const Case cases[] = {
        {"identical shots at 0, 1 and 3 s are near-duplicates",
         {shot(1, 0), shot(2, 1), shot(3, 3)},
         {{{1, 2, 3}, K::NearDuplicate}}},
        {"a fourth at 9 s is past the 8 s span",
         {shot(1, 0), shot(2, 1), shot(3, 3), shot(4, 9)},
         {{{1, 2, 3}, K::NearDuplicate}, {{4}, K::Single}}},
        {"a fourth at 6 s is more than 2 s after the last member",
         {shot(1, 0), shot(2, 1), shot(3, 3), shot(4, 6)},
         {{{1, 2, 3}, K::NearDuplicate}, {{4}, K::Single}}},
        {"10 bits from the anchor joins and makes a burst for good",
         {shot(1, 0), shot(2, 1, away(10)), shot(3, 2)},
         {{{1, 2, 3}, K::Burst}}},
        {"16 bits joins, 17 bits starts its own group",
         {shot(1, 0), shot(2, 1, away(16)), shot(3, 2, away(17))},
         {{{1, 2}, K::Burst}, {{3}, K::Single}}},
        {"near-duplicate only while every pair is within 6 bits",
         {shot(1, 0), shot(2, 1, away(4, 0)), shot(3, 2, away(4, 8))},
         {{{1, 2, 3}, K::Burst}}},
        {"pairs within 6 bits stay near-duplicates",
         {shot(1, 0), shot(2, 1, away(3, 0)), shot(3, 2, away(3, 3))},
         {{{1, 2, 3}, K::NearDuplicate}}},
        {"the nearer open group wins",
         {shot(1, 0), shot(2, 0, away(20)), shot(3, 1, away(12))},
         {{{1}, K::Single}, {{2, 3}, K::Burst}}},
        {"equally near open groups: the older wins",
         {shot(1, 0, away(10, 0)), shot(2, 0, away(10, 20)), shot(3, 1, kBase)},
         {{{1, 3}, K::Burst}, {{2}, K::Single}}},
        {"another group key never joins",
         {shot(1, 0), shot(2, 1, kBase, 2)},
         {{{1}, K::Single}, {{2}, K::Single}}},
        {"no time or no fingerprint: alone, times last by id",
         {shot(5, std::nullopt), shot(4, 1, std::nullopt), shot(3, std::nullopt), shot(2, 1),
          shot(1, 2)},
         {{{2, 1}, K::NearDuplicate}, {{4}, K::Single}, {{3}, K::Single}, {{5}, K::Single}}},
        {"equal times order by id",
         {shot(9, 5), shot(7, 5), shot(8, 5, away(30))},
         {{{7, 9}, K::NearDuplicate}, {{8}, K::Single}}},
        {"extreme times neither overflow nor join",
         {shot(1, INT64_MIN), shot(2, INT64_MAX), shot(3, INT64_MAX)},
         {{{1}, K::Single}, {{2, 3}, K::NearDuplicate}}},
    };
    for (const Case& c : cases) {
        expectGroups(clusterPhotos(c.photos, ClusterOptions{}), c.groups, c.name);
    }
}

TEST(ClusterPhotos, RecordsSpanAndLargestAnchorDistance) {
    // Both gaps are exactly 2 s, which still joins. The span is 104 - 100 = 4, and the distance
    // kept is the largest, 5, not the last, 2.
    const auto result =
        clusterPhotos({shot(1, 100), shot(2, 102, away(5)), shot(3, 104, away(2))}, {});
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(result.groups[0].spanSeconds, 4);
    EXPECT_EQ(result.groups[0].maxDistanceBits, 5);
}

TEST(ClusterPhotos, RefusesInvalidOptionsAndRepeatedIds) {
    const std::vector<ClusterPhoto> photos = {shot(1, 0), shot(2, 1)};
    // Each row spoils one value of 2, 8, 6, 16: a negative gap, a gap of 9 above the span of 8, a
    // near-duplicate limit of 17 above the joining limit of 16, and 65 bits for a 64-bit
    // fingerprint.
    const ClusterOptions invalid[] = {{-1, 8, 6, 16}, {9, 8, 6, 16}, {2, 8, 17, 16}, {2, 8, 6, 65}};
    for (const auto& options : invalid) {
        const auto result = clusterPhotos(photos, options);
        EXPECT_EQ(result.error, "invalid cluster options");
        EXPECT_TRUE(result.groups.empty());
    }
    // With a gap of 0 the shots at 0 and 1 s stay apart, however wide the bit limits are.
    EXPECT_EQ(clusterPhotos(photos, {0, 0, 64, 64}).groups.size(), 2u) << "edges are valid";
    for (const auto& ids : {std::vector<std::uint64_t>{1, 1}, {3, 1, 2, 3}, {5, 4, 5}}) {
        std::vector<ClusterPhoto> photos;
        for (std::uint64_t id : ids) {
            // The size before the push gives times 0, 1, 2 and so on, so in 3, 1, 2, 3 the
            // repeated ids lie 3 s apart.
            photos.push_back(shot(id, static_cast<std::int64_t>(photos.size())));
        }
        const auto repeated = clusterPhotos(photos, {});
        EXPECT_EQ(repeated.error, "duplicate photo ID") << ids.size() << " ids";
        EXPECT_TRUE(repeated.groups.empty());
    }
}

} // namespace
} // namespace zorvik
