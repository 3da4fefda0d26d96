/*
 * Takes a folder from a path to a window that shows one of its projects. chooseFolder runs the
 * whole way: resolveFolder finds the known projects for the folder or has a first one made,
 * presentFolder narrows them to one, and showFolder focuses or opens a window. openFolderSummary
 * joins at presentFolder with projects already listed. When no single project stands out, the
 * request waits in folderChoices, folderOrigin_ and folderCompletion_ until selectFolderProgress
 * resumes it or dismissFolderChoices drops it. Running creations are kept in folderResolutions_
 * under the folder's key, and disk checks run on a blocking lane.
 */
#include "ZorvikApp/Stores/ProjectAppStore.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Sources/FolderIdentity.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SystemNewProjectEnvironment.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace zorvik::app {

namespace {

// Whether a photo file lies directly in `folder`: an entry of a photo kind
// that is a regular file itself (a link to a photo and a sidecar do not
// count). Blocks on the file system; a folder or an entry that cannot be read
// is an error.
bool hasTopLevelPhotos(const std::string& folder) {
    // The iterator does not descend, so a folder holding only a subfolder full of photos gives
    // false.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!assetMemberKind(entry.path().filename().string())) {
            continue;
        }
        // symlink_status reports the link itself, where status would follow it and see the
        // target's regular file.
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
    // Read after the capture has suspended, so a project registered in the meantime is found and
    // not made twice.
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
    // No await stands between the lookup and the emplace, so on the main executor two requests
    // cannot both miss and each start a creation.
    if (running == folderResolutions_.end()) {
        SharedTask<std::vector<ProjectSummary>> creation =
            spawn(services_.runtime.main, createFirstProject(shared_from_this(), folder, source));
        running = folderResolutions_.emplace(key, std::move(creation)).first;
    }
    // Held as a copy because createFirstProject erases its map entry before it ends, which
    // invalidates the iterator while this coroutine still waits.
    SharedTask<std::vector<ProjectSummary>> creation = running->second;
    co_return co_await creation;
}

// Makes the project in two steps, registering it with the draft's rules and then correcting one
// rule by what the folder holds. The key leaves folderResolutions_ on success and on failure
// alike.
Task<std::vector<ProjectSummary>>
ProjectAppStore::createFirstProject(std::shared_ptr<ProjectAppStore> self, std::string folder,
                                    SourceReference source) {
    const std::string key = FolderIdentity::key(source);
    try {
        Executor& blocking = self->services_.runtime.blocking.lane(Lane::userInitiated);
        const std::string root = source.lastKnownPath;
        // Looked at before anything is registered: a folder that cannot be read throws here and
        // leaves no project behind.
        const bool topLevelPhotos =
            co_await runBlocking(blocking, [&root] { return hasTopLevelPhotos(root); });

        // Collected here because summaries belongs to the main executor; the blocking work below
        // gets only this list. A summary without output directories adds nothing.
        std::vector<std::string> reserved;
        for (const auto& summary : self->summaries.value()) {
            if (summary.outputDirectories) {
                reserved.insert(reserved.end(), summary.outputDirectories->begin(),
                                summary.outputDirectories->end());
            }
        }
        const std::optional<std::string> pictures = self->picturesDirectory_;
        // Capturing by reference works because the locals live in the coroutine frame, which stays
        // suspended until the blocking call has returned.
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
            // The full rule set is read and written back, so only includeSubfolders changes: a
            // photo at the top level makes it false, even if subfolders hold more.
            ProjectRules rules = co_await repository->rules();
            // A folder whose photos all lie in subfolders starts with them
            // included, or it would open empty.
            rules.includeSubfolders = !topLevelPhotos;
            (void)co_await repository->updateRules(std::move(rules));
        }

        // create has refreshed already, but before the rules were changed; this one lets the
        // returned summary follow the update.
        co_await self->refreshSummaries();
        // Dropped only after the refresh: from here on a new request finds the project in
        // summaries and needs no shared creation.
        self->folderResolutions_.erase(key);
        std::vector<ProjectSummary> created;
        // If the refreshed list lacks the new project the result is empty, and presentFolder then
        // opens nothing.
        for (const auto& summary : self->summaries.value()) {
            if (summary.id() == id) {
                created.push_back(summary);
            }
        }
        co_return created;
    } catch (...) {
        // Without this, later requests for the folder would keep joining the failed creation and
        // could never start another.
        self->folderResolutions_.erase(key);
        throw;
    }
}

