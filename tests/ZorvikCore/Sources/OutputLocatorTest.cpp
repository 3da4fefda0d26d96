/*
 * Checks how OutputLocator ties an output folder to the disk and finds it again later. capture
 * splits a path into an anchor, the nearest folder that exists, and the components still to be
 * made below it. check goes from that anchor to where the files would land, or tells why they
 * cannot. bind and bindAvailable keep such references in the project's rules, and exclusions lists
 * output paths from those rules. Mount roots and volume identities are shared by the process, so
 * tests replace them through scoped objects. Permission refusals are asked for through runDropped,
 * which passes a registered scenario its input as text.
 */
#include "DroppedPrivileges.h"
#include "SourcesTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Platform/FakeVolumeIdentity.h"
#include "ZorvikCore/Sources/OutputLocator.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::outcome;

// Sets the process's mount roots for one test.
class ScopedMountRoots {
public:
    // setMountRoots hands back the setting it replaces, which is kept for the destructor. Objects
    // of this class must therefore end in the reverse order of their making, as locals do.
    explicit ScopedMountRoots(std::vector<std::string> roots)
        : previous_(OutputLocator::setMountRoots(std::move(roots))) {}
    ~ScopedMountRoots() { OutputLocator::setMountRoots(std::move(previous_)); }

private:
    // Empty when no roots had been set before; putting that back is different from setting an
    // empty list of roots.
    std::optional<std::vector<std::string>> previous_;
};

// Rules at revision 1 that copy the selected photos. The result carries no output references until
// it goes through bind or bindAvailable.
ProjectRules rulesFor(const fs::path& selected, RejectedAction rejectedAction,
                      std::optional<fs::path> rejected) {
    std::optional<std::string> rejectedText;
    if (rejected) {
        rejectedText = rejected->string();
    }
    return ProjectRules::make(1, SelectedAction::copy, selected.string(), rejectedAction,
                              rejectedText);
}

TEST(OutputLocator, CaptureBindsMissingFoldersUnderAnExistingAnchor) {
    test::TempDirectory directory;
    const auto pictures = directory.makeDirectory("Pictures");
    // Neither Zorvik nor Trip_selected exists yet, so the anchor is Pictures and both names stay
    // behind as relative components.
    const auto output = OutputLocator::capture((pictures / "Zorvik/Trip_selected").string());
    EXPECT_EQ(output.anchor.lastKnownPath, pictures.string());
    EXPECT_EQ(output.anchor.directoryID, SourceLocator::capture(pictures).directoryID);
    EXPECT_EQ(output.relativeComponents, (std::vector<std::string>{"Zorvik", "Trip_selected"}));
    ASSERT_TRUE(output.bindingID);
    // Each capture makes a new binding ID, even for the same path, so equal destinations do not
    // mean equal bindings.
    EXPECT_NE(OutputLocator::capture((pictures / "Zorvik/Trip_selected").string()).bindingID,
              output.bindingID);

    // The folder exists and "/./" adds nothing to it, so the folder is its own anchor and no
    // components are left.
    const auto existing = OutputLocator::capture(pictures.string() + "/./");
    EXPECT_EQ(existing.anchor.lastKnownPath, pictures.string());
    EXPECT_TRUE(existing.relativeComponents.empty());

    // The bound output is where the files go, before and after the folders exist.
    EXPECT_EQ(OutputLocator::check(output),
              (SourceStatus{SourceState::available, (pictures / "Zorvik/Trip_selected").string(),
                            true, ""}));
    // The reference still holds two components below Pictures. Creating them must not change where
    // it points.
    fs::create_directories(pictures / "Zorvik/Trip_selected");
    EXPECT_EQ(OutputLocator::check(output).resolvedPath,
              (pictures / "Zorvik/Trip_selected").string());

    // The anchor renamed in place is followed.
    fs::rename(pictures, directory / "Bilder");
    // The stored path now names nothing. The anchor is found by its directory ID, and the
    // unchanged components are added to its new path.
    EXPECT_EQ(OutputLocator::check(output),
              (SourceStatus{SourceState::available,
                            (directory / "Bilder/Zorvik/Trip_selected").string(), true, ""}));
}

