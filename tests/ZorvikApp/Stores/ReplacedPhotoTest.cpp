#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/Photo.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace replaced_photo_test {

using namespace zorvik;
using namespace zorvik::test;
namespace fs = std::filesystem;

std::uint64_t inodeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Another picture copied over a photo of an open folder (`cp` keeps the
// file's inode and name) went unnoticed: the grid and the detail screen
// showed the old picture and capture information until some other file of
// the folder changed, and a decision on the photo stopped with "Source
// version changed before execution". The folder watch reports the replaced
// file, the photo is read again with its new version, the catalogue analyses
// it anew (only it: the others keep their records), and a decision on it is
// carried out with the new file. A file
// moved over the photo (a new inode) is the same to the user.
TEST(StoreSourceWatch, APhotoReplacedInItsFolderIsReadAgain) {
    struct Case {
        const char* name;
        bool inPlace;
    };
    const Case cases[] = {{"copied over it in place", true}, {"moved over it", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(2);
        app::ProjectStore& store = *harness.store;
        harness.run(store.load());
        store.startAutomaticAnalysis();
        harness.runUntil([&] {
            harness.clock.advance(std::chrono::milliseconds(150));
            return !store.busy.value();
        });
        const std::optional<app::Photo> before = findPhotoNamed(store, "IMG_0001.JPG");
        ASSERT_TRUE(before && before->readRequest);
        const fs::path target = harness.shoot.source / "IMG_0001.JPG";
        const std::uint64_t inode = inodeOf(target);

        const std::string replacement = capturedJpeg(41, "2024:06:02 12:30:00", 4096);
        if (c.inPlace) {
            std::ofstream(target, std::ios::binary | std::ios::trunc) << replacement;
            ASSERT_EQ(inodeOf(target), inode);
        } else {
            const fs::path other = harness.shoot.disk.path() / "other.jpg";
            std::ofstream(other, std::ios::binary) << replacement;
            fs::rename(other, target);
        }

        // Read again on the watch's report alone (a generous hang guard).
        // The analysis's progress is published as the fake clock moves.
        const auto replaced = [&] {
            const std::optional<app::Photo> now = findPhotoNamed(store, "IMG_0001.JPG");
            harness.clock.advance(std::chrono::milliseconds(150));
            return now && now->captureTime == "2024:06:02 12:30:00";
        };
        ASSERT_TRUE(harness.runUntilWithin(replaced, std::chrono::seconds(30)))
            << "still " << findPhotoNamed(store, "IMG_0001.JPG")->captureTime;
        harness.settle();
        const app::Photo after = *findPhotoNamed(store, "IMG_0001.JPG");
        EXPECT_EQ(store.status.value(), "已分析 1，失败 0") << "only the replaced photo";
        EXPECT_EQ(after.byteCount, static_cast<std::int64_t>(replacement.size()));
        ASSERT_TRUE(after.readRequest);
        EXPECT_NE(after.readRequest->cacheKey(), before->readRequest->cacheKey())
            << "the new version is what the image caches are asked for";
        EXPECT_TRUE(store.canRead(after));

        harness.run(store.decide(app::PhotoDecision::selected, harness.shoot.group(1)));
        harness.runUntilQueueRan();
        EXPECT_EQ(readFile(harness.shoot.output / "IMG_0001.JPG"), replacement);
        EXPECT_EQ(store.fileOperations->records.size(), 0u) << "nothing blocked";
    }
}

} // namespace replaced_photo_test
