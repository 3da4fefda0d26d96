#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <string>
#include <utility>

namespace zorvik {

// The refusals of a new decision that depend on where the group's files are
// at the moment it is stored. Both are conflicts and store nothing; whoever
// can say more (the window, in the user's language) catches them by type.

// An operation of the group that has not ended (running, an undo not yet
// complete, or one stopped after touching files) decides where the group's
// files will be: a decision planned now would be planned from where they
// were. `operation()` is that record as stored; a caller that can wait for it
// to end asks again then.
class UnsettledGroupFilesError : public ProjectError {
public:
    explicit UnsettledGroupFilesError(FileOperationRecord operation)
        : ProjectError(conflict("An earlier operation of this photo has not ended")),
          operation_(std::move(operation)) {}

    const FileOperationRecord& operation() const noexcept { return operation_; }

private:
    FileOperationRecord operation_;
};

// The decision needs the group's files (a copy or move, or the Trash) and a
// member is in the Trash. `memberName()` is that member's file name.
class TrashedMemberError : public ProjectError {
public:
    explicit TrashedMemberError(std::string memberName)
        : ProjectError(conflict("Photo member is in the Trash: " + memberName)),
          memberName_(std::move(memberName)) {}

    const std::string& memberName() const noexcept { return memberName_; }

private:
    std::string memberName_;
};

} // namespace zorvik
