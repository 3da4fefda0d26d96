/*
 * Walks outwards from one position of an ordered list, first forwards, then backwards.
 */
#include "ZorvikCore/ProjectModel/AnchorNeighbors.h"

#include <cassert>

namespace zorvik {
namespace {

constexpr std::size_t kPerSide = 4;

} // namespace

std::vector<GroupID> anchorNeighbors(const std::vector<GroupID>& ordered, std::size_t position) {
    assert(position < ordered.size());
    std::vector<GroupID> neighbors;
    neighbors.reserve(2 * kPerSide);
    for (std::size_t step = 1; step <= kPerSide && position + step < ordered.size(); ++step) {
        neighbors.push_back(ordered[position + step]);
    }
    // Bounding step by position keeps the unsigned index from wrapping: position 2 yields items 1
    // and 0, then stops.
    for (std::size_t step = 1; step <= kPerSide && step <= position; ++step) {
        neighbors.push_back(ordered[position - step]);
    }
    return neighbors;
}

} // namespace zorvik
