#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikCore/Runtime/CancellationError.h"

#include <utility>

// Switching a window to another project.
namespace zorvik::app {

Task<void> WindowStore::switchProject(std::shared_ptr<ProjectStore> next,
                                      std::optional<WindowSessionSnapshot> restored,
                                      UUID expectedToken) {
    return runSwitch(shared_from_this(), std::move(next), std::move(restored), expectedToken);
}

Task<void> WindowStore::runSwitch(std::shared_ptr<WindowStore> self,
                                  std::shared_ptr<ProjectStore> next,
                                  std::optional<WindowSessionSnapshot> restored,
                                  UUID expectedToken) {
    if (const SharedTask<void> mutation = self->tabMutation_) {
        try {
            co_await mutation;
        } catch (...) {
            // A mutation ends normally; its outcome does not matter here.
        }
    }
    // The old project's session is on disk before anything changes; a
    // failure ends the switch with the window as it was.
    co_await self->flush();
    if (self->switchToken != expectedToken || self->isClosing()) {
        throw CancellationError();
    }

    const std::shared_ptr<ProjectStore> old = self->project.value();
    co_await old->suspendForProjectSwitch();

    if (self->switchToken != expectedToken || self->isClosing()) {
        // Another request took the window, or it began closing, while the
        // old project suspended: give it back when it can still work.
        if (old->valid() && !old->closing()) {
            old->acceptDecisions();
            co_await old->resumeAfterStop(true);
        }
        throw CancellationError();
    }

    self->activationToken_ = UUID::random(); // queued activations are superseded
    self->requestedActiveTabID_.reset();
    for (const auto& tab : self->tabs.value()) {
        tab->closeBrowser();
    }
    self->project = next;
    self->saver_ = writer(self->environment_, next);
    self->session_ = initialSession(next->definition->id, self->id_, restored);
    std::vector<std::shared_ptr<TabStore>> made;
    for (const TabSnapshot& snapshot : self->session_->tabs) {
        made.push_back(self->makeTab(snapshot));
    }
    self->tabs = std::move(made);
    self->connectTabs();
    self->changed();

    co_await old->close();
}

} // namespace zorvik::app
