/*
 * Checks the rules a project has to meet before it is accepted: its name, its default output
 * folder, and how its output folders relate to the source and to each other.
 * ProjectValidation::rules compares paths first of all, and looks at the state of the source and
 * at write access when its last argument is true. Tables pair an input with the text that outcome
 * gives, "ok" or the kind and message of the refusal. Write access is checked in a child without
 * root rights, which receives the rules and the source reference as JSON.
 */
#include "DroppedPrivileges.h"
#include "SourcesTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Platform/FakeVolumeIdentity.h"
#include "ZorvikCore/Sources/ProjectValidation.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::outcome;

// One message serves for each refused name, so the tables cannot tell which part of the rule
// refused it.
constexpr const char* nameError =
    "invalid: Enter a project name without path separators or control characters";

TEST(ProjectValidation, NamesFromTable) {
    struct Case {
        std::string input;
        std::string outcome;
        std::string name;
    };
    // One character of three bytes in UTF-8, used to tell a limit in bytes from a limit in
    // characters.
    const std::string threeByte = "\xE6\x97\xA5"; // 日
    // 67 characters make 67 * 3 = 201 bytes, one more than the limit of 200. Dropping the first
    // character with substr(3) leaves 198 bytes, which pass.
    std::string sixtySevenThreeByte;
    for (int i = 0; i < 67; ++i) {
        sixtySevenThreeByte += threeByte;
    }
    // White space is trimmed before the other checks: the newline after "2024" goes, while the tab
    // inside "a\tb" is refused, and " .. " is refused as "..". Trimming includes U+3000 and
    // U+00A0. Some literals are split because a hex escape takes in each hex digit that follows,
    // so "\x8B" and "b" written together would be read as one escape. The byte 0xFF cannot occur
    // in UTF-8.
    const std::vector<Case> cases = {
        {"  Trip 2024 \n", "ok", "Trip 2024"},
        {"\xE3\x80\x80"
         "Trip\xC2\xA0",
         "ok", "Trip"},
        {std::string(200, 'a'), "ok", std::string(200, 'a')},
        {std::string(201, 'a'), nameError, ""},
        {sixtySevenThreeByte, nameError, ""},
        {sixtySevenThreeByte.substr(3), "ok", sixtySevenThreeByte.substr(3)},
        {"a/b", nameError, ""},
        {"a:b", nameError, ""},
        {".", nameError, ""},
        {" .. ", nameError, ""},
        {"", nameError, ""},
        {" \t\n", nameError, ""},
        {"a\tb", nameError, ""},
        {"a\xE2\x80\x8B"
         "b",
         nameError, ""}, // zero-width space, Cf
        {"a\xE2\x80\x8E"
         "b",
         nameError, ""}, // left-to-right mark, Cf
        {std::string("a\0b", 3), nameError, ""},
        {"bad\xFF"
         "name",
         nameError, ""},
        {"Caf\xC3\xA9 .trip", "ok", "Caf\xC3\xA9 .trip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Stays empty when the name is refused, since the assignment is then never reached. That
        // is why refused rows expect an empty name.
        std::string name;
        EXPECT_EQ(outcome([&] { name = ProjectValidation::name(c.input); }), c.outcome);
        EXPECT_EQ(name, c.name);
    }
}

// The project name goes through the same trimming and refusal as in ProjectValidation::name, and
// the slash at the end of the pictures folder is not doubled.
TEST(ProjectValidation, DefaultDestination) {
    EXPECT_EQ(ProjectValidation::defaultDestination(" Holiday ", "/home/a/Pictures/"),
              "/home/a/Pictures/Zorvik/Holiday_selected");
    EXPECT_EQ(outcome([] { ProjectValidation::defaultDestination("a/b", "/p"); }), nameError);

    // Without a pictures folder the path starts from the home folder, which is a temporary one
    // here so that the result does not depend on who runs the test.
    test::TemporaryHome home;
    EXPECT_EQ(ProjectValidation::defaultDestination("Trip"),
              (home.home() / "Pictures/Zorvik/Trip_selected").string());
}

// The rules are built while the table is made, outside outcome. ProjectRules::make must therefore
// accept even bad values, such as revision 0, and leave the refusal to ProjectValidation::rules.
struct RulesCase {
    const char* name;
    ProjectRules rules;
    std::string outcome;
};

TEST(ProjectValidation, RulesFromTable) {
    test::TempDirectory directory;
    const auto source = directory.makeDirectory("P/Shoot");
    const auto sourceReference = SourceLocator::capture(source);
    // A second path to the source, whose text has nothing in common with it in the last component.
    // Comparing texts alone would miss that they are one folder.
    fs::create_symlink(source, directory / "shoot-link");
    // The parent of the source, which serves both as a place for outputs beside the source and as
    // an output that contains it.
    const auto p = (directory / "P").string();
    const auto make = [](std::int64_t revision, const std::string& selected,
                         RejectedAction rejectedAction, std::optional<std::string> rejected) {
        return ProjectRules::make(revision, SelectedAction::copy, selected, rejectedAction,
                                  std::move(rejected));
    };
    // Paths are compared by whole components: "/outtakes" starts with the text "/out" but is a
    // sibling, so it passes. The source and the outputs are not treated alike, because an output
    // inside the source is accepted while one that contains it is refused. The rejected folder
    // counts just for copy and move, so with trash it may even equal the selected one. The last
    // row needs the temporary folder to be on a case-sensitive volume.
    const std::vector<RulesCase> cases = {
        {"accepted", make(1, p + "/out", RejectedAction::copy, p + "/rejects"), "ok"},
        {"revision 0", make(0, p + "/out", RejectedAction::markOnly, {}),
         "invalid: Invalid rule revision"},
        {"rejected copy without folder", make(1, p + "/out", RejectedAction::copy, {}),
         "invalid: Choose an output folder for rejected photos"},
        {"rejected move without folder", make(1, p + "/out", RejectedAction::move, {}),
         "invalid: Choose an output folder for rejected photos"},
        {"relative selected", make(1, "out", RejectedAction::markOnly, {}),
         "invalid: Output must be an absolute folder path"},
        {"relative rejected", make(1, p + "/out", RejectedAction::move, "rejects"),
         "invalid: Output must be an absolute folder path"},
        {"NUL in selected", make(1, std::string("/a\0b", 4), RejectedAction::markOnly, {}),
         "invalid: Output must be an absolute folder path"},
        {"equal to source", make(1, source.string() + "/.", RejectedAction::markOnly, {}),
         "invalid: Output folder cannot equal the source folder"},
        {"equal to source through a link",
         make(1, (directory / "shoot-link").string(), RejectedAction::markOnly, {}),
         "invalid: Output folder cannot equal the source folder"},
        {"rejected equal to source", make(1, p + "/out", RejectedAction::copy, source.string()),
         "invalid: Output folder cannot equal the source folder"},
        {"rejected inside selected", make(1, p + "/out", RejectedAction::copy, p + "/out/rejects"),
         "invalid: Selected and rejected output folders overlap"},
        {"selected inside rejected", make(1, p + "/out/sel", RejectedAction::move, p + "/out"),
         "invalid: Selected and rejected output folders overlap"},
        {"same outputs", make(1, p + "/out", RejectedAction::move, p + "/out/"),
         "invalid: Selected and rejected output folders overlap"},
        {"sibling prefix is no overlap", make(1, p + "/out", RejectedAction::copy, p + "/outtakes"),
         "ok"},
        {"mark-only rejected destination is not looked at",
         make(1, p + "/out", RejectedAction::markOnly, "relative/out"), "ok"},
        {"trash rejected destination is not looked at",
         make(1, p + "/out", RejectedAction::trash, p + "/out"), "ok"},
        {"source parent", make(1, p, RejectedAction::markOnly, {}),
         "invalid: Output folder cannot contain the source folder"},
        {"root", make(1, "/", RejectedAction::markOnly, {}),
         "invalid: Output folder cannot contain the source folder"},
        {"inside source", make(1, source.string() + "/selected", RejectedAction::markOnly, {}),
         "ok"},
        {"other letter case on a case-sensitive source",
         make(1, p + "/SHOOT", RejectedAction::markOnly, {}), "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With false as the last argument the output folders need not exist or be writable, so the
        // rows depend on the paths.
        EXPECT_EQ(outcome([&] { ProjectValidation::rules(c.rules, sourceReference, false); }),
                  c.outcome);
    }
}

// On a volume that ignores letter case, "/Card/DCIM" and "/Card/dcim" are one
// folder: an output spelled differently is still the source or contains it.
TEST(ProjectValidation, OutputsAreComparedByTheVolumeCaseRule) {
    test::TempDirectory directory;
    auto volumes = std::make_shared<FakeVolumeIdentity>();
    const ScopedVolumeIdentity installed(volumes);
    const auto card = directory.makeDirectory("Card");
    // The last argument makes the volume ignore letter case. It has to be set before the capture
    // below, which records the rule in the reference.
    volumes->assign(card, UUID::random(), false);
    const auto source = directory.makeDirectory("Card/DCIM");
    const auto reference = SourceLocator::capture(source);
    // If the fake volume did not take effect, the rows below would be tested under the wrong rule,
    // so the test stops here.
    ASSERT_FALSE(reference.caseSensitive);
    const auto c = card.string();
    struct Case {
        const char* name;
        std::string selected;
        RejectedAction rejectedAction;
        std::optional<std::string> rejected;
        std::string outcome;
    };
    // The precomposed and decomposed rows differ both in letter case and in how the accent is
    // written, U+00E9 against "E" with U+0301, and still name one folder. In the last row both
    // outputs lie outside the card, where Out and out are two folders, so neither contains the
    // other.
    const std::vector<Case> cases = {
        {"equal but for case",
         c + "/dcim",
         RejectedAction::markOnly,
         {},
         "invalid: Output folder cannot equal the source folder"},
        {"contains but for case",
         (directory / "CARD").string(),
         RejectedAction::markOnly,
         {},
         "invalid: Output folder cannot contain the source folder"},
        {"outputs overlap but for case", c + "/Out", RejectedAction::copy, c + "/out/rejects",
         "invalid: Selected and rejected output folders overlap"},
        {"decomposed and precomposed", c + "/caf\xC3\xA9", RejectedAction::copy,
         c + "/CAFE\xCC\x81", "invalid: Selected and rejected output folders overlap"},
        {"inside the source", c + "/dcim/selected", RejectedAction::markOnly, {}, "ok"},
        {"outputs on a case-sensitive volume stay apart", (directory / "Out").string(),
         RejectedAction::copy, (directory / "out/rejects").string(), "ok"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto rules =
            ProjectRules::make(1, SelectedAction::copy, k.selected, k.rejectedAction, k.rejected);
        EXPECT_EQ(outcome([&] { ProjectValidation::rules(rules, reference, false); }), k.outcome);
    }
}

// Moving and trashing need a source that can be written to, so these rules depend on the state of
// the source as well as on that of the output.
TEST(ProjectValidation, AccessChecksNeedAnAvailableSource) {
    test::TempDirectory directory;
    const auto source = directory.makeDirectory("Shoot");
    const auto reference = SourceLocator::capture(source);
    const auto rules = ProjectRules::make(1, SelectedAction::move, (directory / "out").string(),
                                          RejectedAction::trash, std::nullopt);
    // The output folder does not exist yet. That is no reason to refuse it as long as it could be
    // created.
    EXPECT_EQ(outcome([&] { ProjectValidation::rules(rules, reference, true); }), "ok");
    fs::remove(source);
    EXPECT_EQ(outcome([&] { ProjectValidation::rules(rules, reference, true); }),
              "missing: Source folder is missing");
    // The same rules and the same missing source pass once the access checks are left out, so the
    // refusal above came from those checks.
    EXPECT_EQ(outcome([&] { ProjectValidation::rules(rules, reference, false); }), "ok");

    // A regular file stands where the output's parent should be, so the output could not be
    // created below it.
    directory.write("file", "x");
    directory.makeDirectory("Shoot");
    const auto underFile =
        ProjectRules::make(1, SelectedAction::copy, (directory / "file/out").string(),
                           RejectedAction::markOnly, std::nullopt);
    // Shoot was removed and made again, so the source is captured anew; the earlier reference
    // describes the folder that is gone. The message names the whole output path and not the file
    // in its way.
    EXPECT_EQ(
        outcome([&] { ProjectValidation::rules(underFile, SourceLocator::capture(source), true); }),
        "invalid: Output folder is not writable: " + (directory / "file/out").string());
}

// Takes the rules, the source reference and the mode, in that order. Just the exact text "check"
// turns the access checks on; another text, such as "no-check", leaves them off. at() throws when
// an argument is missing, which the caller sees as ChildFailed.
const test::DroppedScenarioRegistration
    validateRulesScenario("validate-rules", [](const std::vector<std::string>& arguments) {
        return outcome([&] {
            ProjectValidation::rules(json::decodeText<ProjectRules>(arguments.at(0)),
                                     json::decodeText<SourceReference>(arguments.at(1)),
                                     arguments.at(2) == "check");
        });
    });

TEST(ProjectValidation, WritabilityForAnUnprivilegedUser) {
    test::TempDirectory directory;
    // The child needs a way through the temporary folder. Without it each row would be refused for
    // the same unrelated reason.
    test::openToOthers(directory.path());
    const auto readOnlySource = directory.makeDirectory("read-only-source");
    const auto writableSource = directory.makeDirectory("writable-source");
    const auto outputs = directory.makeDirectory("outputs");
    const auto closed = directory.makeDirectory("closed");
    // The child is meant to write to the two folders opened with 0777. The read-only source and
    // the closed folder keep the mode they were made with.
    test::openToOthers(writableSource, 0777);
    test::openToOthers(outputs, 0777);
    // Both references are captured here and not in the child, so the child's rights matter for the
    // validation alone.
    const auto readOnlyReference = json::encodeText(SourceLocator::capture(readOnlySource));
    const auto writableReference = json::encodeText(SourceLocator::capture(writableSource));
    // The rejected folder is always given and always writable to the child, so it is never what
    // causes a refusal. Mark-only and trash do not look at it.
    const auto rules = [&](SelectedAction selected, RejectedAction rejected, const fs::path& out) {
        return json::encodeText(ProjectRules::make(1, selected, out.string(), rejected,
                                                   (outputs / "rejects").string()));
    };
    struct Case {
        const char* name;
        std::string rules;
        std::string source;
        std::string mode;
        std::string outcome;
    };
    // Three actions take files out of the source and need write access to it: moving selected
    // photos, and moving or trashing rejected ones. The rows use them one at a time, so each is
    // shown to be enough. The two rows about outputs use the writable source and actions that
    // leave it unchanged, so the refusal can come from the output alone. closed/sel does not
    // exist, and its parent decides; closed itself exists and is judged directly.
    const std::vector<Case> cases = {
        {"copy from a read-only source",
         rules(SelectedAction::copy, RejectedAction::copy, outputs / "sel"), readOnlyReference,
         "check", "ok"},
        {"move selected from a read-only source",
         rules(SelectedAction::move, RejectedAction::markOnly, outputs / "sel"), readOnlyReference,
         "check", "invalid: This rule requires writable source access"},
        {"trash rejected from a read-only source",
         rules(SelectedAction::copy, RejectedAction::trash, outputs / "sel"), readOnlyReference,
         "check", "invalid: This rule requires writable source access"},
        {"move rejected from a read-only source",
         rules(SelectedAction::copy, RejectedAction::move, outputs / "sel"), readOnlyReference,
         "check", "invalid: This rule requires writable source access"},
        {"unchecked move from a read-only source",
         rules(SelectedAction::move, RejectedAction::move, outputs / "sel"), readOnlyReference,
         "no-check", "ok"},
        {"move from a writable source",
         rules(SelectedAction::move, RejectedAction::trash, outputs / "sel"), writableReference,
         "check", "ok"},
        {"output in a closed folder",
         rules(SelectedAction::copy, RejectedAction::markOnly, closed / "sel"), writableReference,
         "check", "invalid: Output folder is not writable: " + (closed / "sel").string()},
        {"existing output not writable",
         rules(SelectedAction::copy, RejectedAction::markOnly, closed), writableReference, "check",
         "invalid: Output folder is not writable: " + closed.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = test::runDropped("validate-rules", {c.rules, c.source, c.mode});
        // An absent answer means the child could not be run at all, which holds for the other rows
        // too, so the whole test is skipped.
        if (!run.answer) {
            GTEST_SKIP() << run.reason;
        }
        // The child has already turned a refusal into text, so accepted and refused rules are
        // compared in the same way.
        EXPECT_EQ(*run.answer, c.outcome);
    }
}

} // namespace
} // namespace zorvik
