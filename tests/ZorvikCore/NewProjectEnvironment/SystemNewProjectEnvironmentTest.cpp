#include "ZorvikCore/Sources/SystemNewProjectEnvironment.h"
#include "ZorvikCore/ProjectModel/NewProjectDraft.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// A draft over the real environment in a private home: the suggested output
// folder skips a folder that exists, a dangling link (something is at the
// path itself) and another project's output, and the prepared project
// carries the source at its current path.
TEST(SystemNewProjectEnvironment, ADraftSuggestsAClashFreeDestinationOnARealFolder) {
    test::TemporaryHome home;
    const fs::path pictures = home.home() / "Pictures";
    const fs::path zorvik = pictures / "Zorvik";
    fs::create_directories(zorvik / "Shoot_selected");
    fs::create_directory_symlink(home.home() / "nowhere", zorvik / "Shoot_selected_2");
    const fs::path source = home.home() / "Cards/Shoot";
    fs::create_directories(source);
    fs::create_directories(pictures);

    NewProjectDraft draft(std::make_shared<SystemNewProjectEnvironment>(), std::nullopt,
                          {(zorvik / "Shoot_selected_3").string()});
    EXPECT_EQ(draft.pictures(), pictures.string());
    draft.chooseSource(source.string());
    EXPECT_EQ(draft.name(), "Shoot");
    EXPECT_EQ(draft.selectedDestination(), (zorvik / "Shoot_selected_4").string());

    const auto prepared = draft.prepare(ProjectID::random());
    EXPECT_EQ(prepared.project.source.lastKnownPath, fs::canonical(source).string());
    EXPECT_EQ(prepared.rules.selectedDestination, (zorvik / "Shoot_selected_4").string());
    // Nothing was made on disk.
    EXPECT_FALSE(fs::exists(zorvik / "Shoot_selected_4"));

    // A source that went away is refused with the check's message.
    fs::remove(source);
    try {
        draft.prepare(ProjectID::random());
        ADD_FAILURE() << "prepared a missing source";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error, ProjectError::missing("Source folder is missing"));
    }
}

} // namespace
} // namespace zorvik
