/*
 * Checks the project-level values: the rules for where selected and rejected photos go, the
 * project, its counts and its summary. The first two tests cover plain behaviour, namely which
 * directories are excluded and how actions are spelled. The other two cover JSON, first that valid
 * values survive a round trip, then that forms with one broken or missing key are refused. Both
 * JSON tests build on fullRules and the shared source reference.
 */
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/ProjectModel/ProjectSummary.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using testing::decodeFailure;
using testing::edited;
using testing::roundTrip;

// Serves both as the project's source and as the anchor of the output references. Its second field
// is left empty, so each round trip that uses it also passes through an absent optional.
const SourceReference kSource{"/Users/u/Shoot", std::nullopt, "V", "12", true, 77};

// Rules with the optional parts filled in after make, which takes only the revision, actions and
// destinations. The two references differ on purpose: one has path components and a binding id,
// the other has no components and no id, so both shapes go through the JSON tests.
ProjectRules fullRules() {
    auto rules =
        ProjectRules::make(3, SelectedAction::move, "/out/sel", RejectedAction::copy, "/out/rej");
    rules.includeSubfolders = false;
    rules.selectedOutputReference = OutputReference{
        kSource, {"Zorvik", "Shoot_selected"}, UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")};
    rules.rejectedOutputReference = OutputReference{kSource, {}, std::nullopt};
    return rules;
}

// The list is the selected destination followed by the rejected one, if there is one. The action
// does not matter, so markOnly with "/r" still excludes "/r", and nothing is merged: two equal
// destinations give "/s" twice. Callers must cope with duplicates.
TEST(ProjectRules, ExcludedDirectoriesKeepBothDestinationsAsGiven) {
    struct Case {
        const char* name;
        ProjectRules rules;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"markOnly with a rejected destination",
         ProjectRules::make(1, SelectedAction::copy, "/s", RejectedAction::markOnly, "/r"),
         {"/s", "/r"}},
        {"equal destinations",
         ProjectRules::make(1, SelectedAction::copy, "/s", RejectedAction::copy, "/s"),
         {"/s", "/s"}},
        {"no rejected destination",
         ProjectRules::make(1, SelectedAction::copy, "/s", RejectedAction::trash, std::nullopt),
         {"/s"}},
        {"empty selected destination",
         ProjectRules::make(1, SelectedAction::copy, "", RejectedAction::markOnly, std::nullopt),
         {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rules.excludedDirectories(), c.expected) << c.name;
    }
}

TEST(ProjectRules, ActionsReadOnlyTheirExactRawText) {
    EXPECT_EQ((allCases<SelectedAction>()),
              (std::array{SelectedAction::copy, SelectedAction::move}));
    // Fixes both the set of actions and their order. The extra parentheses are needed because the
    // commas in the braces would otherwise split the macro's arguments.
    EXPECT_EQ((allCases<RejectedAction>()),
              (std::array{RejectedAction::markOnly, RejectedAction::copy, RejectedAction::move,
                          RejectedAction::trash}));
    for (const auto action : allCases<RejectedAction>()) {
        EXPECT_EQ(fromRawValue<RejectedAction>(rawValue(action)), action);
    }
    EXPECT_EQ(rawValue(RejectedAction::markOnly), "markOnly");
    // Near misses in case and an unknown word all give no value; there is no fallback action.
    for (const char* text : {"markonly", "MarkOnly", "Trash", "delete", ""}) {
        EXPECT_FALSE(fromRawValue<RejectedAction>(text)) << text;
    }
}

TEST(ProjectValuesJson, RoundTrips) {
    const auto rules = fullRules();
    EXPECT_EQ(roundTrip(rules), rules);
    const auto minimal =
        ProjectRules::make(1, SelectedAction::copy, "/s", RejectedAction::markOnly, std::nullopt);
    // Compares the exact text, which fixes the order of the keys as well as their spelling. The
    // rejected destination, both references and includeSubfolders are unset here and must leave no
    // key.
    EXPECT_EQ(
        json::encodeText(minimal),
        R"({"rejectedAction":"markOnly","revision":1,"selectedAction":"copy","selectedDestination":"/s"})");
    const auto read = roundTrip(minimal);
    EXPECT_EQ(read, minimal);
    // With the key absent from the text, subfolders count as included. Changing this default would
    // change the meaning of rules already stored without it.
    EXPECT_TRUE(read.includesSubfolders());

    const auto binding = encodeJson(*rules.selectedOutputReference);
    // The id was parsed from lower-case text and is written in upper case, so a plain text
    // comparison with the input would fail.
    EXPECT_EQ(binding["bindingID"], "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_FALSE(encodeJson(*rules.rejectedOutputReference).contains("bindingID"));
    EXPECT_EQ(encodeJson(*rules.rejectedOutputReference)["relativeComponents"], Json::array());

    const Project project{ProjectID::random(), "Shoot", kSource, Date{756'000'123.456789}};
    EXPECT_EQ(roundTrip(project), project);
    // An exact comparison of doubles: the fraction of a second must reach the JSON number without
    // being rounded.
    EXPECT_EQ(encodeJson(project)["createdAt"].get<double>(), 756'000'123.456789);

    ProjectSummary summary{project, {10, 3, 2, 1, 4}, 8, std::nullopt, std::nullopt};
    EXPECT_EQ(roundTrip(summary), summary);
    EXPECT_FALSE(encodeJson(summary).contains("lastOpenedAt"));
    // Undecided is the total less the next three counts: 10 - 3 - 2 - 1 = 4. The fifth count is
    // not subtracted, or the result would be 0.
    EXPECT_EQ(summary.counts.undecided(), 4);
    EXPECT_EQ(summary.id(), project.id);
    auto opened = summary;
    opened.lastOpenedAt = Date{1.0};
    // Fills both optionals that summary leaves empty, so the summary is tested with and without
    // them. Its id comes from the project and does not change.
    opened.outputDirectories = std::vector<std::string>{"/s", "/r"};
    EXPECT_EQ(roundTrip(opened), opened);
    EXPECT_NE(opened, summary);
    EXPECT_EQ(opened.id(), summary.id());

    // Counts that do not add up are not clamped: 1 - 2 - 3 - 4 gives -8, so a caller can get a
    // negative number.
    EXPECT_EQ((ProjectCounts{1, 2, 3, 4, 0}.undecided()), -8);
}

TEST(ProjectValuesJson, RefusesEachMalformedForm) {
    const Json rules = encodeJson(fullRules());
    const Json project = encodeJson(Project{ProjectID::random(), "Shoot", kSource, Date{1.0}});
    const Json counts = encodeJson(ProjectCounts{10, 3, 2, 1, 4});
    // Built from the decoded project and counts, so the valid JSON of both must be readable before
    // any broken case is tried.
    const Json summary =
        encodeJson(ProjectSummary{decodeJson<Project>(project), decodeJson<ProjectCounts>(counts),
                                  1, Date{2.0}, std::vector<std::string>{"/s"}});
    enum Kind { rulesKind, projectKind, countsKind, summaryKind };
    struct Case {
        const char* name;
        Json json;
        Kind kind;
    };
    std::vector<Case> cases = {
        {"rules without revision", edited(rules, "revision"), rulesKind},
        {"rules without selectedAction", edited(rules, "selectedAction"), rulesKind},
        {"rules without selectedDestination", edited(rules, "selectedDestination"), rulesKind},
        {"rules without rejectedAction", edited(rules, "rejectedAction"), rulesKind},
        {"rejected action in capitals", edited(rules, "rejectedAction", "Trash"), rulesKind},
        {"unknown selected action", edited(rules, "selectedAction", "link"), rulesKind},
        {"fractional revision", edited(rules, "revision", 1.5), rulesKind},
        {"includeSubfolders as text", edited(rules, "includeSubfolders", "yes"), rulesKind},
        {"binding not a UUID",
         edited(rules, "selectedOutputReference",
                edited(rules["selectedOutputReference"], "bindingID", "x")),
         rulesKind},
        {"output without components",
         edited(rules, "rejectedOutputReference",
                edited(rules["rejectedOutputReference"], "relativeComponents")),
         rulesKind},
        {"output without anchor",
         edited(rules, "rejectedOutputReference",
                edited(rules["rejectedOutputReference"], "anchor")),
         rulesKind},
        {"project without createdAt", edited(project, "createdAt"), projectKind},
        {"project with createdAt as text", edited(project, "createdAt", "2020"), projectKind},
        {"project with a bad id", edited(project, "id", "nope"), projectKind},
        {"project without source", edited(project, "source"), projectKind},
        {"project without name", edited(project, "name"), projectKind},
        {"summary without revision", edited(summary, "revision"), summaryKind},
        {"summary without counts", edited(summary, "counts"), summaryKind},
        {"summary with directories as text", edited(summary, "outputDirectories", "/s"),
         summaryKind},
    };
    // All five counts are required; a missing one is refused and not read as zero.
    for (const char* key : {"total", "selected", "rejected", "unresolved", "missing"}) {
        cases.push_back({key, edited(counts, key), countsKind});
    }
    for (const auto& c : cases) {
        // The tag chooses the type to decode, and the text form makes parsing part of the check. A
        // row passes on any decoding error, whatever its message.
        const auto text = json::dump(c.json);
        bool failed = false;
        switch (c.kind) {
        case rulesKind:
            failed = decodeFailure<ProjectRules>(text).has_value();
            break;
        case projectKind:
            failed = decodeFailure<Project>(text).has_value();
            break;
        case countsKind:
            failed = decodeFailure<ProjectCounts>(text).has_value();
            break;
        case summaryKind:
            failed = decodeFailure<ProjectSummary>(text).has_value();
            break;
        }
        EXPECT_TRUE(failed) << c.name;
    }
    // Optional keys may be missing or null.
    auto sparse = edited(summary, "lastOpenedAt", Json());
    // One key becomes null and the other is removed, so both ways of being absent are covered.
    // Both held values in summary, so the empty results below come from these edits.
    sparse.erase("outputDirectories");
    const auto read = decodeJson<ProjectSummary>(sparse);
    EXPECT_FALSE(read.lastOpenedAt);
    EXPECT_FALSE(read.outputDirectories);
}

} // namespace
} // namespace zorvik