Task<ProjectID> ProjectAppStore::create(NewProjectDraft draft) {
    const std::shared_ptr<ProjectRegistryRepository> registry = registry_;
    if (!registry) {
        throw ProjectError::storage("Project registry is unavailable");
    }
    // Drawn before the checks, since prepare builds the project around this id; it is also what
    // the caller uses to find the summary.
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

// ---- Choosing and presenting a folder ---------------------------------------------

namespace zorvik::app {

void ProjectAppStore::chooseFolder(std::shared_ptr<WindowStore> replacing, Completion completed) {
    const std::optional<std::string> folder =
        shell_.chooseFolder ? shell_.chooseFolder() : std::nullopt;
    // Cancelling, or having no chooser at all, leaves everything as it was and does not call the
    // completion.
    if (!folder) {
        return;
    }
    modelPreloader_.start();
    folderOpening_ =
        spawn(services_.runtime.main, folderOpening(shared_from_this(), *folder,
                                                    std::move(replacing), std::move(completed)));
}

// Failures of resolving the folder end here as a report, since chooseFolder does not wait for the
// task. folderOpening_ is emptied once presentFolder has returned; the window itself opens in a
// separate task.
Task<void> ProjectAppStore::folderOpening(std::shared_ptr<ProjectAppStore> self, std::string folder,
                                          std::shared_ptr<WindowStore> replacing,
                                          Completion completed) {
    try {
        co_await self->openChosenFolder(std::move(folder), std::move(replacing),
                                        std::move(completed));
    } catch (...) {
        self->reportFailure(std::current_exception());
    }
    self->folderOpening_ = {};
}

Task<void> ProjectAppStore::openChosenFolder(std::string folder,
                                             std::shared_ptr<WindowStore> replacing,
                                             Completion completed) {
    std::vector<ProjectSummary> projects = co_await resolveFolder(std::move(folder));
    // Weak because the wrapped completion may be stored in folderCompletion_, where a shared
    // pointer would make the store own itself until a choice is made.
    std::weak_ptr<ProjectAppStore> weak = weak_from_this();
    // A window reached through the chooser offers the project's storage and
    // rules at once; one reached from the history does not.
    Completion wrapped = [weak, completed = std::move(completed)](const WindowID& id) {
        // The flag is set before the caller's completion runs, so that completion already sees it.
        // A window that is gone by then only skips the flag.
        if (const auto self = weak.lock()) {
            const auto found = self->windows->find(id);
            if (found != self->windows->end()) {
                found->second->creatingProject = true;
            }
        }
        if (completed) {
            completed(id);
        }
    };
    presentFolder(std::move(projects), std::move(replacing), std::move(wrapped));
}

// Expects projects of one folder, as the remembered choice is looked up by the first one's key.
// With A and B listed and B remembered, B opens unasked; if the remembered id belongs to neither,
// the user is asked.
void ProjectAppStore::presentFolder(std::vector<ProjectSummary> projects,
                                    std::shared_ptr<WindowStore> replacing, Completion completed) {
    if (projects.empty()) {
        return;
    }
    const std::map<std::string, std::string> selection = folderProgressSelection();
    const auto remembered = selection.find(FolderIdentity::key(projects.front().project.source));
    const ProjectSummary* chosen = nullptr;
    if (projects.size() == 1) {
        chosen = &projects.front();
    } else if (remembered != selection.end()) {
        for (const auto& project : projects) {
            if (project.id().description() == remembered->second) {
                chosen = &project;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        // The user picks; an opening that waited before ends here.
        folderOrigin_ = std::move(replacing);
        folderCompletion_ = std::move(completed);
        folderChoices = std::move(projects);
        return;
    }
    (void)finishFolder(*chosen, std::move(replacing), std::move(completed));
}

// False means that no current summary matches the entry's folder. True does not promise a window:
// the request may be waiting for the user's choice.
bool ProjectAppStore::openFolderSummary(const ProjectSummary& entry,
                                        std::shared_ptr<WindowStore> replacing,
                                        Completion completed) {
    const auto state = sourceStates->find(entry.id());
    // A source whose state is unknown or unavailable does not start the preloading, though its
    // projects are still presented.
    if (state != sourceStates->end() && state->second.available()) {
        modelPreloader_.start();
    }
    std::vector<ProjectSummary> projects;
    for (const auto& summary : summaries.value()) {
        if (FolderIdentity::matches(summary.project.source, entry.project.source)) {
            projects.push_back(summary);
        }
    }
    if (projects.empty()) {
        return false;
    }
    presentFolder(std::move(projects), std::move(replacing), std::move(completed));
    return true;
}

void ProjectAppStore::selectFolderProgress(const ProjectSummary& picked) {
    // A copy: `picked` may be an element of the list cleared below.
    const ProjectSummary project = picked;
    // A pick counts only while it is on offer and a completion waits, so one arriving after a
    // dismissal changes nothing.
    const bool offered =
        std::any_of(folderChoices->begin(), folderChoices->end(),
                    [&](const ProjectSummary& choice) { return choice.id() == project.id(); });
    if (!offered || !folderCompletion_) {
        return;
    }
    // Read, changed and written back whole, which keeps the choices for other folders. The next
    // presentFolder for this folder finds the pick and does not ask.
    std::map<std::string, std::string> selection = folderProgressSelection();
    selection[FolderIdentity::key(project.project.source)] = project.id().description();
    setFolderProgressSelection(selection);

    // The members are also cleared explicitly, because a move need not leave its source empty and
    // the check above relies on folderCompletion_ testing false.
    Completion completed = std::move(folderCompletion_);
    std::shared_ptr<WindowStore> origin = std::move(folderOrigin_);
    folderCompletion_ = {};
    folderOrigin_.reset();
    folderChoices = std::vector<ProjectSummary>{};
    (void)finishFolder(project, std::move(origin), std::move(completed));
}

// Ends the waiting request without calling its completion, and lets go of the window it was to
// replace.
void ProjectAppStore::dismissFolderChoices() {
    folderCompletion_ = {};
    folderOrigin_.reset();
    folderChoices = std::vector<ProjectSummary>{};
}

// Everything is passed by value, since the spawned task can outlive the caller's variables.
SharedTask<void> ProjectAppStore::finishFolder(ProjectSummary project,
                                               std::shared_ptr<WindowStore> replacing,
                                               Completion completed) {
    return spawn(services_.runtime.main, showFolder(shared_from_this(), std::move(project),
                                                    std::move(replacing), std::move(completed)));
}

Task<void> ProjectAppStore::showFolder(std::shared_ptr<ProjectAppStore> self,
                                       ProjectSummary project,
                                       std::shared_ptr<WindowStore> replacing,
                                       Completion completed) {
    // A folder a window shows is focused, whichever of its projects was
    // picked: one folder is never open twice.
    std::shared_ptr<WindowStore> shown;
    // Closing windows are passed over, so their folder is opened anew. The loop ends before the
    // first await, while the map cannot change under it.
    for (const auto& [id, window] : self->windows.value()) {
        if (!window->isClosing() &&
            FolderIdentity::matches(window->project.value()->definition->source,
                                    project.project.source)) {
            shown = window;
            break;
        }
    }
    if (shown) {
        // Records the project on screen, not the one picked: if the window shows A and B was
        // picked, A is marked as opened.
        co_await self->recordFolderAccess(shown->project.value()->definition->id);
        if (self->focusWindow) {
            self->focusWindow(shown->id());
        }
        if (completed) {
            completed(shown->id());
        }
        shown->project.value()->startAutomaticAnalysis();
        co_return;
    }

    // An opening without a window ends quietly: neither the completion nor the analysis runs.
    const WindowResult opened = co_await self->openProject(project.id(), std::move(replacing));
    if (!opened) {
        co_return;
    }
    if (completed) {
        completed(*opened);
    }
    // Looked up again because the completion is the caller's code and may have changed the
    // windows.
    const auto window = self->windows->find(*opened);
    if (window != self->windows->end()) {
        window->second->project.value()->startAutomaticAnalysis();
    }
}

} // namespace zorvik::app
