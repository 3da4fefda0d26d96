/*
 * Points a project at another source folder, whether or not a window shows it. relocateSource
 * turns failures into false and a published error, while performRelocation does the work: it
 * quiets the window, changes the repository, reloads the shown definition and registers the new
 * summary.
 */
#include "ZorvikApp/Stores/ProjectAppStore.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <utility>

namespace zorvik::app {

Task<bool> ProjectAppStore::relocateSource(ProjectID projectID, std::string folder,
                                           bool anotherFolder) {
    const std::shared_ptr<ProjectAppStore> self = shared_from_this();
    // A running opening has already read the old definition, so the relocation is refused rather
    // than run beside it.
    if (!registry_ || opening_.contains(projectID)) {
        co_return false;
    }
    std::exception_ptr failure;
    try {
        co_return co_await performRelocation(projectID, std::move(folder), anotherFolder);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancellation ends quietly; other failures are shown, and the summaries are read again
    // because the relocation may have got part of the way.
    if (isCancellation(failure)) {
        co_return false;
    }
    error = errorDescription(failure);
    co_await refreshSummaries();
    co_return false;
}

Task<bool> ProjectAppStore::performRelocation(ProjectID projectID, std::string folder,
                                              bool anotherFolder) {
    const std::shared_ptr<WindowStore> window = existingWindow(projectID);
    const UUID token = UUID::random();
    std::shared_ptr<ProjectRepository> repository;
    // Without a window the repository is opened just for this; otherwise the window's own is used.
    if (!window) {
        repository = co_await registry_->open(projectID, /*recordAccess=*/false);
    } else {
        if (window->project.value()->busy.value()) {
            throw ProjectError::conflict("Wait for the project job to finish");
        }
        // A switch pending for the window would work with the old
        // definition: it gives up.
        window->switchToken = token;
        cancelSwitches(*window, std::nullopt);
        co_await window->flush();
        // flush() suspends, so the window is looked up afresh: it may have closed, been asked for
        // another project or switched meanwhile.
        const auto found = windows->find(window->id());
        if (found == windows->end() || found->second != window || window->isClosing() ||
            window->switchToken != token || window->project.value()->definition->id != projectID) {
            throw CancellationError();
        }
        repository = window->project.value()->repository();
    }

    (void)co_await repository->relocateSource(std::move(folder), anotherFolder);

    // Reloaded only if the window still shows this project under our token; the registry is
    // updated either way.
    if (window && window->switchToken == token &&
        window->project.value()->definition->id == projectID) {
        co_await window->project.value()->reloadDefinition();
    }
    ProjectSummary summary = co_await repository->summary();
    co_await registry_->registerProject(std::move(summary), std::nullopt);

    error = std::nullopt;
    co_await refreshSummaries();
    co_return true;
}

} // namespace zorvik::app
