#pragma once

namespace zorvik::app {

// What a message the project store publishes as its error is: a refusal of a
// decision (nothing was decided: the photo's files are in the Trash, or its
// file task stopped or paused, or its records are damaged), a refusal of Undo
// (nothing was undone), or a failure. The store keeps the kind of each
// refusal it makes (ProjectStore::refusalKind); the window titles its alert
// by it, so a deliberate refusal never reads "Operation failed".
enum class RefusalKind { none, decision, undo };

} // namespace zorvik::app
