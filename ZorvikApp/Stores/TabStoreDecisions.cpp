#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabBrowseRules.h"
#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <functional>

namespace zorvik::app {

SharedTask<void> TabStore::decide(PhotoDecision decision, const Photo& photo) {
    const auto group = project_->group(photo);
    if (!recordsInPhase() || savingDecision.value() || !group) {
        return {};
    }
    // Noted now: the decision finishes after other main-thread work ran.
    const std::size_t position =
        TabBrowseRules::positionOfGroup(presentation->visiblePhotos, group->description())
            .value_or(0);
    savingDecision = true;
    return spawn(main_,
                 runDecision(weak_from_this(), project_, decision, *group,
                             storedLifecycle_.generation(), storedSnapshot_.groupID, position));
}

Task<void> TabStore::runDecision(std::weak_ptr<TabStore> weak,
                                 std::shared_ptr<ProjectStore> project, PhotoDecision decision,
                                 GroupID group, std::uint64_t generation,
                                 std::optional<GroupID> selection, std::size_t position) {
    // Moving on waits for the decision to be stored, not for the project's
    // facts to be read again: at 50,000 photos that read takes a third of a
    // second, longer than a person takes between two keys.
    bool shown = false;
    auto moveOn = [&shown, weak, group, generation, selection, position] {
        shown = true;
        if (auto tab = weak.lock()) {
            tab->decisionShown(group, generation, selection, position);
        }
    };
    std::function<void()> whenShown(moveOn);
    std::exception_ptr failure;
    try {
        co_await project->decide(decision, group, whenShown);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && !shown) {
        // Stored as the project closed: nothing was shown.
        moveOn();
    }
    auto tab = weak.lock();
    if (failure) {
        bool cancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
        if (!cancelled) {
            project->error = errorDescription(failure);
        }
    }
    if (tab && !shown) {
        tab->savingDecision = false;
    }
}

void TabStore::decisionShown(const GroupID& group, std::uint64_t generation,
                             const std::optional<GroupID>& selection, std::size_t position) {
    if (recordsInPhase() && storedLifecycle_.generation() == generation &&
        storedSnapshot_.groupID == selection) {
        // Neither left the foreground (or came back) nor moved by the user
        // since the decision was asked: move on to the next photo.
        rebuildPresentation();
        const std::vector<Photo> visible = presentation->visiblePhotos;
        if (const auto index =
                TabBrowseRules::selectionAfterDecision(visible, group.description(), position)) {
            select(visible[*index]);
        } else if (storedSnapshot_.filter == BrowserFilter::undecided) {
            // Every photo is decided: back to an empty grid.
            TabSnapshot next = storedSnapshot_;
            next.groupID.reset();
            setSnapshot(next);
            next.memberID.reset();
            setSnapshot(next);
            next.mode = BrowserMode::grid;
            setSnapshot(std::move(next));
        }
    }
    savingDecision = false;
}

SharedTask<void> TabStore::clearDecision(const Photo& photo) {
    const auto group = project_->group(photo);
    if (!recordsInPhase() || savingDecision.value() || !group) {
        return {};
    }
    savingDecision = true;
    return spawn(main_, runClearing(shared_from_this(), *group));
}

Task<void> TabStore::runClearing(std::shared_ptr<TabStore> tab, GroupID group) {
    std::exception_ptr failure;
    try {
        co_await tab->project_->decide(std::nullopt, group);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        tab->rebuildPresentation();
    } else {
        bool cancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
        if (!cancelled) {
            tab->project_->error = errorDescription(failure);
        }
    }
    tab->savingDecision = false;
}

} // namespace zorvik::app
