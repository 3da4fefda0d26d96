#pragma once

#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <string>

// What an interrupted undo of a `move` or `trash` works out again from the
// file system. Stateless functions: they change no file and no record, keep
// no state, and may be called from any thread. They block on the file system
// (folder checks): call them off the main thread.
namespace zorvik::RestorationUndoRecovery {

// The current absolute path of `name` inside the saved folder `directory`:
// SourceLocator::check of the folder, and when it is available with a
// resolved path, that path with `name` appended as one component (no trailing
// separator). Throws ProjectError::missing with the check's message when the
// folder is not available now, and ProjectError::invalid "Invalid file
// operation component" for a name that is not one component (empty, "." or
// "..", or holding "/" or NUL), before looking at the folder.
std::string path(const SourceReference& directory, const std::string& name);

} // namespace zorvik::RestorationUndoRecovery
