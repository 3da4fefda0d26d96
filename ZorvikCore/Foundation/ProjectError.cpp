/*
 * Builds storage errors from failed system calls and gives each error kind a fixed name, spelled
 * like its enumerator.
 */
#include "ZorvikCore/Foundation/ProjectError.h"

#include "ZorvikCore/Foundation/SystemCallError.h"

namespace zorvik {

ProjectError ProjectError::systemCall(std::string_view context, int errorNumber) {
    return storage(systemErrorMessage(context, errorNumber));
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
    // Reached only when the value matches none of the cases, for example an out-of-range integer
    // cast to Kind.
    return "unknown";
}

} // namespace zorvik
