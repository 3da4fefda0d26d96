// Creates a project as the program does, or finishes one whose creation was
// interrupted, every strand on the main thread (RunOnThisThread.h):
//
//   CreateProject <storage folder> <project id> <source folder>
//
// Opens the registry in the storage folder and brings it in line with the
// project folders (as every start does). Then, when the project is
// registered, it only opens it. When its folder exists without a
// registration (a creation that was killed), it opens that folder's database
// (which must not be refused as damaged), stores the project when it holds
// none yet, and registers it. Otherwise it creates the project. The project
// is named "Shoot", its source the given folder, its picks copied to
// "<storage folder>/Out".
//
// Prints each issue of the rebuild, then "created", "finished" or "opened";
// exits 0 when the project ends registered, ready and openable, 1 when
// something threw (printed), 3 when the rebuild reported anything but
// "Project import is incomplete".

#include "tests/ZorvikCore/FileOperationCrash/children/RunOnThisThread.h"

#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

using namespace zorvik;

Task<int> run(ManualExecutor& loop, std::string storage, ProjectID id, std::string source) {
    auto registry = co_await ProjectRegistryRepository::open(loop, storage);
    bool unexpected = false;
    for (const auto& issue : co_await registry->rebuild()) {
        std::printf("issue: %s: %s\n", issue.projectDirectory.c_str(), issue.message.c_str());
        unexpected = unexpected || issue.message != "Project import is incomplete";
    }
    const Project project{.id = id,
                          .name = "Shoot",
                          .source = SourceLocator::capture(source),
                          .createdAt = Date{740'000'000.5}};
    const ProjectRules rules = ProjectRules::make(1, SelectedAction::copy, storage + "/Out",
                                                  RejectedAction::markOnly, std::nullopt);
    const std::string folder = registry->projectDirectory(id);
    if (co_await registry->summary(id)) {
        std::printf("opened\n");
    } else if (std::filesystem::exists(std::filesystem::symlink_status(folder))) {
        {
            auto repository = co_await ProjectRepository::open(loop, folder);
            if (!co_await repository->isInitialized()) {
                co_await repository->initialize(project, rules, std::nullopt);
            }
            co_await registry->registerProject(co_await repository->summary(), std::nullopt);
        }
        std::printf("finished\n");
    } else {
        (void)co_await registry->create(project, rules);
        std::printf("created\n");
    }
    auto opened = co_await registry->open(id, false);
    if (!co_await opened->isReady()) {
        std::printf("not ready\n");
        co_return 3;
    }
    co_return unexpected ? 3 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: CreateProject <storage folder> <project id> <source>\n");
        return 2;
    }
    const auto id = ProjectID::parse(argv[2]);
    if (!id) {
        std::fprintf(stderr, "not a project id: %s\n", argv[2]);
        return 2;
    }
    ManualExecutor loop;
    try {
        return test::runOnThisThread(loop, run(loop, argv[1], *id, argv[3]));
    } catch (const ProjectError& error) {
        std::printf("%s: %s\n", std::string(kindName(error.kind())).c_str(),
                    error.message().c_str());
    } catch (const std::exception& error) {
        std::printf("exception: %s\n", error.what());
    }
    return 1;
}
