#include "DroppedPrivileges.h"
#include "SourcesTestSupport.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/AssetGrouping.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::outcome;

// Every path `find` lists for the photo extensions, matched in any case.
std::vector<std::string> findPhotoFiles(const fs::path& root) {
    const std::string command =
        "find '" + root.string() +
        "' -type f \\( -iname '*.arw' -o -iname '*.nef' -o -iname '*.cr2' -o -iname '*.cr3' "
        "-o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.xmp' \\) -print0";
    std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
    EXPECT_TRUE(pipe);
    std::string output;
    std::array<char, 4096> buffer{};
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
        output.append(buffer.data(), n);
    }
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find('\0', start);
        paths.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

std::vector<std::string> currentPaths(const std::vector<DiscoveredGroup>& groups) {
    std::vector<std::string> paths;
    for (const auto& group : groups) {
        for (const auto& member : group.members) {
            paths.push_back(member.currentPath);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string trashPacketName() {
    return "Zorvik Trash " + UUID::random().lowercased() + "-" + UUID::random().lowercased();
}

// A memory card as cameras write it, with the things a walk must not trip on.
struct CameraTree {
    test::TempDirectory directory;
    test::TempDirectory elsewhere;
    fs::path root = directory / "card";
    std::string packet = trashPacketName();

    CameraTree() {
        for (const char* file : {
                 "DCIM/100MSDCF/DSC00001.ARW",
                 "DCIM/100MSDCF/DSC00001.JPG",
                 "DCIM/100MSDCF/DSC00001.xmp",
                 "DCIM/100MSDCF/dsc00002.arw",
                 "DCIM/100MSDCF/dsc00002.jpg",
                 "DCIM/100MSDCF/DSC00002.XMP",
                 "DCIM/100MSDCF/DSC00003.NEF",
                 "DCIM/100MSDCF/DSC00003.JPEG",
                 "DCIM/100MSDCF/DSC00003.NEF.xmp",
                 "DCIM/100MSDCF/.DSC00004.JPG",
                 "DCIM/100MSDCF/DSC00001.THM",
                 "DCIM/101CANON/IMG_0001.CR2",
                 "DCIM/101CANON/IMG_0002.cr3",
                 "DCIM/101CANON/IMG_0002.Jpeg",
                 ".hidden/DSC09999.ARW",
                 "deep/a/b/c/d/e/f/x.jpg",
                 "MISC/notes.txt",
                 "README",
                 "out/DSC00001.JPG",
                 "out/nested/DSC00001.ARW",
                 "outtakes/OT_1.JPG",
                 "Zorvik Trash not-a-packet/DSC00006.ARW",
                 "Cafe\xCC\x81.JPG",
                 "bad\xFF-name.JPG",
                 "Caf\xE9 folder/IMG_0001.JPG",
                 "MISC/r\xE9sum\xE9.txt",
             }) {
            directory.write("card/" + std::string(file), "bytes of " + std::string(file));
        }
        directory.write("card/" + packet + "/DSC00005.ARW", "held");
        elsewhere.write("linked/DSC07777.ARW", "linked");
        fs::create_symlink(root / "DCIM/100MSDCF/DSC00001.ARW", root / "link-to-raw.ARW");
        fs::create_symlink(elsewhere.path() / "linked", root / "linked-folder");
        fs::create_symlink(root / "nowhere", root / "dangling.JPG");
    }

    // What find lists, minus the excluded output folder and the Trash packet.
    std::vector<std::string> expected(const std::vector<std::string>& excludedPrefixes) const {
        std::vector<std::string> paths;
        for (const auto& path : findPhotoFiles(root)) {
            const bool excluded =
                std::any_of(excludedPrefixes.begin(), excludedPrefixes.end(),
                            [&](const std::string& prefix) { return path.starts_with(prefix); });
            if (!excluded) {
                paths.push_back(path);
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

TEST(AssetDiscovery, ListsWhatFindListsMinusExcludedFolders) {
    CameraTree tree;
    const auto result = AssetDiscovery::discover(tree.root, {(tree.root / "out").string()}, false);
    const auto& groups = result.groups;

    // Names that are not UTF-8 could only be stored with their bytes
    // replaced, naming no file: the photo and the folder are left out and
    // named among the issues; the text file would not be collected anyway.
    const auto expected = tree.expected(
        {(tree.root / "out/").string(), (tree.root / tree.packet).string() + "/",
         (tree.root / "bad\xFF-name.JPG").string(), (tree.root / "Caf\xE9 folder/").string()});
    EXPECT_EQ(currentPaths(groups), expected);
    EXPECT_EQ(std::set<std::string>(result.issues.begin(), result.issues.end()),
              (std::set<std::string>{
                  "Name is not valid UTF-8: " + tree.root.string() + "/bad\\xff-name.JPG",
                  "Name is not valid UTF-8: " + tree.root.string() + "/Caf\\xe9 folder"}));
    EXPECT_TRUE(result.unreadFolders.empty());
    EXPECT_TRUE(fs::exists(tree.root / "bad\xFF-name.JPG")) << "nothing renamed";
    // Sanity of the fixture: the excluded folder, the packet and the linked
    // folder really hold photos that find sees or would see.
    EXPECT_GT(findPhotoFiles(tree.root).size(), expected.size() + 2);
    EXPECT_TRUE(
        std::count(expected.begin(), expected.end(), (tree.root / "outtakes/OT_1.JPG").string()));

    for (const auto& group : groups) {
        for (const auto& member : group.members) {
            SCOPED_TRACE(member.currentPath);
            EXPECT_EQ(tree.root.string() + "/" + member.relativePath, member.currentPath);
            EXPECT_EQ(member.version, AssetDiscovery::fileVersion(member.currentPath));
            ASSERT_TRUE(member.version);
            EXPECT_TRUE(member.version->createdNanoseconds) << "fresh files report birth times";
        }
    }
}

TEST(AssetDiscovery, PairsCameraFilesIntoGroups) {
    CameraTree tree;
    const auto groups =
        AssetDiscovery::discover(tree.root, {(tree.root / "out").string()}, false).groups;
    std::map<std::string, std::vector<std::string>> byKey;
    for (const auto& group : groups) {
        for (const auto& member : group.members) {
            byKey[group.key].push_back(member.relativePath);
        }
        EXPECT_TRUE(group.issues.empty()) << group.key;
    }
    EXPECT_EQ(byKey["dcim/100msdcf/dsc00001"],
              (std::vector<std::string>{"DCIM/100MSDCF/DSC00001.ARW", "DCIM/100MSDCF/DSC00001.JPG",
                                        "DCIM/100MSDCF/DSC00001.xmp"}));
    EXPECT_EQ(byKey["dcim/100msdcf/dsc00002"],
              (std::vector<std::string>{"DCIM/100MSDCF/dsc00002.arw", "DCIM/100MSDCF/dsc00002.jpg",
                                        "DCIM/100MSDCF/DSC00002.XMP"}));
    EXPECT_EQ(byKey["dcim/100msdcf/dsc00003"],
              (std::vector<std::string>{"DCIM/100MSDCF/DSC00003.JPEG", "DCIM/100MSDCF/DSC00003.NEF",
                                        "DCIM/100MSDCF/DSC00003.NEF.xmp"}));
    EXPECT_EQ(byKey["caf\xC3\xA9"], (std::vector<std::string>{"Cafe\xCC\x81.JPG"}));
    EXPECT_EQ(byKey.count("bad\xFF-name"), 0u);
    EXPECT_EQ(byKey.count("link-to-raw"), 0u);
}

// A name whose only "." is its first character has no extension, the rule
// the member kind of the project model uses as well, so a hidden file named
// ".ARW" is not a photo (find would list it).
TEST(AssetDiscovery, NameWithOnlyALeadingDotHasNoExtension) {
    test::TempDirectory directory;
    directory.write(".ARW", "x");
    directory.write(".xmp", "x");
    directory.write("a/.JPG", "x");
    EXPECT_TRUE(AssetDiscovery::discover(directory.path(), {}, true).groups.empty());
}

TEST(AssetDiscovery, ExclusionsMatchAfterResolvingAndByTheVolumeCaseRule) {
    CameraTree tree;
    fs::create_symlink(tree.root / "out", tree.directory / "out-link");
    const auto has = [](const std::vector<DiscoveredGroup>& groups, const std::string& relative) {
        for (const auto& group : groups) {
            for (const auto& member : group.members) {
                if (member.relativePath == relative) {
                    return true;
                }
            }
        }
        return false;
    };
    struct Case {
        std::string excluded;
        bool caseSensitive;
        bool outEntered;
    };
    const std::vector<Case> cases = {
        {(tree.root / "out").string(), true, false},
        {(tree.root / "DCIM/../out/.").string(), true, false},
        {(tree.directory / "out-link").string(), true, false},
        {(tree.root / "OUT").string(), false, false},
        {(tree.root / "OUT").string(), true, true},
        {(tree.root / "out/DSC00001.JPG").string(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.excluded + (c.caseSensitive ? " case-sensitive" : " case-insensitive"));
        const auto groups =
            AssetDiscovery::discover(tree.root, {c.excluded}, c.caseSensitive).groups;
        EXPECT_EQ(has(groups, "out/nested/DSC00001.ARW"), c.outEntered);
        EXPECT_TRUE(has(groups, "outtakes/OT_1.JPG"));
    }
    // An unset destination (empty) or a relative one excludes nothing, even
    // when the working folder is the source.
    const auto previous = fs::current_path();
    fs::current_path(tree.root);
    const auto unset = AssetDiscovery::discover(tree.root, {"", ".", "out"}, true).groups;
    fs::current_path(previous);
    EXPECT_TRUE(has(unset, "out/nested/DSC00001.ARW"));
    EXPECT_TRUE(has(unset, "DCIM/100MSDCF/DSC00001.ARW"));

    // An excluded path naming a file leaves out that file only.
    const auto groups =
        AssetDiscovery::discover(tree.root, {(tree.root / "out/DSC00001.JPG").string()}, true)
            .groups;
    EXPECT_FALSE(has(groups, "out/DSC00001.JPG"));
}

// An exclusion leaves out what is equal to it or below it wherever it lies:
// deep down, at the source itself or above it; a folder that only shares the
// beginning of its name stays.
TEST(AssetDiscovery, ExclusionsApplyAtEveryDepth) {
    test::TempDirectory directory;
    const auto root = directory / "card";
    const std::vector<std::string> files = {"A.JPG",         "Deep/F.JPG",
                                            "deep/B.JPG",    "deep/er-x/E.JPG",
                                            "deep/er/C.JPG", "deep/er/most/D.JPG"};
    for (const auto& file : files) {
        directory.write("card/" + file, "x");
    }
    const auto at = [&](const char* relative) {
        return (root / relative).string();
    };
    struct Case {
        const char* name;
        std::vector<std::string> excluded;
        bool caseSensitive;
        std::set<std::string> leftOut;
    };
    const std::vector<Case> cases = {
        {"a folder two levels down",
         {at("deep/er")},
         true,
         {"deep/er/C.JPG", "deep/er/most/D.JPG"}},
        {"a folder three levels down", {at("deep/er/most")}, true, {"deep/er/most/D.JPG"}},
        {"a file two levels down", {at("deep/er/C.JPG")}, true, {"deep/er/C.JPG"}},
        {"two in different folders",
         {at("deep/er/most"), at("deep/B.JPG")},
         true,
         {"deep/B.JPG", "deep/er/most/D.JPG"}},
        {"other letter case, case-blind",
         {at("DEEP/ER")},
         false,
         {"deep/er/C.JPG", "deep/er/most/D.JPG"}},
        {"other letter case, case-sensitive", {at("DEEP/ER")}, true, {}},
        {"beside the source, sharing its name's beginning", {root.string() + "-old"}, true, {}},
        {"the source itself", {root.string()}, true, {files.begin(), files.end()}},
        {"the folder holding the source",
         {directory.path().string()},
         true,
         {files.begin(), files.end()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected;
        for (const auto& file : files) {
            if (!c.leftOut.contains(file)) {
                expected.push_back(at(file.c_str()));
            }
        }
        const auto result = AssetDiscovery::discover(root, c.excluded, c.caseSensitive);
        EXPECT_EQ(currentPaths(result.groups), expected);
        EXPECT_TRUE(result.issues.empty());
    }
}

// Folders whose names differ only in composition, or on a volume blind to
// case only in letter case, are one folder to the pairing: the walk gives
// exactly the groups that pairing every file found at once gives, with files
// pairing across such folders and their subfolders.
TEST(AssetDiscovery, FilesPairAcrossFoldersOfTheSameName) {
    test::TempDirectory directory;
    const std::string composed = "Caf\xC3\xA9/";
    const std::string decomposed = "Cafe\xCC\x81/";
    for (const auto& file :
         {composed + "A.ARW", decomposed + "A.JPG", decomposed + "B.ARW", composed + "B.ARW.xmp",
          composed + "sub/C.ARW", decomposed + "sub/C.JPG", std::string("Day/D.ARW"),
          std::string("DAY/D.JPG"), std::string("Other/E.ARW")}) {
        directory.write(file, file);
    }
    std::vector<DiscoveredMember> everyFile;
    for (const auto& path : findPhotoFiles(directory.path())) {
        const auto relative = path.substr(directory.path().string().size() + 1);
        everyFile.push_back(DiscoveredMember{
            relative, path, assetMemberKind(relative).value_or(AssetMemberKind::sidecar),
            AssetDiscovery::fileVersion(path)});
    }
    for (const bool caseSensitive : {true, false}) {
        SCOPED_TRACE(caseSensitive ? "case-sensitive" : "case-blind");
        const auto expected = AssetGrouping::group(everyFile, caseSensitive);
        // Café/A, Café/B (with the sidecar), Café/sub/C, Other/E, and Day/D
        // once or twice.
        EXPECT_EQ(expected.size(), caseSensitive ? 6u : 5u);
        EXPECT_EQ(AssetDiscovery::discover(directory.path(), {}, caseSensitive).groups, expected);
    }
}

TEST(AssetDiscovery, RootThroughLinkIsResolvedFirst) {
    CameraTree tree;
    fs::create_symlink(tree.root, tree.directory / "card-link");
    const auto direct = AssetDiscovery::discover(tree.root, {}, true);
    const auto linked =
        AssetDiscovery::discover((tree.directory / "card-link").string() + "/./", {}, true);
    EXPECT_EQ(direct, linked);
}

TEST(AssetDiscovery, RefusesRootsThatAreNotFolders) {
    test::TempDirectory directory;
    const auto file = directory.write("photo.JPG", "x");
    EXPECT_EQ(outcome([&] { AssetDiscovery::discover(file, {}, true); }),
              "missing: Source folder is not readable: " + file.string());
    const auto missing = directory / "missing";
    EXPECT_EQ(outcome([&] { AssetDiscovery::discover(missing, {}, true); }),
              "storage: Inspect source folder " + missing.string() +
                  ": No such file or directory [2]");
    directory.makeDirectory("empty");
    EXPECT_TRUE(AssetDiscovery::discover(directory / "empty", {}, true).groups.empty());
}

TEST(AssetDiscovery, CancellationStopsTheWalk) {
    CameraTree tree;
    int calls = 0;
    EXPECT_EQ(outcome([&] {
                  AssetDiscovery::discover(tree.root, {}, true, [&] { return ++calls > 5; });
              }),
              "cancelled");
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(outcome([&] { AssetDiscovery::discover(tree.root, {}, true, [] { return true; }); }),
              "cancelled");
}

TEST(AssetDiscovery, VersionOfStatusRecords) {
    FileStatus status;
    status.mode = S_IFREG | 0644;
    status.device = 2049;
    status.inode = 18446744073709551615ull;
    status.size = 1234;
    status.modified = {1'700'000'000, 5};
    status.born = FileTimestamp{-2, 999'999'999};
    EXPECT_EQ(AssetDiscovery::version(status),
              (SourceVersion{1234, 1'700'000'000'000'000'005, "2049:18446744073709551615",
                             -1'000'000'001}));

    auto noBirth = status;
    noBirth.born.reset();
    EXPECT_EQ(AssetDiscovery::version(noBirth).createdNanoseconds, std::nullopt);

    struct Case {
        const char* name;
        FileStatus status;
        std::string outcome;
    };
    auto directory = status;
    directory.mode = S_IFDIR | 0755;
    auto link = status;
    link.mode = S_IFLNK | 0777;
    auto huge = status;
    huge.size = 1ull << 63;
    auto lateModified = status;
    lateModified.modified = {9'223'372'037, 0};
    auto lateBirth = status;
    lateBirth.born = FileTimestamp{9'223'372'036, 854'775'808};
    auto earlyModified = status;
    earlyModified.modified = {-9'223'372'037, 0};
    const std::vector<Case> cases = {
        {"directory", directory, "storage: File operation requires a regular file"},
        {"link", link, "storage: File operation requires a regular file"},
        {"size past int64", huge, "storage: File operation requires a regular file"},
        {"modified overflows", lateModified, "invalid: File timestamp overflow"},
        {"modified underflows", earlyModified, "invalid: File timestamp overflow"},
        {"birth overflows", lateBirth, "invalid: File timestamp overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { AssetDiscovery::version(c.status); }), c.outcome);
    }
}

TEST(AssetDiscovery, FileVersionRefusesWhatIsNotARegularFile) {
    test::TempDirectory directory;
    const auto file = directory.write("a.JPG", "12345");
    fs::create_symlink(file, directory / "link.JPG");
    const auto version = AssetDiscovery::fileVersion(file);
    EXPECT_EQ(version.byteCount, 5);
    for (const auto& path : {directory / "link.JPG", directory.path(), directory / "none.JPG"}) {
        EXPECT_EQ(outcome([&] { AssetDiscovery::fileVersion(path); }),
                  "storage: Cannot inspect regular file: " + path.string());
    }
}

// The walk's answer as one text: the failure, or the number of groups and
// the sorted issues and unread folders.
std::string report(const std::string& root) {
    std::string answer;
    const auto ended = outcome([&] {
        const auto result = AssetDiscovery::discover(root, {}, true);
        answer = "groups " + numberText::integer(static_cast<std::int64_t>(result.groups.size()));
        const std::set<std::string> issues(result.issues.begin(), result.issues.end());
        for (const auto& issue : issues) {
            answer += "\nissue " + issue;
        }
        const std::set<std::string> unread(result.unreadFolders.begin(),
                                           result.unreadFolders.end());
        for (const auto& folder : unread) {
            answer += "\nunread " + folder;
        }
    });
    return ended == "ok" ? answer : ended;
}

const test::DroppedScenarioRegistration discoverScenario(
    "discover", [](const std::vector<std::string>& arguments) { return report(arguments.at(0)); });

// A root-owned lost+found at the top of a drive, or one private folder, must
// not make the whole source unusable: both are left out and named.
TEST(AssetDiscovery, UnreadableFoldersAreLeftOutForAnUnprivilegedUser) {
    CameraTree tree;
    test::openToOthers(tree.directory.path());
    const auto lostFound = tree.directory.write("card/lost+found/#1234.JPG", "x").parent_path();
    test::openToOthers(lostFound, 0700);
    const auto locked = tree.root / "DCIM/101CANON";
    test::openToOthers(locked, 0700);

    const auto run = test::runDropped("discover", {tree.root.string()});
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    // Root sees everything but the lost+found file and the three photos of
    // the private folder (two groups).
    const auto everything = AssetDiscovery::discover(tree.root, {}, true).groups.size();
    const std::string badName = "Name is not valid UTF-8: " + tree.root.string();
    EXPECT_EQ(*run.answer,
              "groups " + numberText::integer(static_cast<std::int64_t>(everything - 3)) +
                  "\nissue " + badName + "/Caf\\xe9 folder" + "\nissue " + badName +
                  "/bad\\xff-name.JPG" + "\nissue Open source folder " + locked.string() +
                  ": Permission denied [13]" + "\nissue Open source folder " + lostFound.string() +
                  ": Permission denied [13]" + "\nunread " + locked.string() + "\nunread " +
                  lostFound.string());

    test::openToOthers(locked, 0755);
    test::openToOthers(tree.root, 0311);
    const auto rootRun = test::runDropped("discover", {tree.root.string()});
    ASSERT_TRUE(rootRun.answer) << rootRun.reason;
    EXPECT_EQ(*rootRun.answer, "missing: Source folder is not readable: " + tree.root.string());
}

// `cancelled` runs after an entry is listed and before it is inspected: a
// test can change the folder exactly there. `change` runs at call `at`.
std::function<bool()> changeAtCall(int at, std::function<void()> change) {
    auto calls = std::make_shared<int>(0);
    return [calls, at, change = std::move(change)] {
        if (++*calls == at) {
            change();
        }
        return false;
    };
}

TEST(AssetDiscovery, EntriesRemovedWhileListingAreSkipped) {
    // Calls: 1 before the walk, 2-4 for the root's three entries, 5 for the
    // only entry of gone/: the camera software deletes it (from a thread of
    // its own) after it was listed and before it is inspected.
    {
        test::TempDirectory directory;
        directory.write("A.JPG", "a");
        directory.write("B.ARW", "b");
        const auto doomed = directory.write("gone/X.JPG", "x");
        const auto result = AssetDiscovery::discover(
            directory.path(), {}, true,
            changeAtCall(5, [&] { std::thread([&] { fs::remove(doomed); }).join(); }));
        EXPECT_FALSE(fs::exists(doomed));
        EXPECT_EQ(currentPaths(result.groups),
                  (std::vector<std::string>{(directory / "A.JPG").string(),
                                            (directory / "B.ARW").string()}));
        EXPECT_TRUE(result.issues.empty());
        EXPECT_TRUE(result.unreadFolders.empty());
    }
    // A folder removed after it was listed (open fails) or before it was
    // inspected: calls 4 and 5 are the two entries of v/; at the second one
    // w/ goes, whichever of the two it was.
    {
        test::TempDirectory directory;
        directory.write("A.JPG", "a");
        directory.write("v/y.txt", "y");
        const auto doomed = directory.makeDirectory("v/w");
        const auto result = AssetDiscovery::discover(directory.path(), {}, true,
                                                     changeAtCall(5, [&] { fs::remove(doomed); }));
        EXPECT_FALSE(fs::exists(doomed));
        EXPECT_EQ(currentPaths(result.groups),
                  (std::vector<std::string>{(directory / "A.JPG").string()}));
        EXPECT_TRUE(result.issues.empty());
    }
}

TEST(AssetDiscovery, OtherFolderErrorsStillStopTheWalk) {
    // Calls 3 and 4 are the entries b/ and c/ of a/; at the second one both
    // become files, so the one listed first as a folder fails to open.
    test::TempDirectory directory;
    directory.write("a/b/B.JPG", "b");
    directory.write("a/c/C.JPG", "c");
    const auto ended = outcome([&] {
        AssetDiscovery::discover(directory.path(), {}, true, changeAtCall(4, [&] {
                                     for (const char* name : {"a/b", "a/c"}) {
                                         fs::remove_all(directory / name);
                                         directory.write(name, "now a file");
                                     }
                                 }));
    });
    EXPECT_TRUE(ended == "storage: Open source folder " + (directory / "a/b").string() +
                             ": Not a directory [20]" ||
                ended == "storage: Open source folder " + (directory / "a/c").string() +
                             ": Not a directory [20]")
        << ended;
}

// The listing tells folders, links and other files apart without reading
// each entry; a photo file is read for its version, and what is there then
// decides: a folder named like a photo is entered, a pipe named like one is
// never opened, and a photo file that became a folder after it was listed is
// entered as the folder it now is.
TEST(AssetDiscovery, EntriesAreTakenForWhatTheyAreWhenRead) {
    {
        test::TempDirectory directory;
        directory.write("A.JPG", "a");
        directory.write("Folder.ARW/B.JPG", "b");
        directory.write("Folder.ARW/Deeper.JPG/C.ARW", "c");
        ASSERT_EQ(::mkfifo((directory / "pipe.JPG").c_str(), 0644), 0);
        const auto result = AssetDiscovery::discover(directory.path(), {}, true);
        EXPECT_EQ(currentPaths(result.groups),
                  (std::vector<std::string>{(directory / "A.JPG").string(),
                                            (directory / "Folder.ARW/B.JPG").string(),
                                            (directory / "Folder.ARW/Deeper.JPG/C.ARW").string()}));
        EXPECT_TRUE(result.issues.empty());
    }
    {
        // Calls: 1 before the walk, 2 for v/, 3 for v/C.JPG.
        test::TempDirectory directory;
        const auto replaced = directory.write("v/C.JPG", "c");
        const auto result =
            AssetDiscovery::discover(directory.path(), {}, true, changeAtCall(3, [&] {
                                         fs::remove(replaced);
                                         directory.write("v/C.JPG/D.JPG", "d");
                                     }));
        EXPECT_EQ(currentPaths(result.groups),
                  (std::vector<std::string>{(directory / "v/C.JPG/D.JPG").string()}));
    }
}

// A folder large enough for its photo files to be read on several threads:
// every file is found with its own version, and files removed after the
// folder was listed (call 601 is the last of its 600 entries) are skipped.
TEST(AssetDiscovery, LargeFolderIsReadWhole) {
    test::TempDirectory directory;
    std::vector<fs::path> doomed;
    for (int i = 0; i < 300; ++i) {
        const std::string stem = "DSC" + numberText::integer(10'000 + i);
        directory.write(stem + ".ARW", std::string(static_cast<std::size_t>(i), 'r'));
        const auto jpeg =
            directory.write(stem + ".JPG", std::string(static_cast<std::size_t>(i), 'j'));
        if (i % 30 == 0) {
            doomed.push_back(jpeg);
        }
    }
    const auto result = AssetDiscovery::discover(directory.path(), {}, true, changeAtCall(601, [&] {
                                                     for (const auto& file : doomed) {
                                                         fs::remove(file);
                                                     }
                                                 }));
    std::vector<std::string> expected = findPhotoFiles(directory.path());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected.size(), 600u - doomed.size());
    EXPECT_EQ(currentPaths(result.groups), expected);
    EXPECT_EQ(result.groups.size(), 300u);
    for (const auto& group : result.groups) {
        for (const auto& member : group.members) {
            EXPECT_EQ(member.version, AssetDiscovery::fileVersion(member.currentPath))
                << member.currentPath;
        }
    }
    EXPECT_TRUE(result.issues.empty());
}

TEST(AssetDiscovery, RefusesARootWhosePathIsNotUTF8) {
    test::TempDirectory directory;
    const auto root = directory.makeDirectory("caf\xe9");
    directory.write("caf\xe9/A.JPG", "a");
    EXPECT_EQ(outcome([&] { AssetDiscovery::discover(root, {}, true); }),
              "invalid: Source folder path is not valid UTF-8: " + directory.path().string() +
                  "/caf\\xe9");
}

} // namespace
} // namespace zorvik
