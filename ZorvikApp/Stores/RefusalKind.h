#pragma once

#include <string_view>

namespace zorvik::app {

// What a message the project store publishes as its error is: a refusal of a
// decision (nothing was decided: the photo's files are in the Trash, or its
// file task stopped or paused, or its records are damaged), a refusal of Undo
// (nothing was undone), or a failure. The refusals are worded by the store
// (ProjectStoreDecisions.cpp) with the leads listed in RefusalKind.cpp, in
// both languages; the window titles its alert by this, so a deliberate
// refusal never reads "Operation failed".
enum class RefusalKind { none, decision, undo };

RefusalKind refusalKind(std::string_view message) noexcept;

} // namespace zorvik::app
