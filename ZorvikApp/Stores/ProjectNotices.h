#pragma once

#include "ZorvikApp/Stores/RefusalKind.h"

#include "ZorvikCore/Runtime/Published.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

// The failures and refusals of a project that the user has not dismissed
// yet, oldest first. A second refusal never hides the first: each stays
// until the user has seen it and dismissed it (dismissFirst), or until every
// notice is dismissed at once (assigning nothing). The same notice made again
// while it is still pending is kept once.
//
// Read and assigned like a published optional text, so that every job that
// fails can say so in one line: assigning a text adds a failure (kind none);
// value() is the newest notice's message, absent when none is pending. The
// owner's change signal fires before every change, then the subscribers get
// the newest message. Main thread only, as the project store.
// value(): the message added last while it is pending, else the newest
// pending one's.
class ProjectNotices {
public:
    explicit ProjectNotices(ChangeSignal* owner = nullptr) : newest_(std::nullopt, owner) {}
    ProjectNotices(const ProjectNotices&) = delete;
    ProjectNotices& operator=(const ProjectNotices&) = delete;

    // Every pending notice, oldest first.
    const std::vector<ProjectNotice>& pending() const noexcept { return pending_; }
    const std::optional<std::string>& value() const noexcept { return newest_.value(); }

    // Adds `notice` behind the pending ones (once: an equal pending notice
    // stays where it is).
    void add(ProjectNotice notice);
    // Dismisses the oldest pending notice, if any: the one the window shows.
    void dismissFirst();
    // Dismisses every pending notice `untrue` holds for: what it said is no
    // longer so.
    void withdraw(const std::function<bool(const ProjectNotice&)>& untrue);
    // A text: add({*text, RefusalKind::none}); nothing: every notice is
    // dismissed.
    void set(std::optional<std::string> text);
    ProjectNotices& operator=(std::optional<std::string> text) {
        set(std::move(text));
        return *this;
    }
    ProjectNotices& operator=(std::string text) {
        set(std::move(text));
        return *this;
    }

    // The newest message now, then at every change.
    [[nodiscard]] Subscription
    subscribe(std::function<void(const std::optional<std::string>&)> observer) {
        return newest_.subscribe(std::move(observer));
    }

private:
    std::vector<ProjectNotice> pending_;
    Published<std::optional<std::string>> newest_;
};

} // namespace zorvik::app