TEST(OutputLocator, CaptureFailures) {
    test::TempDirectory directory;
    const auto file = directory.write("file", "x");
    directory.makeDirectory("media");
    // The link's target is never made. The link itself is an entry in the folder, so it counts as
    // a parent of the wrong kind and not as a missing folder.
    fs::create_symlink(directory / "nowhere", directory / "dangling");
    // Of the two roots, media exists and run/media does not, and the second is given with a
    // trailing slash. Neither difference may change the outcome.
    const ScopedMountRoots roots(
        {(directory / "media").string(), (directory / "run/media/").string()});
    struct Case {
        std::string destination;
        std::string outcome;
    };
    // The explicit length 8 keeps the NUL inside "/tmp/a\0b", which would otherwise end the string
    // at "/tmp/a". Conflicts name the entry that is in the way, so "file/a/b" reports "file".
    // Offline volumes are named by the first component below the mount root, so "media/Card/Out"
    // reports "media/Card", although media exists and could have served as an anchor.
    const std::vector<Case> cases = {
        {"relative/out", "invalid: Invalid output path"},
        {"", "invalid: Invalid output path"},
        {std::string("/tmp/a\0b", 8), "invalid: Invalid output path"},
        {(file / "out").string(), "conflict: Output parent is not a directory: " + file.string()},
        {(file / "a/b").string(), "conflict: Output parent is not a directory: " + file.string()},
        {(directory / "dangling/out").string(),
         "conflict: Output parent is not a directory: " + (directory / "dangling").string()},
        {(directory / "media/Card/Out").string(),
         "missing: Output volume is offline: " + (directory / "media/Card").string()},
        {(directory / "run/media/Card").string(),
         "missing: Output volume is offline: " + (directory / "run/media/Card").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(outcome([&] { OutputLocator::capture(c.destination); }), c.outcome);
    }
}

TEST(OutputLocator, DefaultMountRootsHoldTheUsualPlaces) {
    test::ScopedEnvironment environment;
    // Two of the default roots contain the user name, so it is fixed here to make the list
    // predictable.
    environment.set("USER", "alice");
    const auto roots = OutputLocator::mountRoots();
    EXPECT_EQ(roots,
              (std::vector<std::string>{"/media/alice", "/run/media/alice", "/media", "/mnt"}));
    // This part looks at the real /mnt, so it runs just where that folder exists and has no entry
    // of the test's name.
    if (fs::is_directory("/mnt") && !fs::exists("/mnt/ZorvikNoSuchCard")) {
        EXPECT_EQ(outcome([] { OutputLocator::capture("/mnt/ZorvikNoSuchCard/Out"); }),
                  "missing: Output volume is offline: /mnt/ZorvikNoSuchCard");
    }
}

TEST(OutputLocator, CheckReportsReplacedAndInvalidComponents) {
    test::TempDirectory directory;
    const auto anchor = directory.makeDirectory("Out");
    // Captured while Out is empty, which makes Out the anchor and leaves "a" and "b" as
    // components.
    auto output = OutputLocator::capture((anchor / "a/b").string());

    // The walk stops at the first component of the wrong kind, so the reported path is Out/a and
    // not the full Out/a/b.
    directory.write("Out/a", "now a file");
    EXPECT_EQ(OutputLocator::check(output),
              (SourceStatus{SourceState::identityMismatch, (anchor / "a").string(), false,
                            "Output path was replaced by a file or link"}));
    // The name has to be free before the link can be made. The link leads to a real folder and is
    // refused all the same, since following it would send files outside the bound place.
    fs::remove(anchor / "a");
    directory.makeDirectory("elsewhere");
    fs::create_symlink(directory / "elsewhere", anchor / "a");
    EXPECT_EQ(OutputLocator::check(output).message, "Output path was replaced by a file or link");

    // Out/a is still the link here, yet the answer is an invalid reference without a path. The
    // components are thus judged as text before what lies on the disk counts.
    for (const auto* component : {"..", ".", "", "x/y"}) {
        auto broken = output;
        broken.relativeComponents = {"a", component};
        EXPECT_EQ(OutputLocator::check(broken),
                  (SourceStatus{SourceState::identityMismatch, std::nullopt, false,
                                "Invalid output reference"}))
            << component;
    }
}

TEST(OutputLocator, OfflineAnchorAndBinding) {
    test::TempDirectory directory;
    auto volumes = std::make_shared<FakeVolumeIdentity>();
    const ScopedVolumeIdentity installed(volumes);
    const auto disk = UUID::random();
    const auto media = directory.makeDirectory("media");
    const auto card = directory.makeDirectory("media/Card");
    // Assigned before the rules are bound, because binding records the volume of the anchor.
    volumes->assign(card, disk);
    const ScopedMountRoots roots({media.string()});
    const auto selected = directory / "selected";

    // The selected output lies outside the mount root and stays reachable, while the rejected one
    // is on the card. Unplugging the card affects one of the two.
    auto rules = rulesFor(selected, RejectedAction::move, card / "rejects");
    const auto bound = OutputLocator::bind(rules);
    ASSERT_TRUE(bound.selectedOutputReference);
    ASSERT_TRUE(bound.rejectedOutputReference);
    // The reference stores the volume ID in upper case, so comparisons need that form.
    EXPECT_EQ(bound.rejectedOutputReference->anchor.volumeID, disk.uppercased());
    // Bound references are never replaced.
    EXPECT_EQ(OutputLocator::bindAvailable(bound), bound);

    // The card is unplugged: its folder is gone and so is its volume.
    fs::rename(card, directory / "unplugged");
    // The folder alone being gone would not tell an unplugged card from a deleted folder; the fake
    // volume has to report the disk as unmounted too.
    volumes->setMounted(disk, false);
    EXPECT_EQ(OutputLocator::check(*bound.rejectedOutputReference),
              (SourceStatus{SourceState::volumeOffline, std::nullopt, false,
                            "Output volume is offline"}));

    // The unbound rules are used again here. bindAvailable leaves out the reference it cannot
    // make, where bind refuses the rules as a whole.
    const auto partly = OutputLocator::bindAvailable(rules);
    EXPECT_TRUE(partly.selectedOutputReference);
    EXPECT_FALSE(partly.rejectedOutputReference);
    EXPECT_EQ(outcome([&] { OutputLocator::bind(rules); }),
              "missing: Rejected output directory is unavailable");

    // A rejected mark-only or trash rule never binds its destination.
    for (const auto action : {RejectedAction::markOnly, RejectedAction::trash}) {
        // The destination is given and could be bound, so the missing reference is due to the
        // action alone.
        auto other = rulesFor(selected, action, directory / "rejects");
        const auto result = OutputLocator::bind(other);
        EXPECT_FALSE(result.rejectedOutputReference);
    }
    // media exists, but Other directly below this mount root does not, so it is taken for a card
    // that is not plugged in.
    auto offlineSelected = rulesFor(media / "Other/out", RejectedAction::markOnly, std::nullopt);
    EXPECT_EQ(outcome([&] { OutputLocator::bind(offlineSelected); }),
              "missing: Selected output directory is unavailable");
    EXPECT_FALSE(OutputLocator::bindAvailable(offlineSelected).selectedOutputReference);
}

TEST(OutputLocator, ExclusionsNameRenamedOutputsUnderTheirNewName) {
    test::TempDirectory directory;
    directory.makeDirectory("Out");
    auto rules = OutputLocator::bind(
        rulesFor(directory / "Out/sel", RejectedAction::copy, directory / "Out/sel"));
    // Both outputs are the same folder, which is listed once.
    EXPECT_EQ(OutputLocator::exclusions(rules),
              (std::vector<std::string>{(directory / "Out/sel").string()}));

    // After the rename the path written in the rules stays in the list, and the place the
    // reference now resolves to joins it.
    fs::rename(directory / "Out", directory / "Renamed");
    EXPECT_EQ(OutputLocator::exclusions(rules),
              (std::vector<std::string>{(directory / "Out/sel").string(),
                                        (directory / "Renamed/sel").string()}));

    // Canonically equal texts count once; order is by Unicode scalars.
    auto unbound = rulesFor("/P/caf\xC3\xA9", RejectedAction::copy, "/P/cafe\xCC\x81");
    // One text ends in U+00E9, the other in "e" and U+0301. Their bytes differ, so comparing bytes
    // would give two entries.
    EXPECT_EQ(OutputLocator::exclusions(unbound).size(), 1u);
    auto ordered = rulesFor("/P/b", RejectedAction::move, "/P/B");
    // "B" is U+0042 and "b" is U+0062, so the rejected folder comes first although it is given
    // second. Letter case alone keeps the two apart.
    EXPECT_EQ(OutputLocator::exclusions(ordered), (std::vector<std::string>{"/P/B", "/P/b"}));
}

// Registered at namespace scope so that the test binary knows the scenario also when it runs
// itself again as the child. The reference and the status cross between the processes as JSON.
const test::DroppedScenarioRegistration
    checkOutputScenario("check-output", [](const std::vector<std::string>& arguments) {
        return json::encodeText(
            OutputLocator::check(json::decodeText<OutputReference>(arguments.at(0))));
    });

// The refusal is turned into text inside the child, because an exception that left the scenario
// would reach the caller as ChildFailed.
const test::DroppedScenarioRegistration
    captureOutputScenario("capture-output", [](const std::vector<std::string>& arguments) {
        return outcome([&] { OutputLocator::capture(arguments.at(0)); });
    });

TEST(OutputLocator, PermissionsForAnUnprivilegedUser) {
    test::TempDirectory directory;
    // The child has to pass through the temporary folder to reach anything below it.
    test::openToOthers(directory.path());
    const auto anchor = directory.makeDirectory("anchor");
    test::openToOthers(anchor, 0777);
    directory.makeDirectory("anchor/read-only");
    directory.makeDirectory("anchor/closed/inner");
    test::openToOthers(anchor / "read-only", 0755);
    // When root made the folders, the child falls under the permission bits for others: 0755 lets
    // it enter but not write, and 0700 keeps it out.
    test::openToOthers(anchor / "closed", 0700);

    struct Case {
        std::string relative;
        SourceStatus expected;
    };
    const std::vector<Case> cases = {
        {"new/out", {SourceState::available, (anchor / "new/out").string(), true, ""}},
        {"read-only",
         {SourceState::available, (anchor / "read-only").string(), false,
          "Output is not writable"}},
        {"read-only/new",
         {SourceState::available, (anchor / "read-only/new").string(), false,
          "Output is not writable"}},
        {"closed/inner/out",
         {SourceState::permissionDenied, (anchor / "closed/inner").string(), false,
          "Output access denied"}},
        {"gate/inner/out",
         {SourceState::permissionDenied, (anchor / "gate/inner").string(), false,
          "Output access denied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        // Captured in this process, which can see into closed. There the anchor is closed/inner
        // itself, and the child is refused on reaching it. For gate, which does not exist yet, the
        // anchor is the outer folder and the refusal comes at gate/inner during the walk.
        const auto output = OutputLocator::capture((anchor / c.relative).string());
        if (c.relative.starts_with("gate")) {
            // Made after binding, so the anchor stays reachable and only a
            // folder below it is closed.
            directory.makeDirectory("anchor/gate/inner");
            test::openToOthers(anchor / "gate", 0700);
        }
        const auto run = test::runDropped("check-output", {json::encodeText(output)});
        if (!run.answer) {
            GTEST_SKIP() << run.reason;
        }
        EXPECT_EQ(json::decodeText<SourceStatus>(*run.answer), c.expected);
    }
    // Here the child does the capture itself. It cannot tell whether the parent exists, so it
    // reports the parent as unavailable instead of choosing a higher anchor.
    const auto run = test::runDropped("capture-output", {(anchor / "closed/inner/out").string()});
    ASSERT_TRUE(run.answer) << run.reason;
    EXPECT_EQ(*run.answer,
              "missing: Output parent is unavailable: " + (anchor / "closed/inner/out").string());
}

} // namespace
} // namespace zorvik
