#pragma once

#include "ZorvikCore/Foundation/Tracing.h"

#include <cstdint>
#include <string_view>

namespace zorvik::app {

// Marks one timed stage of the interface ("Tab.Presentation", "Grid.Layout",
// "Filmstrip.Layout", ...) as a named interval of the tracing layer: it
// begins when the object is made and ends when it is released, whether the
// stage finished or was cut short by an exception or a cancellation. Each
// interval carries a process-unique identifier as its detail, so overlapping
// intervals of one name stay apart in a trace.
//
// Costs one relaxed atomic load while tracing is off. Make and release it on
// one thread; any thread will do.
// REQUIRES: `name` outlives the object (a string literal).
class UIProfileInterval {
public:
    explicit UIProfileInterval(std::string_view name);
    UIProfileInterval(const UIProfileInterval&) = delete;
    UIProfileInterval& operator=(const UIProfileInterval&) = delete;

    const std::string_view name;
    // 0 while tracing is off.
    const std::uint64_t id;

private:
    tracing::Interval interval_;
};

} // namespace zorvik::app
