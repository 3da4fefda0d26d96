#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/DecisionRecord.h"

namespace zorvik {

// What the project database returns when it stores a group decision together
// with the file operation that carries it out, or an undo together with the
// decision it restores. Not stored or encoded itself.
//
// `created` is false exactly when nothing was written: the same decision value
// (both undecided counts as the same), not a migration conflict, under the
// current rules revision, with a latest operation for that decision revision
// that is neither `superseded` nor `undone`; or an undo of a forward operation
// that already has one. Both fields then hold what was already stored.
struct CommittedFileDecision {
    // The group's decision as it now stands.
    DecisionRecord decision;
    // The file operation stored with that decision.
    FileOperationRecord operation;
    // True when this call wrote a new decision revision and a new operation.
    bool created;
};

} // namespace zorvik
