// Which photos found gone count as gone with their folder when the folder
// itself is found away: those of the run of removals that ended just before
// (each within the gap of the one before it, the last within the gap of the
// folder's going), never photos removed long before from a folder that
// stayed.

#include "ZorvikApp/Stores/SourceRemovalBurst.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace source_removal_burst_test {

using namespace zorvik;
using app::SourceRemovalBurst;
using namespace std::chrono_literals;

// Drives the burst with made-up times, so no row has to wait for real time to pass.
TEST(SourceRemovalBurst, TakesOnlyTheRunOfRemovalsThatEndedAsTheFolderWent) {
    const GroupID a = GroupID::random();
    const GroupID b = GroupID::random();
    const GroupID c = GroupID::random();
    const Clock::TimePoint start{};
    const Clock::Duration gap = SourceRemovalBurst::gap;

    struct Seen {
        std::vector<GroupID> groups;
        // Offset from start, as is the case's away time.
        Clock::Duration at;
    };
    // In the long run, a, b and c go at 0, one gap and two gaps, and the folder one second later.
    // Each step is exactly one gap, which still counts as within it, so a is taken although it
    // went more than two gaps before the folder. With b three gaps after a, the chain is broken
    // and only b is taken.
    const struct Case {
        const char* name;
        std::vector<Seen> seen;
        Clock::Duration away;
        std::vector<GroupID> taken;
    } cases[] = {
        {"nothing seen gone", {}, 1s, {}},
        {"one read just before", {{{a, b}, 0s}}, 1s, {a, b}},
        {"a run longer than the gap, each read close to the last",
         {{{a}, 0s}, {{b}, gap}, {{c}, 2 * gap}},
         2 * gap + 1s,
         {a, b, c}},
        {"a removal long before the run", {{{a}, 0s}, {{b}, 3 * gap}}, 3 * gap + 1s, {b}},
        {"the folder away long after the last removal", {{{a, b}, 0s}}, gap + 1s, {}},
        {"a group seen twice counts once", {{{a}, 0s}, {{a, b}, 1s}}, 2s, {a, b}},
        {"a read that found nothing gone keeps the run", {{{a}, 0s}, {{}, gap + 1s}}, 2s, {a}},
    };
    for (const Case& each : cases) {
        SourceRemovalBurst burst;
        for (const Seen& seen : each.seen) {
            // An empty list is passed on too: the last row shows that it neither ends the run nor
            // drops a.
            burst.seen(seen.groups, start + seen.at);
        }
        // The vectors are compared in order, so groups must come back in the order they were first
        // seen: {a} followed by {a, b} gives a, b with no repeat.
        EXPECT_EQ(burst.takeGoneWithFolder(start + each.away), each.taken) << each.name;
        // Asking again at the same moment must give nothing, because taking the groups also clears
        // them from the burst.
        EXPECT_TRUE(burst.takeGoneWithFolder(start + each.away).empty())
            << each.name << ": taken once";
    }
}

// A sidecar does not count as a photo file, so a present one cannot keep the photo shown. Only the
// missing state counts as gone: an inaccessible RAW keeps its photo, and so does one present file
// beside a missing one. A group with no files counts as gone.
TEST(SourceRemovalBurst, APhotoShowsOnlyWhileOneOfItsPhotoFilesIsNotMissing) {
    const GroupID id = GroupID::random();
    // Only kind and availability differ between members; the other fields are fixed filler, apart
    // from the random member id.
    const auto member = [&id](AssetMemberKind kind, AssetAvailability availability) {
        return PhotoAssetMember{.id = MemberID::random(),
                                .groupID = id,
                                .originalRelativePath = "IMG_0001",
                                .currentPath = "/Shoot/IMG_0001",
                                .outputPath = std::nullopt,
                                .kind = kind,
                                .sourceVersion = std::nullopt,
                                .availability = availability};
    };
    const struct Case {
        const char* name;
        std::vector<PhotoAssetMember> members;
        bool gone;
    } cases[] = {
        {"no files", {}, true},
        {"its JPEG missing", {member(AssetMemberKind::jpeg, AssetAvailability::missing)}, true},
        {"only its sidecar left",
         {member(AssetMemberKind::raw, AssetAvailability::missing),
          member(AssetMemberKind::sidecar, AssetAvailability::present)},
         true},
        {"its RAW out of reach with its folder",
         {member(AssetMemberKind::raw, AssetAvailability::inaccessible)},
         false},
        {"its JPEG missing, its RAW there",
         {member(AssetMemberKind::jpeg, AssetAvailability::missing),
          member(AssetMemberKind::raw, AssetAvailability::present)},
         false},
    };
    for (const Case& each : cases) {
        // Built afresh for each row from its members, with no decision or issues, so the answer
        // depends on the members alone.
        const PhotoAssetGroup group{.id = id,
                                    .pairingKey = "img_0001",
                                    .members = each.members,
                                    .issues = {},
                                    .decision = std::nullopt};
        EXPECT_EQ(SourceRemovalBurst::photoFilesGone(group), each.gone) << each.name;
    }
}

} // namespace source_removal_burst_test
