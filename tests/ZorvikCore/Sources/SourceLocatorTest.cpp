/*
 * Checks how a source folder is captured into a reference and found again later, by running the
 * code on real temporary directories. Most tests capture a folder, rename, remove or replace it on
 * disk, then compare a whole status or the error text that outcome returns. Volume changes come
 * from a fake volume identity that stays installed as long as its fixture lives. The permission
 * test runs named scenarios, registered at namespace scope, under dropped privileges and passes
 * references and statuses as JSON text. Other tests cover identity matching, resource keys and the
 * stored forms of statuses and bookmarks.
 */
#include "DroppedPrivileges.h"
#include "SourcesTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Platform/FakeVolumeIdentity.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/Sources/FolderBookmark.h"
#include "ZorvikCore/Sources/FolderIdentity.h"
#include "ZorvikCore/Sources/ProjectResourceKeys.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::outcome;

// The message is empty and the path set, so comparing whole statuses also catches a leftover error
// text or a wrong path.
SourceStatus available(const fs::path& path, bool writable = true) {
    return SourceStatus{SourceState::available, path.string(), writable, ""};
}

// A missing folder has no resolved path at all, unlike an identity mismatch, which names the
// folder it found.
SourceStatus missingFolder() {
    return SourceStatus{SourceState::directoryMissing, std::nullopt, false,
                        "Source folder is missing"};
}

// A folder on a volume of its own, which tests can unplug or swap.
struct FakeVolumeFixture {
    test::TempDirectory directory;
    // Members are built in declaration order: volumes must exist before installed takes it, and
    // directory before shoot. Destruction runs backwards, so installed goes before volumes and the
    // directory.
    std::shared_ptr<FakeVolumeIdentity> volumes = std::make_shared<FakeVolumeIdentity>();
    ScopedVolumeIdentity installed{volumes};
    UUID volume = UUID::random();
    fs::path shoot = directory.makeDirectory("Shoot");

    // The volume is assigned to the temporary root, and folders below it, such as shoot, report
    // the same volume.
    FakeVolumeFixture() { volumes->assign(directory.path(), volume); }
};

TEST(SourceLocator, CaptureRecordsTheFolderIdentity) {
    test::TempDirectory directory;
    const auto folder = directory.makeDirectory("Shoot");
    fs::create_symlink(folder, directory / "link");

    // The path goes through a link and ends in "/./", yet the reference must hold the plain folder
    // path, so one folder does not get several spellings.
    const auto reference = SourceLocator::capture((directory / "link").string() + "/./");
    const auto status = fileStatus(folder.string(), false);
    EXPECT_EQ(reference.lastKnownPath, folder.string());
    EXPECT_EQ(reference.directoryID, numberText::integer(status.inode));
    // References store volume IDs in uppercase, so expected values are uppercased before they are
    // compared.
    EXPECT_EQ(reference.volumeID, currentVolumeIdentity()->volumeID(folder.string()).uppercased());
    EXPECT_TRUE(reference.caseSensitive);
    // This must stop the test on failure, because the next line dereferences the birth time.
    ASSERT_TRUE(status.born) << "fresh folders report birth times here";
    EXPECT_EQ(reference.createdNanoseconds, status.born->totalNanoseconds());
    ASSERT_TRUE(reference.bookmark);
    // The bookmark holds its own copy of path, inode and volume, so it is decoded and compared
    // apart from the reference's fields.
    const auto bookmark = FolderBookmark::decode(*reference.bookmark);
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(bookmark->path, folder.string());
    EXPECT_EQ(bookmark->inode, status.inode);
    EXPECT_EQ(bookmark->volumeID, reference.volumeID);

    EXPECT_EQ(SourceLocator::check(reference), available(folder));
}

TEST(SourceLocator, CaptureRefusesWhatIsNotAFolder) {
    test::TempDirectory directory;
    const auto file = directory.write("file", "x");
    // An existing path of the wrong type is a "missing" error, while a path with nothing there is
    // a "storage" error carrying the system's text and number.
    EXPECT_EQ(outcome([&] { SourceLocator::capture(file); }),
              "missing: Source folder is not readable: " + file.string());
    EXPECT_EQ(outcome([&] { SourceLocator::capture(directory / "gone"); }),
              "storage: Inspect source folder " + (directory / "gone").string() +
                  ": No such file or directory [2]");
}

