#include "ZorvikApp/ProjectStores/ProjectAppStore.h"

#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Sources/FolderIdentity.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SystemNewProjectEnvironment.h"

#include <filesystem>
#include <utility>

namespace zorvik::app {

namespace {

// Whether a photo file lies directly in `folder`: an entry of a photo kind
// that is a regular file itself (a link to a photo and a sidecar do not
// count). Blocks on the file system; a folder or an entry that cannot be read
// is an error.
bool hasTopLevelPhotos(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!assetMemberKind(entry.path().filename().string())) {
            continue;
        }
        if (entry.symlink_status().type() == std::filesystem::file_type::regular) {
            return true;
        }
    }
    return false;
}

} // namespace

Task<std::vector<ProjectSummary>> ProjectAppStore::resolveFolder(std::string folder) {
    const SourceReference source =
        co_await runBlocking(services_.runtime.blocking.lane(Lane::userInitiated),
                             [&folder] { return SourceLocator::capture(folder); });
    modelPreloader_.start();

    std::vector<ProjectSummary> projects;
    for (const auto& summary : summaries.value()) {
        if (FolderIdentity::matches(summary.project.source, source)) {
            projects.push_back(summary);
        }
    }
    if (!projects.empty()) {
        co_return projects;
    }

    // Two requests for one new folder share one creation.
    const std::string key = FolderIdentity::key(source);
    auto running = folderResolutions_.find(key);
    if (running == folderResolutions_.end()) {
        SharedTask<std::vector<ProjectSummary>> creation =
            spawn(services_.runtime.main, createFirstProject(shared_from_this(), folder, source));
        running = folderResolutions_.emplace(key, std::move(creation)).first;
    }
    SharedTask<std::vector<ProjectSummary>> creation = running->second;
    co_return co_await creation;
}

Task<std::vector<ProjectSummary>>
ProjectAppStore::createFirstProject(std::shared_ptr<ProjectAppStore> self, std::string folder,
                                    SourceReference source) {
    const std::string key = FolderIdentity::key(source);
    try {
        Executor& blocking = self->services_.runtime.blocking.lane(Lane::userInitiated);
        const std::string root = source.lastKnownPath;
        const bool topLevelPhotos =
            co_await runBlocking(blocking, [&root] { return hasTopLevelPhotos(root); });

        std::vector<std::string> reserved;
        for (const auto& summary : self->summaries.value()) {
            if (summary.outputDirectories) {
                reserved.insert(reserved.end(), summary.outputDirectories->begin(),
                                summary.outputDirectories->end());
            }
        }
        const std::optional<std::string> pictures = self->picturesDirectory_;
        NewProjectDraft draft = co_await runBlocking(blocking, [&] {
            NewProjectDraft made(std::make_shared<SystemNewProjectEnvironment>(), pictures,
                                 std::move(reserved));
            made.chooseSource(folder);
            return made;
        });

        const ProjectID id = co_await self->create(std::move(draft));

        const std::shared_ptr<ProjectRegistryRepository> registry = self->registry_;
        if (!registry) {
            throw ProjectError::storage("Folder registry unavailable");
        }
        {
            // Closed again at once: an open repository keeps the project
            // from being removed.
            const std::shared_ptr<ProjectRepository> repository =
                co_await registry->open(id, false);
            ProjectRules rules = co_await repository->rules();
            // A folder whose photos all lie in subfolders starts with them
            // included, or it would open empty.
            rules.includeSubfolders = !topLevelPhotos;
            (void)co_await repository->updateRules(std::move(rules));
        }

        co_await self->refreshSummaries();
        self->folderResolutions_.erase(key);
        std::vector<ProjectSummary> created;
        for (const auto& summary : self->summaries.value()) {
            if (summary.id() == id) {
                created.push_back(summary);
            }
        }
        co_return created;
    } catch (...) {
        self->folderResolutions_.erase(key);
        throw;
    }
}

Task<ProjectID> ProjectAppStore::create(NewProjectDraft draft) {
    const std::shared_ptr<ProjectRegistryRepository> registry = registry_;
    if (!registry) {
        throw ProjectError::storage("Project registry is unavailable");
    }
    const ProjectID id = ProjectID::random();
    // The form's checks look at the disk: off the main thread.
    NewProjectDraft::Prepared prepared =
        co_await runBlocking(services_.runtime.blocking.lane(Lane::userInitiated),
                             [&draft, &id] { return draft.prepare(id); });
    (void)co_await registry->create(std::move(prepared.project), std::move(prepared.rules));
    co_await refreshSummaries();
    co_return id;
}

} // namespace zorvik::app
