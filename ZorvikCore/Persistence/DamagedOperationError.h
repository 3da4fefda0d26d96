#pragma once

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <string>
#include <string_view>
#include <utility>

namespace zorvik {

// A journal row that a read needed and could not decode into a record, named
// by the row's own columns. Kind and message are those of the decoding error
// (storage "Invalid file operation record", a validation error, storage "File
// operation payload disagrees with its journal identity", ...), so whoever
// catches a ProjectError sees exactly that; whoever can say more names the
// record and its photo group. Thrown by ProjectOperationJournal::decode.
class DamagedOperationError : public ProjectError {
public:
    DamagedOperationError(const ProjectError& cause, std::string_view operationID,
                          std::string_view groupID)
        : ProjectError(cause), operationID_(operationID), groupID_(groupID) {}

    // The row's operation_id and group_id texts as stored (identifiers in
    // lowercase UUID text unless the row itself is damaged there).
    const std::string& operationID() const noexcept { return operationID_; }
    const std::string& groupID() const noexcept { return groupID_; }
    // "<operation id>: <message>", as journal listings describe a row they
    // leave out.
    std::string description() const { return operationID_ + ": " + message(); }

private:
    std::string operationID_;
    std::string groupID_;
};

} // namespace zorvik
