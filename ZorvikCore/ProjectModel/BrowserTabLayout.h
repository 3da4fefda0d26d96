#pragma once

#include <cstdint>
#include <vector>

// How the tab bar divides its width among the open tabs.
namespace zorvik::BrowserTabLayout {

// Gap between two tabs, in points.
inline constexpr double gap = 4;
inline constexpr double minimumWidth = 72;
inline constexpr double maximumWidth = 200;
// Width the active tab keeps when equal shares would be narrower.
inline constexpr double activeWidth = 120;

// One width per tab, in tab order. Equal shares of the usable width (the
// available width less the gaps; a negative or non-finite available width
// counts as 0) within 72 ... 200; when a share falls below 120 and there are
// several tabs, the tab at `activeIndex` gets 120 and the others share the
// rest, at least 72 each (an index outside the list gives no tab 120). The
// widths may add up to more than `available`: the bar then overflows.
// Empty for `count` below 1.
std::vector<double> widths(std::int64_t count, double available, std::int64_t activeIndex);

} // namespace zorvik::BrowserTabLayout
