#pragma once

#include <optional>

namespace zorvik {

// How urgent a scheduled request is: a smaller raw value is more urgent.
enum class WorkPriority : int { foreground = 0, background = 1 };

// The priority with this raw value: 0 and 1 only, anything else is absent.
constexpr std::optional<WorkPriority> workPriority(int rawValue) {
    switch (rawValue) {
    case 0:
        return WorkPriority::foreground;
    case 1:
        return WorkPriority::background;
    default:
        return std::nullopt;
    }
}

constexpr int rawValue(WorkPriority priority) {
    return static_cast<int>(priority);
}

} // namespace zorvik
