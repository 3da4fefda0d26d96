/*
 * Checks how group decisions are stored through the repository, and how older per-file decisions
 * are turned into group decisions. The tests build a temporary project, reconcile a small set of
 * made-up photos into it and then decide or import. Results are checked twice: through the
 * repository's own calls, and by SQL on the stored rows, so a record that is returned but not
 * stored would be noticed. Project revisions taken before and after show whether a call counted as
 * a change. Photos must be reconciled before decisions, because both decisions and imports refer
 * to groups and members that already exist.
 */
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

// Groups "A" (A.ARW, A.JPG), "B" (B.ARW, B.JPG) and "C" (C.ARW) with
// made-up versions under "/photos".
std::vector<PhotoAssetGroup> threeGroups(ProjectRepository& repository) {
    using K = AssetMemberKind;
    // Size and both times are the same for all files, so the resource ID is the part of the
    // version that tells them apart. Two files sharing an ID could be matched to each other by a
    // later reconcile.
    auto member = [](const char* name, K kind, const char* resource) {
        return test::syntheticMember(name, kind, SourceVersion{10, 20, resource, 30});
    };
    syncWait(repository.reconcile(
        {DiscoveredGroup{
             "A", {member("A.ARW", K::raw, "1:1"), member("A.JPG", K::jpeg, "1:2")}, {}},
         DiscoveredGroup{
             "B", {member("B.ARW", K::raw, "1:3"), member("B.JPG", K::jpeg, "1:4")}, {}},
         DiscoveredGroup{"C", {member("C.ARW", K::raw, "1:5")}, {}}},
        true));
    // Groups come back in key order, so callers can rely on index 0 being A, 1 being B and 2 being
    // C.
    return syncWait(repository.groups());
}

// "<value or undecided>/<revision>/<conflict flag>" of the current decision
// row as stored, or "none".
std::string storedDecision(const ProjectRepository& repository, const GroupID& id) {
    for (const auto& row : test::query(repository, "SELECT group_id,value,revision,conflict "
                                                   "FROM project_decisions")) {
        if (row.string("group_id") == id.description()) {
            // A NULL value means a row exists but holds no choice. That is kept apart from "none",
            // where the group has no row: clearing a choice at revision 3 gives "undecided/3/0".
            const auto* value = row.columns.at("value").textValue();
            return (value ? *value : std::string("undecided")) + "/" +
                   numberText::integer(row.integer("revision")) + "/" +
                   numberText::integer(row.integer("conflict"));
        }
    }
    return "none";
}

// Counts the history of all groups together, so a row written for a wrong group shows up too.
std::int64_t historyRows(const ProjectRepository& repository) {
    return test::query(repository, "SELECT COUNT(*) AS n FROM decision_history")
        .front()
        .integer("n");
}

TEST(Decisions, EachDecisionIsTheGroupsNextRevisionWithHistory) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    const auto groups = threeGroups(*open.repository);
    const auto id = groups[0].id;
    // Read after the reconcile, which raises the project revision itself.
    const auto revisionBefore = test::projectRevision(*open.repository);

    const auto first = syncWait(open.repository->decide(id, GroupDecision::selected));
    EXPECT_EQ(first.groupID, id);
    EXPECT_EQ(first.value, GroupDecision::selected);
    // Decision revisions are counted per group and start at 1, independent of the project
    // revision, which the reconcile has already moved.
    EXPECT_EQ(first.revision, 1);
    EXPECT_EQ(first.ruleRevision, 1);
    EXPECT_FALSE(first.migrationConflict);
    EXPECT_EQ(storedDecision(*open.repository, id), "selected/1/0");

    const auto second = syncWait(open.repository->decide(id, GroupDecision::rejected));
    EXPECT_EQ(second.revision, 2);
    EXPECT_EQ(storedDecision(*open.repository, id), "rejected/2/0");

    // Clearing a choice is a decision like the others: it takes the next revision and keeps its
    // row and history instead of deleting them.
    const auto third = syncWait(open.repository->decide(id, std::nullopt));
    EXPECT_EQ(third.revision, 3);
    EXPECT_EQ(third.value, std::nullopt);
    EXPECT_EQ(storedDecision(*open.repository, id), "undecided/3/0");

    // History is oldest first and holds the very records that decide() returned, timestamps
    // included.
    EXPECT_EQ(syncWait(open.repository->decisionHistory(id)),
              (std::vector<DecisionRecord>{first, second, third}));
    EXPECT_EQ(syncWait(open.repository->group(id)).decision, third);
    EXPECT_EQ(test::projectRevision(*open.repository), revisionBefore + 3);

    // An undecided group and an unknown group both give an empty history. Unlike decide(), this
    // call does not report an unknown identifier as an error.
    EXPECT_TRUE(syncWait(open.repository->decisionHistory(groups[1].id)).empty());
    EXPECT_TRUE(syncWait(open.repository->decisionHistory(GroupID::random())).empty());
    EXPECT_EQ(syncWait(open.repository->group(groups[1].id)).decision, std::nullopt);
}

