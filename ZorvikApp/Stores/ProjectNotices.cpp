/*
 * Keeps the pending list and the published newest message consistent: each change edits the list
 * first, then publishes, so what is published is either the message of a pending notice or
 * nothing.
 */
#include "ZorvikApp/Stores/ProjectNotices.h"

#include <algorithm>
#include <utility>

namespace zorvik::app {

void ProjectNotices::add(ProjectNotice notice) {
    // Copied first, because the notice may be moved into the list below.
    std::string message = notice.message;
    if (std::ranges::find(pending_, notice) == pending_.end()) {
        pending_.push_back(std::move(notice));
    }
    // Published for a repeated notice too: after A, B, A the list is A, B and the value is A.
    newest_.set(std::move(message));
}

void ProjectNotices::dismissFirst() {
    if (pending_.empty()) {
        return;
    }
    pending_.erase(pending_.begin());
    const std::optional<std::string>& newest = newest_.value();
    const bool stillPending = newest && std::ranges::any_of(pending_, [&newest](const auto& each) {
                                  return each.message == *newest;
                              });
    // With A, B pending and A published, dismissing A publishes B; with B published, B stays.
    newest_.set(stillPending       ? newest
                : pending_.empty() ? std::nullopt
                                   : std::optional<std::string>(pending_.back().message));
}

void ProjectNotices::withdraw(const std::function<bool(const ProjectNotice&)>& untrue) {
    if (std::erase_if(pending_, untrue) == 0) {
        return;
    }
    const std::optional<std::string>& newest = newest_.value();
    const bool stillPending = newest && std::ranges::any_of(pending_, [&newest](const auto& each) {
                                  return each.message == *newest;
                              });
    // Unlike dismissFirst(), this publishes nothing when the newest message survives.
    if (!stillPending) {
        newest_.set(pending_.empty() ? std::nullopt
                                     : std::optional<std::string>(pending_.back().message));
    }
}

void ProjectNotices::set(std::optional<std::string> text) {
    if (text) {
        add({std::move(*text), RefusalKind::none});
        return;
    }
    pending_.clear();
    newest_.set(std::nullopt);
}

} // namespace zorvik::app