TEST(SourceLocator, CaseRuleComesFromTheVolume) {
    FakeVolumeFixture fixture;
    // Assigning the same root again replaces the first entry. Only the case rule changes; the
    // volume ID stays, as the last expectation shows.
    fixture.volumes->assign(fixture.directory.path(), fixture.volume, false);
    const auto reference = SourceLocator::capture(fixture.shoot);
    EXPECT_FALSE(reference.caseSensitive);
    EXPECT_EQ(reference.volumeID, fixture.volume.uppercased());
}

TEST(SourceLocator, RenamedFolderIsFoundUnderItsNewName) {
    test::TempDirectory directory;
    const auto folder = directory.makeDirectory("Shoot");
    const auto reference = SourceLocator::capture(folder);
    // A rename within the same parent keeps the inode and birth time, so only the path in the
    // reference is out of date.
    fs::rename(folder, directory / "Shoot renamed");
    EXPECT_EQ(SourceLocator::check(reference), available(directory / "Shoot renamed"));

    // A new folder under the old name does not hide the renamed one.
    directory.makeDirectory("Shoot");
    EXPECT_EQ(SourceLocator::check(reference), available(directory / "Shoot renamed"));

    // Without a readable bookmark the search of the parent still finds it, as
    // long as the old path holds nothing.
    fs::remove(folder);
    auto damaged = reference;
    // These bytes do not decode, but the field is still set. That sets this case apart from the
    // one below, where there is no bookmark at all.
    damaged.bookmark = std::vector<std::uint8_t>{1, 2, 3};
    EXPECT_EQ(SourceLocator::check(damaged), available(directory / "Shoot renamed"));

    // A reference without bookmark does not search.
    auto bare = reference;
    // The folder still lies in the same parent as "Shoot renamed", so only the lack of a bookmark
    // explains the missing status.
    bare.bookmark.reset();
    EXPECT_EQ(SourceLocator::check(bare), missingFolder());
}

TEST(SourceLocator, RecreatedFolderIsAnotherIdentity) {
    test::TempDirectory directory;
    const auto folder = directory.makeDirectory("Shoot");
    const auto reference = SourceLocator::capture(folder);
    fs::remove(folder);
    directory.makeDirectory("Shoot");

    const auto status = SourceLocator::check(reference);
    // Fields are compared one by one because the message can vary. A mismatch still reports the
    // path where the other folder stands, but as not writable.
    EXPECT_EQ(status.state, SourceState::identityMismatch);
    EXPECT_EQ(status.resolvedPath, folder.string());
    EXPECT_FALSE(status.writable);
    // The file system may hand the new folder the old inode number; then the
    // birth time tells them apart.
    EXPECT_TRUE(status.message == "Source directory identity changed" ||
                status.message == "Source creation identity changed")
        << status.message;
}

TEST(SourceLocator, MovedElsewhereOrReplacedByAFileIsMissing) {
    test::TempDirectory directory;
    const auto folder = directory.makeDirectory("Shoot");
    const auto reference = SourceLocator::capture(folder);
    directory.makeDirectory("other");
    // The folder leaves its old parent here. The search covers that parent's own entries and does
    // not descend into "other", so the folder is not found.
    fs::rename(folder, directory / "other/Shoot");
    EXPECT_EQ(SourceLocator::check(reference), missingFolder());

    // A regular file under the old name counts as a missing folder, not as a changed identity.
    directory.write("Shoot", "now a file");
    EXPECT_EQ(SourceLocator::check(reference), missingFolder());

    // The empty braces leave the identity fields and the bookmark unset, so the path is all that
    // can be checked.
    const SourceReference legacy{(directory / "gone").string(), {}, {}, {}, true, {}};
    EXPECT_EQ(SourceLocator::check(legacy), missingFolder());
    // A relative path gives the ordinary missing status instead of an error.
    const SourceReference relative{"Shoot", {}, {}, {}, true, {}};
    EXPECT_EQ(SourceLocator::check(relative), missingFolder());
    // With no saved identity to compare, the folder that stands at the path is accepted as it is.
    const SourceReference legacyPresent{(directory / "other").string(), {}, {}, {}, true, {}};
    EXPECT_EQ(SourceLocator::check(legacyPresent), available(directory / "other"));
}