TEST(Decisions, RefusedDecisionsWriteNothing) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    const auto id = threeGroups(*open.repository)[0].id;
    (void)syncWait(open.repository->decide(id, GroupDecision::selected));
    {
        // The revision is set through a second connection, since reaching the largest 64-bit value
        // by deciding is not practical. The next revision would overflow. The block closes this
        // connection before the repository is used again.
        SQLiteConnection db(open.repository->databasePath(), false);
        db.execute("UPDATE project_decisions SET revision=?",
                   {SQLValue::integer(std::numeric_limits<std::int64_t>::max())});
    }
    // Taken after the direct update, so that the comparison below covers the refused calls alone.
    const auto revision = test::projectRevision(*open.repository);
    struct Case {
        GroupID group;
        ProjectError error;
    };
    const Case cases[] = {
        {GroupID::random(), ProjectError::missing("Photo group not found")},
        {id, ProjectError::invalid("Decision revision exhausted")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(projectErrorOf(
                      [&] { (void)syncWait(open.repository->decide(c.group, std::nullopt)); })),
                  describe(c.error));
    }
    EXPECT_EQ(test::projectRevision(*open.repository), revision);
    // The one row is from the accepted decision at the start. The direct update changed the
    // current row and left the history alone.
    EXPECT_EQ(historyRows(*open.repository), 1);
}

TEST(Decisions, WrittenRevisionsAreNeverReplaced) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    const auto id = threeGroups(*open.repository)[0].id;
    // A record as an import leaves it when the files of a group disagree: no value, and the
    // conflict flag set.
    const DecisionRecord conflicted{.groupID = id,
                                    .value = std::nullopt,
                                    .revision = 1,
                                    .ruleRevision = 1,
                                    .updatedAt = Date{800'000'000},
                                    .migrationConflict = true};
    auto& repository = *open.repository;
    // writeDecision() is called here on the repository's strand and inside a transaction, as it
    // works on the shared connection and opens no transaction of its own in this test.
    test::onStrand(repository, [&] {
        repository.connection().transaction([&] { repository.writeDecision(conflicted); });
    });
    EXPECT_EQ(storedDecision(repository, id), "undecided/1/1");

    // Same group and same revision 1, but another value and flag. If the write replaced rows, the
    // stored text would become "selected/1/0".
    auto again = conflicted;
    again.value = GroupDecision::selected;
    again.migrationConflict = false;
    test::onStrand(repository, [&] {
        // The error is caught inside the strand's function, around the whole transaction, so the
        // transaction has already been rolled back when the error is examined.
        const auto error = projectErrorOf(
            [&] { repository.connection().transaction([&] { repository.writeDecision(again); }); });
        EXPECT_EQ(error.kind(), ProjectError::Kind::storage);
        EXPECT_NE(error.message().find("UNIQUE constraint failed"), std::string::npos)
            << error.message();
    });
    EXPECT_EQ(storedDecision(repository, id), "undecided/1/1");
    EXPECT_EQ(syncWait(repository.decisionHistory(id)), std::vector<DecisionRecord>{conflicted});
    // The 1 comes from the reconcile. writeDecision() leaves the project revision alone, unlike
    // decide(), which raises it by one.
    EXPECT_EQ(test::projectRevision(repository), 1);
}

// ---- The one-time import of per-file decisions -----------------------------

struct ImportCase {
    const char* name;
    // Absolute file path to the word recorded for that file.
    std::map<std::string, std::string> decisions;
    // "A:<stored decision> B:... C:..." and the evidence rows, or the error.
    std::string expected;
    // When set, the import must fail with this error, and `expected` then describes the untouched
    // state, with imported=0.
    std::optional<ProjectError> error;
};

// Puts decisions, evidence and the import flag into one text, so a single comparison also catches
// a change to a group the case did not mean to touch. Evidence follows its group's decision as
// "path=word".
std::string importState(ProjectRepository& repository, const std::vector<PhotoAssetGroup>& groups) {
    std::string text;
    for (const auto& group : groups) {
        text += group.pairingKey + ":" + storedDecision(repository, group.id);
        for (const auto& [path, word] : syncWait(repository.legacyEvidence(group.id))) {
            text += " " + path + "=" + word;
        }
        text += "; ";
    }
    const auto flag = test::query(repository, "SELECT legacy_decisions_imported AS f FROM "
                                              "project_info")
                          .front()
                          .integer("f");
    return text + "imported=" + numberText::integer(flag);
}

