#pragma once

#include "ZorvikCore/ProjectModel/SourceVersion.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvik {

// Who asks for scheduled work. A plain value that checks nothing when built;
// the scheduler reads only taskID (at most one running or waiting request may
// carry it) and generation (must not be negative) and hands the rest back in
// its snapshots.
struct RequestContext {
    ProjectID projectID;
    // The browser tab that asked, if any.
    std::optional<TabID> tabID;
    TaskID taskID;
    RequestID requestID;
    // The caller's generation counter; 0 or greater.
    std::int64_t generation = 0;
    // The version of the source file the work concerns, if any.
    std::optional<SourceVersion> sourceVersion;

    friend bool operator==(const RequestContext&, const RequestContext&) = default;
};

// What the scheduler holds at one moment: the contexts of running requests in
// no defined order, and those of waiting requests in queue order.
struct SchedulerSnapshot {
    std::vector<RequestContext> active;
    std::vector<RequestContext> waiting;

    friend bool operator==(const SchedulerSnapshot&, const SchedulerSnapshot&) = default;
};

} // namespace zorvik
