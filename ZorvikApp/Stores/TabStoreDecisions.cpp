#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabBrowseRules.h"
#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikCore/Persistence/SQLiteConnection.h"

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
    DecisionKey key{
        .decision = decision, .group = *asked, .generation = storedLifecycle_.generation()};
    const std::string groupKey = asked->description();
    // The photo on show: the selected one, or the first one while nothing
    // was selected yet.
    const std::optional<Photo> shown = current();
    const bool onShow = shown && project_->group(*shown) == *asked;
    AskedDecision& entry = asked_[groupKey];
    entry.decision = decision;
    ++entry.keys;
    ++decisionsInFlight_;
    if (!savingDecision.value()) {
        savingDecision = true;
    }
    if (decision && onShow) {
        // On to the next photo now, not once the decision is stored: the
        // next key, pressed while this one may still wait for the disk, is
        // for the photo the user sees then.
        const PhotoList& visible = presentation->visiblePhotos;
        if (const auto index = TabBrowseRules::positionOfGroup(visible, groupKey)) {
            const auto next =
                TabBrowseRules::movingOn(visible.size(), *index, [this, &visible](std::size_t at) {
                    return staysShown(visible[at]);
                });
            if (next) {
                // A copy: selecting may publish a new presentation.
                const Photo following = visible[*next];
                select(following);
            }
        }
    }
    // The project's chain stores the keys in the order they were asked.
    return spawn(main_, runDecision(weak_from_this(), project_, std::move(key)));
}

bool TabStore::staysShown(const Photo& photo) const {
    const BrowserFilter filter = storedSnapshot_.filter;
    if (filter == BrowserFilter::all || !photo.assetGroupID) {
        return true;
    }
    const auto found = asked_.find(*photo.assetGroupID);
    if (found == asked_.end()) {
        // Shown, so it belongs in the list as the project's facts stand.
        return true;
    }
    const std::optional<PhotoDecision>& decision = found->second.decision;
    return filter == BrowserFilter::selected ? decision == PhotoDecision::selected
                                             : !decision.has_value();
}

Task<void> TabStore::runDecision(std::weak_ptr<TabStore> weak,
                                 std::shared_ptr<ProjectStore> project, DecisionKey key) {
    // Done once the decision is stored and shown, not once the project's
    // facts are read again: at 50,000 photos that read takes a third of a
    // second, longer than a person takes between two keys.
    bool shown = false;
    auto stored = [&shown, weak, &key] {
        shown = true;
        if (auto tab = weak.lock()) {
            tab->decisionShown(key);
            tab->decisionEnded(key);
        }
    };
    std::function<void()> whenShown(stored);
    std::exception_ptr failure;
    try {
        co_await project->decide(key.decision, key.group, whenShown);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && !shown) {
        // Stored as the project closed: nothing was shown.
        stored();
    }
    // A refusal is kept with its kind until the user has seen it; a
    // cancellation says nothing.
    project->report(failure);
    if (!shown) {
        if (auto tab = weak.lock()) {
            tab->decisionEnded(key);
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
    if (!key.decision || !recordsInPhase() || storedLifecycle_.generation() != key.generation) {
        return;
    }
    if (presentation->visiblePhotos.empty() && storedSnapshot_.filter == BrowserFilter::undecided) {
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

void TabStore::decisionEnded(const DecisionKey& key) {
    if (const auto found = asked_.find(key.group.description()); found != asked_.end()) {
        if (--found->second.keys <= 0) {
            asked_.erase(found);
        }
    }
    decisionsInFlight_ = std::max(decisionsInFlight_ - 1, 0);
    if (decisionsInFlight_ == 0) {
        asked_.clear();
        savingDecision = false;
    }
}

} // namespace zorvik::app
