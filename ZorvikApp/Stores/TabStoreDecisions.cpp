#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabBrowseRules.h"
#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Runtime/CancellationError.h"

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
    std::exception_ptr failure;
    try {
        co_await project->decide(decision, group);
    } catch (...) {
        failure = std::current_exception();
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
    } else if (tab && tab->recordsInPhase() && tab->storedLifecycle_.generation() == generation &&
               tab->storedSnapshot_.groupID == selection) {
        // Neither left the foreground (or came back) nor moved by the user
        // since the decision was asked: move on to the next photo.
        tab->rebuildPresentation();
        const std::vector<Photo> visible = tab->presentation->visiblePhotos;
        if (const auto index =
                TabBrowseRules::selectionAfterDecision(visible, group.description(), position)) {
            tab->select(visible[*index]);
        } else if (tab->storedSnapshot_.filter == BrowserFilter::undecided) {
            // Every photo is decided: back to an empty grid.
            TabSnapshot next = tab->storedSnapshot_;
            next.groupID.reset();
            tab->setSnapshot(next);
            next.memberID.reset();
            tab->setSnapshot(next);
            next.mode = BrowserMode::grid;
            tab->setSnapshot(std::move(next));
        }
    }
    if (tab) {
        tab->savingDecision = false;
    }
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
