#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/FolderPhotoNames.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// The groups of `groups` whose key is one of `keys`.
std::vector<DiscoveredGroup> withKeys(const std::vector<DiscoveredGroup>& groups,
                                      const std::vector<std::string>& keys) {
    std::vector<DiscoveredGroup> kept;
    for (const DiscoveredGroup& group : groups) {
        if (std::find(keys.begin(), keys.end(), group.key) != keys.end()) {
            kept.push_back(group);
        }
    }
    return kept;
}

// A look at a few named files finds, for their photos, what a walk of the
// whole folder finds: every file pairing with a named one, in any letter
// case the folder's rule allows, found from the names a walk gave and each
// look kept up to date, without listing the folder. A file the program
// moved in unnamed is found once it is rechecked; a file gone unnamed is
// looked at (so that its stored member counts as missing) and forgotten.
TEST(NamedDiscovery, FindsWhatAWholeWalkFindsForTheNamedPhotos) {
    struct Case {
        const char* name;
        bool caseSensitive;
        // Changes the folder after the walk; returns the entries to name
        // and those to recheck.
        std::function<void(test::TempDirectory&)> change;
        std::vector<std::string> names;
        std::vector<std::string> rechecked;
        // The keys of the photos the look must find as the walk does.
        std::vector<std::string> keys;
        // Entries the look must have looked at (present or not).
        std::vector<std::string> lookedAt;
    };
    const Case cases[] = {
        {"a sidecar added beside a pair",
         false,
         [](test::TempDirectory& folder) { folder.write("A.xmp", "sidecar"); },
         {"A.xmp"},
         {},
         {"a"},
         {"A.ARW", "A.JPG", "A.xmp"}},
        {"a JPEG in another letter case beside a pair, where case does not count",
         false,
         [](test::TempDirectory& folder) { folder.write("b.jpg", "other bytes, longer"); },
         {"b.jpg"},
         {},
         {"b"},
         {"B.NEF", "b.jpg", "B.NEF.xmp"}},
        {"a JPEG removed from a pair",
         false,
         [](test::TempDirectory& folder) { fs::remove(folder / "A.JPG"); },
         {"A.JPG"},
         {},
         {"a"},
         {"A.ARW", "A.JPG"}},
        {"the same stem in another case is another photo where case counts",
         true,
         [](test::TempDirectory& folder) { folder.write("c.JPG", "new"); },
         {"c.JPG"},
         {},
         {"c"},
         {"c.JPG"}},
        {"a RAW moved back in unnamed, then its JPEG named",
         false,
         [](test::TempDirectory& folder) {
             folder.write("D.ARW", "moved back by the program");
             folder.write("D.JPG", "changed");
         },
         {"D.JPG"},
         {"D.ARW"},
         {"d"},
         {"D.ARW", "D.JPG"}},
        {"a pairing file gone unnamed",
         false,
         [](test::TempDirectory& folder) {
             fs::remove(folder / "C.ARW");
             folder.write("C.JPG", "changed");
         },
         {"C.JPG"},
         {},
         {"c"},
         {"C.ARW", "C.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDirectory folder;
        for (const char* file : {"A.ARW", "A.JPG", "B.NEF", "B.JPG", "B.NEF.xmp", "C.ARW", "C.JPG",
                                 "D.JPG", "notes.txt"}) {
            folder.write(file, std::string("bytes of ") + file);
        }
        const std::string root = fs::canonical(folder.path()).string();
        const std::shared_ptr<FolderPhotoNames> known = FolderPhotoNames::ofWalk(
            AssetDiscovery::discover(root, {}, c.caseSensitive).groups, c.caseSensitive);
        c.change(folder);

        const std::optional<AssetDiscovery::NamedDiscovery> found =
            AssetDiscovery::discoverNamed(root, c.names, c.rechecked, {}, *known);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->result.groups,
                  withKeys(AssetDiscovery::discover(root, {}, c.caseSensitive).groups, c.keys));
        for (const std::string& entry : c.lookedAt) {
            EXPECT_NE(std::find(found->lookedAt.begin(), found->lookedAt.end(), root + "/" + entry),
                      found->lookedAt.end())
                << entry;
        }
        // What the look learned stays: the same look again finds the same.
        EXPECT_EQ(AssetDiscovery::discoverNamed(root, c.names, {}, {}, *known)->result.groups,
                  found->result.groups);
    }
}

// A name can say what changed only for a file directly in the folder: a
// named folder, or a gone entry that may have been one, asks for a walk.
TEST(NamedDiscovery, ANamedFolderOrAGoneEntryOfNoPhotoNameAsksForAWalk) {
    test::TempDirectory folder;
    folder.write("A.JPG", "bytes");
    folder.write("sub/B.JPG", "bytes");
    const std::string root = fs::canonical(folder.path()).string();
    const std::shared_ptr<FolderPhotoNames> known =
        FolderPhotoNames::ofWalk(AssetDiscovery::discover(root, {}, true).groups, true);
    EXPECT_FALSE(AssetDiscovery::discoverNamed(root, {"sub"}, {}, {}, *known).has_value());
    EXPECT_FALSE(AssetDiscovery::discoverNamed(root, {"gone"}, {}, {}, *known).has_value());
    EXPECT_TRUE(AssetDiscovery::discoverNamed(root, {"gone.JPG"}, {}, {}, *known).has_value());
    EXPECT_FALSE(AssetDiscovery::discoverNamed(root, {"A.JPG"}, {}, {root}, *known).has_value());
}

} // namespace
} // namespace zorvik
