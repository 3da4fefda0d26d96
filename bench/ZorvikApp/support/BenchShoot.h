#pragma once

// The shoot of the program's large-project benchmarks (opening a folder,
// scrolling its grid): 10,000 camera-like JPEGs, generated once into the
// build folder's benchmark cache and reused by every later run.
//
// Each photo is 1024 x 683 (quality 85, 4:2:0) with an Exif block naming the
// camera and the capture time; the pictures come from 16 photograph-like
// scenes, each photo shifted, lit and marked differently, so no two files or
// thumbnails are alike. Capture times come in bursts of 1 to 6 shots a second
// apart, 30 to 150 seconds between bursts, from nine in the morning on.
// Small files keep the folder near 1 GB: what the benchmarks measure is the
// program's handling of many photos, not the decoding of large ones.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvik::bench {

inline constexpr std::size_t benchShootPhotos = 10'000;

// The folder holding the photos "IMG_00001.JPG" ... "IMG_10000.JPG",
// generated when missing (about a minute on two threads). Throws
// std::runtime_error on failure.
const std::filesystem::path& benchShootFolder();

// The photo file names, in ascending order.
std::vector<std::string> benchShootNames();

// Fills `target` (an existing empty folder) with the shoot's photos: hard
// links on the same file system, copies otherwise.
void placeBenchShoot(const std::filesystem::path& target);

} // namespace zorvik::bench
