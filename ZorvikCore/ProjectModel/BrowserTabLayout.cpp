/*
 * Splits the bar in two stages without keeping state: equal shares first, then, if those are too
 * narrow, a second split that favours the active tab.
 */
#include "ZorvikCore/ProjectModel/BrowserTabLayout.h"

#include <algorithm>
#include <cmath>

namespace zorvik::BrowserTabLayout {

std::vector<double> widths(std::int64_t count, double available, std::int64_t activeIndex) {
    if (count < 1) {
        return {};
    }
    const double width = std::isfinite(available) && available >= 0 ? available : 0;
    const auto n = static_cast<double>(count);
    const double usable = width - gap * (n - 1);
    const double equal = std::min(std::max(usable / n, minimumWidth), maximumWidth);
    std::vector<double> result(static_cast<std::size_t>(count), equal);
    // One tab must leave here, since the split below divides by n - 1.
    if (count == 1 || equal >= activeWidth) {
        return result;
    }
    // With 5 tabs in 516 points, usable is 500 and equal 100, so the active tab gets 120 and the
    // others 95 each.
    const double other = std::max((usable - activeWidth) / (n - 1), minimumWidth);
    std::fill(result.begin(), result.end(), other);
    if (activeIndex >= 0 && activeIndex < count) {
        result[static_cast<std::size_t>(activeIndex)] = activeWidth;
    }
    return result;
}

} // namespace zorvik::BrowserTabLayout
