/*
 * Picks the neighbouring indices, dropping those past either end of the list.
 */
#include "ZorvikApp/PhotoCanvas/DetailReadAhead.h"

namespace zorvik::app::DetailReadAhead {

std::vector<std::size_t> indices(std::size_t count, std::size_t current, bool forward) {
    std::vector<std::size_t> found;
    if (current >= count) {
        return found;
    }
    for (std::size_t step = 1; step <= ahead; ++step) {
        // Tested before subtracting, since the indices are unsigned. With 10 photos at 5, forward
        // gives 6, 7, 8, 9, 4.
        if (forward ? current + step < count : current >= step) {
            found.push_back(forward ? current + step : current - step);
        }
    }
    if (forward ? current >= 1 : current + 1 < count) {
        found.push_back(forward ? current - 1 : current + 1);
    }
    return found;
}

} // namespace zorvik::app::DetailReadAhead
