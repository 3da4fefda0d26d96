/*
 * Checks how a saved folder reference and a file name become a path. A real temporary folder is
 * captured, then renamed and removed, to see the path follow it and finally fail. The steps of
 * that test depend on their order, since each acts on what the last left on disk; a second test
 * covers refused names.
 */
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

namespace fs = std::filesystem;

TEST(RestorationUndoRecovery, PathOfANameInASavedFolderIsWhereTheFolderIsNow) {
    TempDirectory base;
    const auto folder = SourceLocator::capture(base.makeDirectory("Shoot").string());
    // Expected paths are compared as text, so symbolic links in the temporary path are resolved
    // first.
    const auto real = fs::canonical(base.path());
    EXPECT_EQ(RestorationUndoRecovery::path(folder, "IMG_1.ARW"),
              (real / "Shoot/IMG_1.ARW").string());
    // The name need not exist.
    EXPECT_EQ(RestorationUndoRecovery::path(folder, "Ünïcode name.JPG"),
              (real / "Shoot/Ünïcode name.JPG").string());

    fs::rename(base / "Shoot", base / "Renamed");
    EXPECT_EQ(RestorationUndoRecovery::path(folder, "IMG_1.ARW"),
              (real / "Renamed/IMG_1.ARW").string());

    fs::remove(base / "Renamed");
    // The expected error text comes from the locator's own check of the removed folder.
    const auto status = SourceLocator::check(folder);
    ASSERT_FALSE(status.available());
    EXPECT_EQ(describe(projectErrorOf([&] { RestorationUndoRecovery::path(folder, "IMG_1.ARW"); })),
              "missing " + status.message);
}

TEST(RestorationUndoRecovery, NameMustBeOneComponent) {
    TempDirectory base;
    const auto folder = SourceLocator::capture(base.makeDirectory("Shoot").string());
    // The explicit length 8 keeps the null byte and what follows it in the last name.
    const std::vector<std::string> names = {
        "", ".", "..", "sub/IMG_1.ARW", "/IMG_1.ARW", std::string("IMG\0.ARW", 8)};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(describe(projectErrorOf([&] { RestorationUndoRecovery::path(folder, name); })),
                  "invalid Invalid file operation component");
    }
}

} // namespace
} // namespace zorvik
