#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabBrowseRules.h"
#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <functional>

namespace zorvik::app {

SharedTask<void> TabStore::decide(PhotoDecision decision, const Photo& photo) {
    return ask(decision, photo);
}

SharedTask<void> TabStore::clearDecision(const Photo& photo) {
    return ask(std::nullopt, photo);
}

SharedTask<void> TabStore::ask(std::optional<PhotoDecision> decision, const Photo& photo) {
    const auto asked = project_->group(photo);
    if (!recordsInPhase() || !asked) {
        return {};
    }
    DecisionKey key{.decision = decision,
                    .group = *asked,
                    .generation = storedLifecycle_.generation(),
                    .selection = storedSnapshot_.groupID,
                    .position = 0,
                    .following = *asked};
    if (decisionsInFlight_ > 0 && nextKey_ && nextKey_->shown == *asked) {
        // The keys before it have not moved the selection yet: this one is
        // for the photo they will have moved it to.
        key.group = nextKey_->target;
        key.selection = key.group;
    }
    // Noted now: the decision finishes after other main-thread work ran.
    key.position =
        TabBrowseRules::positionOfGroup(presentation->visiblePhotos, key.group.description())
            .value_or(0);
    key.following = groupAfter(key.group);
    nextKey_ = NextKeyTarget{*asked, decision ? key.following : key.group};
    ++decisionsInFlight_;
    if (!savingDecision.value()) {
        savingDecision = true;
    }
    // The project's chain stores the keys in the order they were asked.
    return spawn(main_, runDecision(weak_from_this(), project_, std::move(key)));
}

GroupID TabStore::groupAfter(const GroupID& group) const {
    const std::vector<Photo>& visible = presentation->visiblePhotos;
    const auto index = TabBrowseRules::positionOfGroup(visible, group.description());
    if (!index) {
        return group;
    }
    const std::size_t next =
        *index + 1 < visible.size() ? *index + 1 : (*index > 0 ? *index - 1 : *index);
    return project_->group(visible[next]).value_or(group);
}

Task<void> TabStore::runDecision(std::weak_ptr<TabStore> weak,
                                 std::shared_ptr<ProjectStore> project, DecisionKey key) {
    // Moving on waits for the decision to be stored, not for the project's
    // facts to be read again: at 50,000 photos that read takes a third of a
    // second, longer than a person takes between two keys.
    bool shown = false;
    auto moveOn = [&shown, weak, &key] {
        shown = true;
        if (auto tab = weak.lock()) {
            tab->decisionShown(key);
            tab->decisionEnded(false);
        }
    };
    std::function<void()> whenShown(moveOn);
    std::exception_ptr failure;
    try {
        co_await project->decide(key.decision, key.group, whenShown);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && !shown) {
        // Stored as the project closed: nothing was shown.
        moveOn();
    }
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
    if (!shown) {
        if (auto tab = weak.lock()) {
            tab->decisionEnded(true);
        }
    }
}

void TabStore::decisionShown(const DecisionKey& key) {
    // A connected browser follows the project's decisions already (the
    // decision was published before this call); only one that is not built
    // again here. A rebuild would walk and copy every photo of the project
    // for each key.
    if (!browserConnected()) {
        rebuildPresentation();
    }
    if (!key.decision) {
        return;
    }
    if (recordsInPhase() && storedLifecycle_.generation() == key.generation &&
        storedSnapshot_.groupID == key.selection) {
        // Neither left the foreground (or came back) nor moved by the user
        // since the decision was asked: move on to the next photo.
        const std::vector<Photo>& visible = presentation->visiblePhotos;
        std::optional<std::size_t> index;
        if (!TabBrowseRules::positionOfGroup(visible, key.group.description())) {
            index = TabBrowseRules::positionOfGroup(visible, key.following.description());
        }
        if (!index) {
            index = TabBrowseRules::selectionAfterDecision(visible, key.group.description(),
                                                           key.position);
        }
        if (index) {
            std::optional<NextKeyTarget> kept = std::move(nextKey_);
            // A copy: selecting may publish a new presentation.
            const Photo next = visible[*index];
            select(next);
            nextKey_ = std::move(kept);
            if (nextKey_ && nextKey_->shown == key.group && storedSnapshot_.groupID) {
                // Keys asked for the decided photo meanwhile were aimed past
                // it already; the next one comes for the photo shown now.
                nextKey_->shown = *storedSnapshot_.groupID;
            }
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
}

void TabStore::decisionEnded(bool refused) {
    if (refused) {
        // The keys after a refused one land on the photo shown.
        nextKey_.reset();
    }
    decisionsInFlight_ = std::max(decisionsInFlight_ - 1, 0);
    if (decisionsInFlight_ == 0) {
        nextKey_.reset();
        savingDecision = false;
    }
}

} // namespace zorvik::app