TEST(LegacyDecisions, PerFileWordsBecomeGroupDecisionsOnce) {
    // Agreeing files pass their word on, with "skipped" becoming "rejected". Disagreeing files
    // give an undecided row with the conflict flag, "undecided/1/1". Dot segments are resolved to
    // find the member, while the evidence keeps the path as it was given. In both failing cases
    // the entry for A.ARW is valid but is not stored either: an import is all or nothing.
    const ImportCase cases[] = {
        {"nothing to import", {}, "A:none; B:none; C:none; imported=1", std::nullopt},
        {"both files selected",
         {{"/photos/A.ARW", "selected"}, {"/photos/A.JPG", "selected"}},
         "A:selected/1/0 /photos/A.ARW=selected /photos/A.JPG=selected; B:none; C:none; "
         "imported=1",
         std::nullopt},
        {"both files skipped",
         {{"/photos/B.ARW", "skipped"}, {"/photos/B.JPG", "skipped"}},
         "A:none; B:rejected/1/0 /photos/B.ARW=skipped /photos/B.JPG=skipped; C:none; imported=1",
         std::nullopt},
        {"files disagree",
         {{"/photos/A.ARW", "selected"},
          {"/photos/A.JPG", "skipped"},
          {"/photos/C.ARW", "skipped"}},
         "A:undecided/1/1 /photos/A.ARW=selected /photos/A.JPG=skipped; B:none; "
         "C:rejected/1/0 /photos/C.ARW=skipped; imported=1",
         std::nullopt},
        {"dot segments",
         {{"/photos/./old/../C.ARW", "selected"}},
         "A:none; B:none; C:selected/1/0 /photos/./old/../C.ARW=selected; imported=1",
         std::nullopt},
        {"path of no member",
         {{"/photos/A.ARW", "selected"}, {"/photos/Z.ARW", "selected"}},
         "A:none; B:none; C:none; imported=0",
         ProjectError::invalid("Legacy decision has no photo member")},
        {"unknown word",
         {{"/photos/A.ARW", "selected"}, {"/photos/B.ARW", "rejected"}},
         "A:none; B:none; C:none; imported=0",
         ProjectError::invalid("Unrecognized legacy decision")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory base;
        const auto open = test::initializedProject(base);
        const auto groups = threeGroups(*open.repository);
        const auto revision = test::projectRevision(*open.repository);
        if (c.error) {
            EXPECT_EQ(describe(projectErrorOf(
                          [&] { syncWait(open.repository->importLegacyDecisions(c.decisions)); })),
                      describe(*c.error));
            EXPECT_EQ(test::projectRevision(*open.repository), revision);
        } else {
            syncWait(open.repository->importLegacyDecisions(c.decisions));
            // One import is one project change, however many groups it decides, and it counts even
            // with an empty map because the imported flag is set.
            EXPECT_EQ(test::projectRevision(*open.repository), revision + 1);
            for (const auto& group : groups) {
                const auto history = syncWait(open.repository->decisionHistory(group.id));
                // Groups without an entry get no history. The others start at revision 1, so a
                // later decide() would continue with 2.
                if (!history.empty()) {
                    EXPECT_EQ(history.size(), 1u);
                    EXPECT_EQ(history[0].revision, 1);
                    EXPECT_EQ(history[0].ruleRevision, 1);
                }
            }
        }
        EXPECT_EQ(importState(*open.repository, groups), c.expected);

        // Once imported, any later call, even a faulty one, changes nothing.
        if (!c.error) {
            const auto after = test::projectRevision(*open.repository);
            // The entry for B would change the state if it were applied, and the second entry has
            // both an unknown path and an unknown word. The call still succeeds, so the imported
            // flag takes precedence over checking the map.
            syncWait(open.repository->importLegacyDecisions(
                {{"/photos/B.ARW", "selected"}, {"/nowhere", "maybe"}}));
            EXPECT_EQ(importState(*open.repository, groups), c.expected);
            EXPECT_EQ(test::projectRevision(*open.repository), after);
        }
    }
}

TEST(LegacyDecisions, ImportLetsAnImportingProjectBecomeReady) {
    TempDirectory base;
    const auto sample = test::sampleProject(base);
    const auto repository = test::openRepository(base / "Project");
    syncWait(repository->initialize(sample.project, sample.rules, "legacy:/Volumes/Old/Shoot"));
    // The import looks members up by path, so the photos have to be recorded first, or A.ARW would
    // be refused as having no photo member.
    threeGroups(*repository);
    EXPECT_FALSE(syncWait(repository->isReady()));
    // Finishing is refused until an import has set the flag. The order is therefore initialize,
    // reconcile, import, finish, and the project is not ready before the last step.
    EXPECT_EQ(describe(projectErrorOf([&] { syncWait(repository->finishLegacyImport()); })),
              describe(ProjectError::conflict("Legacy decisions have not been imported")));
    syncWait(repository->importLegacyDecisions({{"/photos/A.ARW", "selected"}}));
    syncWait(repository->finishLegacyImport());
    EXPECT_TRUE(syncWait(repository->isReady()));
}

// An empty map succeeds in an initialized project, so the error here comes from the missing
// initialization alone. Opening a repository does not initialize it.
TEST(LegacyDecisions, UninitializedProjectIsRefused) {
    TempDirectory base;
    const auto repository = test::openRepository(base / "Project");
    EXPECT_EQ(describe(projectErrorOf([&] { syncWait(repository->importLegacyDecisions({})); })),
              describe(ProjectError::missing("Project initialization is incomplete")));
}

} // namespace
} // namespace zorvik
