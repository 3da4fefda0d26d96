/*
 * Checks the project summary: its counts, its revision and the project data it repeats. An empty
 * project and an uninitialized one mark the limits, and a project with six groups then exercises
 * the counting rules. That last test reconciles the groups, changes members and decisions, and
 * reads the summary once at the end, so the expected numbers are the sum of all earlier steps.
 */
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::TempDirectory;

TEST(ProjectSummary, EmptyProject) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    const auto summary = syncWait(open.repository->summary());
    EXPECT_EQ(summary.project, syncWait(open.repository->project()));
    EXPECT_EQ(summary.counts, ProjectCounts{});
    // Initialization is not counted as a change; the first reconcile that writes brings the
    // revision to 1.
    EXPECT_EQ(summary.revision, 0);
    EXPECT_EQ(summary.lastOpenedAt, std::nullopt);
    EXPECT_EQ(summary.outputDirectories, open.sample.rules.excludedDirectories());
}

// A summary is refused with an error instead of being returned with zero counts.
TEST(ProjectSummary, UninitializedProjectHasNoSummary) {
    TempDirectory base;
    const auto repository = test::openRepository(base / "Project");
    EXPECT_EQ(test::describe(test::projectErrorOf([&] { (void)syncWait(repository->summary()); })),
              test::describe(ProjectError::missing("Project initialization is incomplete")));
}

// Every group is named after what it tests; the decision and availability
// each group is given make exactly one count move (or none).
TEST(ProjectSummary, CountsGroupsByDecisionAndAvailability) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    auto& repository = *open.repository;
    using K = AssetMemberKind;
    // Gives each file its own resource ID, from "1:1" to "1:9". The rest of the version is equal,
    // so without the counter the files could not be told apart by version.
    int resource = 0;
    auto file = [&](const std::string& name, K kind) {
        return test::syntheticMember(
            name, kind, SourceVersion{1, 1, "1:" + numberText::integer(++resource), 1});
    };
    syncWait(repository.reconcile(
        {
            DiscoveredGroup{"allGone",
                            {file("allGone.ARW", K::raw), file("allGone.JPG", K::jpeg),
                             file("allGone.xmp", K::sidecar)},
                            {}},
            DiscoveredGroup{
                "halfGone", {file("halfGone.ARW", K::raw), file("halfGone.JPG", K::jpeg)}, {}},
            DiscoveredGroup{"onlySidecar", {file("onlySidecar.xmp", K::sidecar)}, {}},
            DiscoveredGroup{"rejected", {file("rejected.ARW", K::raw)}, {}},
            DiscoveredGroup{"selected", {file("selected.ARW", K::raw)}, {}},
            DiscoveredGroup{"unresolved", {file("unresolved.ARW", K::raw)}, {}},
        },
        true));
    const auto groups = syncWait(repository.groups());
    // The indexes below rely on six groups in key order, from allGone at 0 to unresolved at 5.
    ASSERT_EQ(groups.size(), 6u);
    // Keeps the current path and clears the output path and the source version. Each call raises
    // the project revision by one.
    auto markMissing = [&](const PhotoAssetMember& member) {
        syncWait(repository.updateMemberLocation(member.id, member.currentPath, std::nullopt,
                                                 AssetAvailability::missing, std::nullopt));
    };
    markMissing(groups[0].members[0]);
    markMissing(groups[0].members[1]);
    // Members are in path order, so index 1 is the JPG. The RAW stays present, which keeps
    // halfGone out of the missing count.
    markMissing(groups[1].members[1]);
    (void)syncWait(repository.decide(groups[3].id, GroupDecision::rejected));
    (void)syncWait(repository.decide(groups[4].id, GroupDecision::selected));
    test::onStrand(repository, [&] {
        repository.connection().transaction([&] {
            // Written directly because decide() without a value stores the conflict flag as 0, and
            // the flag is what this group is meant to show.
            repository.writeDecision({.groupID = groups[5].id,
                                      .value = std::nullopt,
                                      .revision = 1,
                                      .ruleRevision = 1,
                                      .updatedAt = Date{1},
                                      .migrationConflict = true});
        });
    });

    const auto summary = syncWait(repository.summary());
    // The two missing groups are allGone, whose remaining sidecar does not make up for its lost
    // RAW and JPEG, and onlySidecar, which has no photo file at all. Only the conflicted group is
    // unresolved: the three groups without a decision are not counted there.
    EXPECT_EQ(
        summary.counts,
        (ProjectCounts{.total = 6, .selected = 1, .rejected = 1, .unresolved = 1, .missing = 2}));
    EXPECT_EQ(summary.revision, test::projectRevision(repository));
    // One reconcile, three member updates and two decisions make 6. The direct write of the
    // conflicted decision adds nothing.
    EXPECT_EQ(summary.revision, 6);
}

} // namespace
} // namespace zorvik
