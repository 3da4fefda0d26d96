/*
 * Builds storage errors from failed system calls and gives each error kind a fixed name.
 */
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <cstring>

namespace zorvik {

// The number follows the system's text, so context "open" with error 2 gives "open: No such file
// or directory [2]" on Linux.
ProjectError ProjectError::systemCall(std::string_view context, int errorNumber) {
    // strerror_r (GNU form) may or may not use the buffer; its result is what counts.
    char buffer[256];
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    std::string message(context);
    message += ": ";
    message += text;
    message += " [";
    message += numberText::integer(errorNumber);
    message += ']';
    return storage(std::move(message));
}

std::string_view kindName(ProjectError::Kind kind) {
    switch (kind) {
    case ProjectError::Kind::invalid:
        return "invalid";
    case ProjectError::Kind::missing:
        return "missing";
    case ProjectError::Kind::incompatibleSchema:
        return "incompatibleSchema";
    case ProjectError::Kind::conflict:
        return "conflict";
    case ProjectError::Kind::storage:
        return "storage";
    }
    // Reached only by a value outside the listed kinds, since every case above returns.
    return "unknown";
}

} // namespace zorvik