TEST(SourceLocator, UnpluggedVolumeIsOfflineAndSwappedVolumeIsAnotherIdentity) {
    FakeVolumeFixture fixture;
    const auto reference = SourceLocator::capture(fixture.shoot);
    EXPECT_EQ(reference.volumeID, fixture.volume.uppercased());

    // Another disk mounted at the same place.
    fixture.volumes->assign(fixture.directory.path(), UUID::random());
    // Path and directory are untouched and only the volume ID differs, which is enough for a
    // mismatch. Once the old ID is back, the same reference is available again.
    EXPECT_EQ(SourceLocator::check(reference),
              (SourceStatus{SourceState::identityMismatch, fixture.shoot.string(), false,
                            "Source volume identity changed"}));
    fixture.volumes->assign(fixture.directory.path(), fixture.volume);
    EXPECT_EQ(SourceLocator::check(reference), available(fixture.shoot));

    // The folder is gone while its volume is still there.
    fs::rename(fixture.shoot, fixture.directory / "elsewhere");
    fixture.directory.makeDirectory("sub");
    // The first rename kept the folder inside its parent, where the search would still find it.
    // Only this second one takes it out of reach, so the check has to come after it.
    fs::rename(fixture.directory / "elsewhere", fixture.directory / "sub/Shoot");
    EXPECT_EQ(SourceLocator::check(reference), missingFolder());

    // The volume is unplugged.
    fixture.volumes->setMounted(fixture.volume, false);
    // The folder cannot be found here or in the check above. The unmounted volume is what turns
    // directoryMissing into volumeOffline.
    EXPECT_EQ(SourceLocator::check(reference),
              (SourceStatus{SourceState::volumeOffline, std::nullopt, false,
                            "Source volume is offline"}));
}

