#pragma once

#include <cstddef>
#include <vector>

// Which photos of a list the detail canvas reads the own pictures of ahead
// (DetailPhotoImage::Inputs::upcoming): the next `ahead` in the direction of
// the last step, nearest first, then the one behind. A run of keys
// outruns the previews' decodes but not these reads, so each step of it
// comes onto a photo whose picture is at hand. Pure.
namespace zorvik::app::DetailReadAhead {

inline constexpr std::size_t ahead = 4;

// The indices for the photo at `current` of `count` photos, the last step
// having gone `forward` (true: to a later photo, and before any step).
std::vector<std::size_t> indices(std::size_t count, std::size_t current, bool forward);

} // namespace zorvik::app::DetailReadAhead
