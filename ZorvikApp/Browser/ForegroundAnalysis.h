#pragma once

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"
#include "ZorvikCore/Runtime/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorvik::app {

class PhotoAnalysisState;
class TabStore;

// How the body of the foreground tab keeps the current photo's focus and
// face analysis loaded: which analysis it wants (the key of its task), which
// photos it warms ahead, and the task itself. Main thread only.
namespace ForegroundAnalysis {

// The current photo's read request while the detail screen shows something
// that needs its analysis (the information card or an overlay, an unset
// focus point counting as on) and the photo can be read; else absent.
std::optional<AssetReadRequest> key(const TabStore& tab, const WindowSessionSnapshot& session);

// The read requests of the first two readable photos after the current one,
// in presentation order; empty without a current photo.
std::vector<AssetReadRequest> nextRequests(const TabStore& tab);

// One run for the key in force: loads (or, without a key, clears) the
// analysis and warms the next photos; after a failure that was not
// cancelled, re-checks the source folder once so an unmounted source shows.
// `session` reads the window's session when the run starts. Holds what it
// uses, so the view may go while it runs; cancelled through its task's stop
// token.
Task<void> run(std::function<WindowSessionSnapshot()> session, std::shared_ptr<TabStore> tab,
               std::shared_ptr<PhotoAnalysisState> analysis);

} // namespace ForegroundAnalysis

} // namespace zorvik::app
