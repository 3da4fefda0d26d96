/*
 * Derives the folder history from the project summaries and removes folders from it.
 * historyFolders reduces the list to one entry per folder, using the choice stored in the
 * preferences to decide which project stands for it. removeRecentFolder runs a removal: it waits
 * for a running refresh, asks canRemoveRecentFolder, hands the folder's projects to removeHistory
 * and refreshes. Ids under removal stay in removingHistory for as long as that takes, which blocks
 * a second removal of them.
 */
#include "ZorvikApp/Stores/ProjectAppStore.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Sources/FolderIdentity.h"

#include <algorithm>
#include <utility>

namespace zorvik::app {

// ---- Remembered choices -----------------------------------------------------

std::map<std::string, std::string> ProjectAppStore::folderProgressSelection() const {
    // Maps a folder's key to the text of the chosen project's id. Stored data of another shape
    // counts as no choices at all.
    std::optional<Json> stored =
        services_.preferences.value(UserPreferences::folderProgressSelection);
    if (!stored) {
        return {};
    }
    // Written as a map; a text holding the map's JSON is read the same way.
    if (stored->is_string()) {
        // With exceptions turned off, broken text parses to a discarded value, which the object
        // test below turns into an empty map.
        stored = Json::parse(stored->get<std::string>(), nullptr, false);
    }
    if (!stored->is_object()) {
        return {};
    }
    std::map<std::string, std::string> selection;
    for (const auto& [key, value] : stored->items()) {
        // One bad value drops the whole map: {"a": "x", "b": 3} gives no choices, not just the one
        // for a.
        if (!value.is_string()) {
            return {};
        }
        selection.emplace(key, value.get<std::string>());
    }
    return selection;
}

// Replaces everything stored, so a caller changing one folder must start from
// folderProgressSelection.
void ProjectAppStore::setFolderProgressSelection(
    const std::map<std::string, std::string>& selection) {
    // Begun as an object so that an empty selection is stored as {} and not as null, which would
    // not read back as a map.
    Json object = Json::object();
    for (const auto& [key, value] : selection) {
        object[key] = value;
    }
    services_.preferences.setValue(UserPreferences::folderProgressSelection, std::move(object));
}

// ---- Derived history ----------------------------------------------------------

std::vector<ProjectSummary> ProjectAppStore::recentFolders() const {
    std::vector<ProjectSummary> history = historyFolders(summaries.value());
    // Cut after the reduction, so the limit counts folders and not projects. The size test keeps
    // begin() + recentLimit from passing the end.
    if (history.size() > recentLimit) {
        history.erase(history.begin() + recentLimit, history.end());
    }
    return history;
}

// Folders keep the place of their first summary, whichever project represents them: A1, B1, A2
// with A2 remembered gives A2, B1.
std::vector<ProjectSummary>
ProjectAppStore::historyFolders(const std::vector<ProjectSummary>& list) const {
    std::set<std::string> seen;
    std::vector<ProjectSummary> entries;
    for (const auto& summary : list) {
        const std::string key = FolderIdentity::key(summary.project.source);
        if (!seen.insert(key).second) {
            continue;
        }
        const std::map<std::string, std::string> selection = folderProgressSelection();
        const auto chosen = selection.find(key);
        const ProjectSummary* entry = &summary;
        if (chosen != selection.end()) {
            // Both id and folder must match. A choice whose project is gone or now has another
            // source falls back to the folder's first summary.
            const auto remembered =
                std::find_if(list.begin(), list.end(), [&](const ProjectSummary& candidate) {
                    return candidate.id().description() == chosen->second &&
                           FolderIdentity::matches(candidate.project.source,
                                                   summary.project.source);
                });
            if (remembered != list.end()) {
                entry = &*remembered;
            }
        }
        entries.push_back(*entry);
    }
    return entries;
}

std::vector<ProjectSummary>
ProjectAppStore::relatedProjects(const ProjectSummary& entry,
                                 const std::vector<ProjectSummary>& list) {
    std::vector<ProjectSummary> related;
    for (const auto& summary : list) {
        // The id test keeps the entry's own project in, even if its listed source no longer
        // matches the entry's copy.
        if (summary.id() == entry.id() ||
            FolderIdentity::matches(summary.project.source, entry.project.source)) {
            related.push_back(summary);
        }
    }
    return related;
}

bool ProjectAppStore::canRemoveRecentFolder(const ProjectSummary& entry,
                                            const std::vector<ProjectSummary>& list) const {
    std::unordered_set<ProjectID> related;
    for (const auto& summary : relatedProjects(entry, list)) {
        related.insert(summary.id());
    }
    for (const auto& id : related) {
        if (removingHistory->contains(id) || opening_.contains(id)) {
            return false;
        }
    }
    // In this loop entry is the opening's record, not the parameter. An opening still refers to
    // the project it replaces, so that one must stay too.
    for (const auto& [opened, entry] : opening_) {
        if (entry.previousProjectID && related.contains(*entry.previousProjectID)) {
            return false;
        }
    }
    // Windows are compared by folder as well as by id, which also catches a shown project that the
    // given list lacks. A closing window still counts.
    for (const auto& [id, window] : windows.value()) {
        const Project& shown = window->project.value()->definition.value();
        if (related.contains(shown.id) ||
            FolderIdentity::matches(shown.source, entry.project.source)) {
            return false;
        }
    }
    // A creation still running for this folder has a project on the way that the list may not hold
    // yet.
    return !folderResolutions_.contains(FolderIdentity::key(entry.project.source));
}

// ---- Removal ------------------------------------------------------------------

Task<void> ProjectAppStore::removeHistory(std::vector<ProjectID> ids,
                                          std::set<std::string> folderKeys) {
    const std::shared_ptr<ProjectRegistryRepository> registry = registry_;
    if (!registry) {
        co_return;
    }
    // Marked before the first await, so canRemoveRecentFolder refuses these ids while the removal
    // is suspended.
    std::unordered_set<ProjectID> removing = removingHistory.value();
    removing.insert(ids.begin(), ids.end());
    removingHistory = std::move(removing);

    // Kept rather than thrown at once, so that the marks come off below before the caller sees the
    // failure.
    std::exception_ptr failure;
    try {
        // Caches go first: if clearing them fails, the registry is left untouched.
        if (clearHistoryCaches_) {
            co_await clearHistoryCaches_();
        }
        co_await registry->remove(ids);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        // Read after the awaits, so choices stored during the removal survive the write.
        std::map<std::string, std::string> selection = folderProgressSelection();
        for (const auto& key : folderKeys) {
            selection.erase(key);
        }
        setFolderProgressSelection(selection);

        // A removed project must not stay on offer, or selectFolderProgress would accept it and
        // try to open it.
        std::vector<ProjectSummary> choices = folderChoices.value();
        std::erase_if(choices, [&ids](const ProjectSummary& summary) {
            return std::find(ids.begin(), ids.end(), summary.id()) != ids.end();
        });
        folderChoices = std::move(choices);
    }

    // Taken afresh and reduced by these ids only: if another removal added 2 while this one held
    // 1, the set ends as {2}.
    std::unordered_set<ProjectID> left = removingHistory.value();
    for (const auto& id : ids) {
        left.erase(id);
    }
    removingHistory = std::move(left);

    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<void> ProjectAppStore::removeRecentFolder(ProjectSummary entry) {
    if (historyRefresh_) {
        // A copy keeps the task alive even if the member is reassigned during the wait.
        SharedTask<void> running = historyRefresh_;
        co_await running;
    }
    // The check and the list of ids use this one snapshot, taken after the refresh has finished.
    const std::vector<ProjectSummary> current = summaries.value();
    if (!canRemoveRecentFolder(entry, current)) {
        co_return;
    }
    std::vector<ProjectID> ids;
    for (const auto& summary : relatedProjects(entry, current)) {
        ids.push_back(summary.id());
    }
    if (ids.empty()) {
        co_return;
    }
    std::set<std::string> keys{FolderIdentity::key(entry.project.source)};
    try {
        co_await removeHistory(std::move(ids), std::move(keys));
        error = std::nullopt;
    } catch (...) {
        error = errorDescription(std::current_exception());
    }
    // Runs after a failure too, so the list shows what the registry really holds.
    co_await refreshSummaries();
}

// A failed mark goes to error and is not thrown, so showFolder still focuses its window; the
// summaries are then left unrefreshed.
Task<void> ProjectAppStore::recordFolderAccess(ProjectID id) {
    const std::shared_ptr<ProjectRegistryRepository> registry = registry_;
    if (!registry) {
        co_await refreshSummaries();
        co_return;
    }
    try {
        co_await registry->markOpened(id);
    } catch (...) {
        error = errorDescription(std::current_exception());
        co_return;
    }
    co_await refreshSummaries();
}

} // namespace zorvik::app
