#pragma once

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <string>
#include <utility>

namespace zorvik::app {

// What a notice the project store keeps for the user is: a refusal of a
// decision (nothing was decided: the photo's files are in the Trash, or its
// file task stopped or paused, or its records are damaged), a refusal of Undo
// (nothing was undone), a file an undo kept (the decision was taken back, but
// a file of its photo stayed: its last copy, or one changed by hand), or a
// failure. The window titles its notice by it, so a deliberate refusal or a
// kept file never reads "Operation failed".
enum class RefusalKind { none, decision, undo, kept };

// A refusal the project store throws: the error the user reads, carrying its
// kind to whoever shows it (ProjectStore::report), so the kind never has to
// be found again from the words.
class Refusal : public ProjectError {
public:
    Refusal(RefusalKind kind, ProjectError error) : ProjectError(std::move(error)), kind_(kind) {}

    RefusalKind refusalKind() const noexcept { return kind_; }

private:
    RefusalKind kind_;
};

// One failure or refusal the user has not dismissed yet: its message, in the
// interface language it was made in, and its kind.
struct ProjectNotice {
    std::string message;
    RefusalKind kind = RefusalKind::none;

    friend bool operator==(const ProjectNotice&, const ProjectNotice&) = default;
};

} // namespace zorvik::app