TEST(SourceLocator, RelocateAcceptsOnlyTheSameDirectory) {
    test::TempDirectory directory;
    const auto folder = directory.makeDirectory("Shoot");
    const auto saved = SourceLocator::capture(folder);
    fs::rename(folder, directory / "Moved");
    // The moved folder keeps its identity, so it is accepted and the returned reference carries
    // the new path.
    EXPECT_EQ(SourceLocator::relocate(saved, directory / "Moved").lastKnownPath,
              (directory / "Moved").string());

    const auto copy = directory.makeDirectory("Copy");
    // Each variant drops or changes identity fields so that a different comparison decides. The
    // full reference differs from the copy in directory ID as well, yet it reports the creation
    // identity, so that conflict takes precedence and must be removed to see the others.
    auto noBirth = saved;
    noBirth.createdNanoseconds.reset();
    auto noBirthOtherVolume = noBirth;
    noBirthOtherVolume.volumeID = UUID::random().uppercased();
    auto directoryOnly = noBirth;
    directoryOnly.volumeID.reset();
    auto legacy = SourceReference{folder.string(), {}, {}, {}, true, {}};

    // One relocation attempt: the saved reference, the folder selected for it and the exact error
    // text expected.
    struct Case {
        const char* name;
        SourceReference saved;
        fs::path selected;
        std::string outcome;
    };
    // Without a saved identity only the original path can be accepted, even though "Moved" is the
    // very same directory. The last row fails while the selection is being inspected, before there
    // is any identity to compare.
    const std::vector<Case> cases = {
        {"copy made today", saved, copy, "conflict: Selected folder creation identity changed"},
        {"other volume", noBirthOtherVolume, directory / "Moved",
         "conflict: Selected folder belongs to a different source volume"},
        {"other directory", directoryOnly, copy,
         "conflict: Selected folder is not the saved source directory"},
        {"legacy elsewhere", legacy, directory / "Moved",
         "conflict: The legacy source has no directory identity; select its original path"},
        {"not a folder", saved, directory / "none",
         "storage: Inspect source folder " + (directory / "none").string() +
             ": No such file or directory [2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { SourceLocator::relocate(c.saved, c.selected); }), c.outcome);
    }
    // The folder returns to its original path, the only one a legacy reference accepts. Selecting
    // it through a link works, and the result names the folder, not the link.
    fs::rename(directory / "Moved", folder);
    fs::create_symlink(folder, directory / "link");
    EXPECT_EQ(SourceLocator::relocate(legacy, directory / "link").lastKnownPath, folder.string());
}

TEST(FolderIdentity, KeysAndMatches) {
    test::TempDirectory directory;
    const auto folder = directory.makeDirectory("Shoot");
    const auto reference = SourceLocator::capture(folder);
    // The key joins volume, directory and birth time with colons. All three are dereferenced here,
    // so the test needs a file system that reports birth times.
    EXPECT_EQ(FolderIdentity::key(reference),
              *reference.volumeID + ":" + *reference.directoryID + ":" +
                  numberText::integer(*reference.createdNanoseconds));
    // With no identity the key falls back to the path behind a "legacy:" prefix, and the folder
    // does not have to exist.
    const SourceReference legacy{"/Users/a/Photos", {}, {}, {}, true, {}};
    EXPECT_EQ(FolderIdentity::key(legacy), "legacy:/Users/a/Photos");

    auto elsewhere = reference;
    // When both sides carry an identity, the path and the bookmark play no part in the match.
    elsewhere.lastKnownPath = "/mnt/elsewhere";
    elsewhere.bookmark.reset();
    EXPECT_TRUE(FolderIdentity::matches(reference, elsewhere));
    auto otherCase = elsewhere;
    // The case rule does take part: the same volume, directory and birth time no longer match once
    // this flag differs.
    otherCase.caseSensitive = false;
    EXPECT_FALSE(FolderIdentity::matches(reference, otherCase));

    // With a path on one side only, the folder at that path is looked up on disk and compared with
    // the other side's identity.
    const SourceReference knownByPath{folder.string(), {}, {}, {}, true, {}};
    EXPECT_TRUE(FolderIdentity::matches(knownByPath, reference));
    EXPECT_FALSE(FolderIdentity::matches(knownByPath, SourceLocator::capture(directory.path())));
    // Nothing stands at this path, so there is no identity to look up and no match.
    const SourceReference gone{(directory / "gone").string(), {}, {}, {}, true, {}};
    EXPECT_FALSE(FolderIdentity::matches(gone, reference));
}

// References stored with and without identity (the legacy import keeps the
// path alone for a folder it found missing) against a folder that is there,
// one that is gone, and one that came back after the reference was made.
TEST(FolderIdentity, ReferencesWithAndWithoutIdentityAcrossFolderStates) {
    // "present" is left alone, "absent" is removed, and "returned" is removed and created again,
    // which gives the same path a new identity.
    enum class Folder { present, absent, returned };
    // Only "full" carries a captured identity. The others hold a path alone and differ in its
    // spelling or in the folder it names.
    enum class Ref { full, pathOnly, pathOnlyUnnormalised, pathOnlyThroughLink, otherFolder };
    struct Case {
        const char* name;
        Folder folder;
        Ref known;
        Ref candidate;
        bool matches;
    };
    // The absent rows show the rule: two equal paths do not match when no folder is there, while
    // an identity matches itself without the disk. In the last returned row the path now leads to
    // a new directory, so the old identity fails.
    const Case cases[] = {
        {"present: identity against identity", Folder::present, Ref::full, Ref::full, true},
        {"present: path against path", Folder::present, Ref::pathOnly, Ref::pathOnly, true},
        {"present: path against identity", Folder::present, Ref::pathOnly, Ref::full, true},
        {"present: identity against path", Folder::present, Ref::full, Ref::pathOnly, true},
        {"present: path against the same path written otherwise", Folder::present, Ref::pathOnly,
         Ref::pathOnlyUnnormalised, true},
        {"present: path against a link to the folder", Folder::present, Ref::pathOnly,
         Ref::pathOnlyThroughLink, true},
        {"present: path against another folder's path", Folder::present, Ref::pathOnly,
         Ref::otherFolder, false},
        {"present: identity against another folder's path", Folder::present, Ref::full,
         Ref::otherFolder, false},
        {"absent: path against path", Folder::absent, Ref::pathOnly, Ref::pathOnly, false},
        {"absent: old identity against path", Folder::absent, Ref::full, Ref::pathOnly, false},
        {"absent: old identity against itself", Folder::absent, Ref::full, Ref::full, true},
        {"returned: path against path", Folder::returned, Ref::pathOnly, Ref::pathOnly, true},
        {"returned: path against the new folder's identity", Folder::returned, Ref::pathOnly,
         Ref::full, true},
        {"returned: old identity against path", Folder::returned, Ref::full, Ref::pathOnly, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDirectory directory;
        const auto folder = directory.makeDirectory("Shoot");
        const auto other = directory.makeDirectory("Other");
        fs::create_directory_symlink(folder, directory / "link");
        // Captured while the folder still exists, because capture throws for a path with nothing
        // there.
        SourceReference full = SourceLocator::capture(folder);
        if (c.folder != Folder::present) {
            fs::remove(folder);
        }
        if (c.folder == Folder::returned) {
            fs::create_directory(folder);
            // "returned" compares the folder as it now is, except for the
            // known identity, which was captured before it went away.
            if (c.candidate == Ref::full) {
                // Only the row with pathOnly known and full as candidate gets here. In the row
                // with a full known reference, full keeps the identity of the removed folder.
                full = SourceLocator::capture(folder);
            }
        }
        // It captures by reference, so "full" gives the identity as it stands when called, after
        // the possible second capture above.
        auto reference = [&](Ref kind) {
            switch (kind) {
            case Ref::full:
                return full;
            case Ref::pathOnly:
                return SourceReference{folder.string(), {}, {}, {}, true, {}};
            case Ref::pathOnlyUnnormalised:
                // For a root of /tmp/x this gives "/tmp/x//./Shoot/", which has to match
                // "/tmp/x/Shoot".
                return SourceReference{
                    directory.path().string() + "//./Shoot/", {}, {}, {}, true, {}};
            case Ref::pathOnlyThroughLink:
                return SourceReference{(directory / "link").string(), {}, {}, {}, true, {}};
            case Ref::otherFolder:
                return SourceReference{other.string(), {}, {}, {}, true, {}};
            }
            // Every enumerator returns inside the switch; this line only keeps the lambda from
            // ending without a value.
            return SourceReference{};
        };
        EXPECT_EQ(FolderIdentity::matches(reference(c.known), reference(c.candidate)), c.matches);
    }
}

TEST(ProjectResourceKeys, SourceDirectoryKeys) {
    test::TempDirectory directory;
    const auto folder = directory.makeDirectory("Shoot");
    const auto reference = SourceLocator::capture(folder);
    // This key stops at the directory ID. The birth time, which FolderIdentity::key appends, is
    // not part of it.
    EXPECT_EQ(ProjectResourceKeys::sourceDirectory(reference),
              "source-directory:" + *reference.volumeID + ":" + *reference.directoryID);

    fs::create_symlink(directory.path(), directory / "link");
    const SourceReference insensitive{folder.string(), {}, {}, {}, false, {}};
    // On a case-sensitive file system nothing is called "SHOOT", yet the link before it must still
    // be resolved. Both spellings then lowercase to the same text and share one key.
    const SourceReference otherSpelling{(directory / "link/SHOOT").string(), {}, {}, {}, false, {}};
    const auto key = ProjectResourceKeys::sourceDirectory(insensitive);
    EXPECT_EQ(key, "source-path:" + unicode::lowercased(folder.string()));
    EXPECT_EQ(ProjectResourceKeys::sourceDirectory(otherSpelling), key);

    // With the case flag set the link is still resolved, but the letters keep their case.
    const SourceReference sensitive{(directory / "link/Shoot").string(), {}, {}, {}, true, {}};
    EXPECT_EQ(ProjectResourceKeys::sourceDirectory(sensitive), "source-path:" + folder.string());
}

// Built at namespace scope so that the scenario is registered before the tests run. Its name must
// equal the one passed to runDropped; the argument is a reference as JSON and the answer a status
// as JSON.
const test::DroppedScenarioRegistration
    checkSourceScenario("check-source", [](const std::vector<std::string>& arguments) {
        return json::encodeText(
            SourceLocator::check(json::decodeText<SourceReference>(arguments.at(0))));
    });

// Returns the outcome text, "ok" or the error, because an exception could not be compared across
// the dropped run.
const test::DroppedScenarioRegistration
    captureSourceScenario("capture-source", [](const std::vector<std::string>& arguments) {
        return outcome([&] { SourceLocator::capture(arguments.at(0)); });
    });

TEST(SourceLocator, PermissionsForAnUnprivilegedUser) {
    test::TempDirectory directory;
    // The root has to be opened first; otherwise the other user could reach none of the folders
    // below and their own modes would not matter.
    test::openToOthers(directory.path());
    const auto locked = directory.makeDirectory("locked");
    const auto readOnly = directory.makeDirectory("read-only");
    const auto writable = directory.makeDirectory("writable");
    // This folder's own mode is left alone. Its parent "closed" gets 0700 below, so access fails
    // on the way to it.
    const auto hidden = directory.makeDirectory("closed/inner");
    test::openToOthers(locked, 0700);
    // With 0755 other users may list and enter but not write, which gives an available folder with
    // writable false; 0777 adds writing.
    test::openToOthers(readOnly, 0755);
    test::openToOthers(writable, 0777);
    test::openToOthers(directory / "closed", 0700);

    // A folder and the status expected for the unprivileged user. Denied folders keep their path
    // in the status, whether the folder or its parent is closed.
    struct Case {
        fs::path folder;
        SourceStatus expected;
    };
    const std::vector<Case> cases = {
        {locked, {SourceState::permissionDenied, locked.string(), false, "Source access denied"}},
        {hidden, {SourceState::permissionDenied, hidden.string(), false, "Source access denied"}},
        {readOnly, available(readOnly, false)},
        {writable, available(writable, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The capture runs here with the test's own rights, so it succeeds even for the locked
        // folder. Only the check runs with dropped privileges.
        const auto run =
            test::runDropped("check-source", {json::encodeText(SourceLocator::capture(c.folder))});
        if (!run.answer) {
            // No answer means the dropped run could not take place, so the test is skipped with
            // the reason given.
            GTEST_SKIP() << run.reason;
        }
        EXPECT_EQ(json::decodeText<SourceStatus>(*run.answer), c.expected);
    }
    // For the same locked folder a check reports a status, while a capture refuses with an error.
    // Earlier runs did answer, so a missing answer is now a failure.
    const auto run = test::runDropped("capture-source", {locked.string()});
    ASSERT_TRUE(run.answer) << run.reason;
    EXPECT_EQ(*run.answer, "missing: Source folder is not readable: " + locked.string());
}

TEST(SourceStatus, JsonRoundTripAndRefusals) {
    const SourceStatus status{SourceState::identityMismatch, "/a", false,
                              "Source volume identity changed"};
    // The exact text fixes the key order, the state written by name and the flag written even when
    // false.
    EXPECT_EQ(
        json::encodeText(status),
        R"({"message":"Source volume identity changed","resolvedPath":"/a","state":"identityMismatch","writable":false})");
    EXPECT_EQ(json::decodeText<SourceStatus>(json::encodeText(status)), status);
    const SourceStatus bare{SourceState::directoryMissing, std::nullopt, false,
                            "Source folder is missing"};
    // An unset path is left out of the JSON, not written as null.
    EXPECT_EQ(json::encodeText(bare).find("resolvedPath"), std::string::npos);
    // An unknown state name and an absent "writable" are both refused; neither is replaced by a
    // default.
    EXPECT_THROW(
        json::decodeText<SourceStatus>(R"({"state":"gone","writable":false,"message":""})"),
        JsonDecodingError);
    EXPECT_THROW(json::decodeText<SourceStatus>(R"({"state":"available","message":""})"),
                 JsonDecodingError);
}

TEST(FolderBookmark, RoundTripAndMalformedBytes) {
    // Every field is set, and the fourth is negative, so the encoding must keep its sign.
    const FolderBookmark full{"/media/card/DCIM", 2049, 77, -5, "0D3A-UUID", 31};
    EXPECT_EQ(FolderBookmark::decode(full.encode()), full);
    // Unset fields must come back unset, not as zero or empty text.
    const FolderBookmark sparse{"/", 1, 2, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(FolderBookmark::decode(sparse.encode()), sparse);

    const auto bytes = full.encode();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each variant copies valid bytes and spoils one thing, so a refusal points to that one rule.
    auto badMagic = bytes;
    badMagic[0] = 'X';
    auto unknownFlag = bytes;
    // The OR keeps the flags already set and adds one that the decoder does not know.
    unknownFlag[8] |= 0x80;
    auto trailing = bytes;
    trailing.push_back(0);
    auto truncated = bytes;
    truncated.pop_back();
    auto longPath = bytes;
    longPath[41] = 0xFF;
    // Encoding accepts a relative path; it is decoding that refuses it.
    const auto relative = FolderBookmark{"media", 1, 2, {}, {}, {}}.encode();
    auto volumeWithoutFlag = FolderBookmark{"/a", 1, 2, {}, {}, {}}.encode();
    // The last byte of a bookmark without a volume becomes 1 and one character follows. The bytes
    // now carry volume text while the flag for it is still clear.
    volumeWithoutFlag.back() = 1;
    volumeWithoutFlag.push_back('x');
    const std::vector<Case> cases = {
        {"empty", {}},
        {"bad magic", badMagic},
        {"unknown flag", unknownFlag},
        {"trailing byte", trailing},
        {"truncated", truncated},
        {"path length past the end", longPath},
        {"relative path", relative},
        {"volume text without its flag", volumeWithoutFlag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Malformed bytes give an empty result, not an exception, so callers can carry on without
        // a bookmark.
        EXPECT_FALSE(FolderBookmark::decode(c.bytes));
    }
}

} // namespace
} // namespace zorvik
