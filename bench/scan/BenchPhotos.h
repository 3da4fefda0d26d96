#pragma once

// The camera files of the scan benchmarks, generated once into a cache folder
// under the build folder and reused by later runs.
//
// Realistic means what the scan pays for: 24-megapixel JPEGs as a camera
// writes them (quality 92, 4:2:2, Exif with model, capture time and ISO; some
// portrait shots with orientation 6), and RAW containers (a DNG structure
// under a camera RAW extension) holding a full-size 6000 x 4000 JPEG preview
// and 16-bit uncompressed sensor data of 6048 x 4024 photosites. The pictures
// have smooth light, texture at several scales, hard-edged objects and sensor
// noise, not flat colour. One RAW shot in eight is underexposed, so the scan
// also pays for its RAW clipping path.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvik::bench {

struct BenchFolders {
    // 24 JPEGs and 24 RAW containers of 24 megapixels.
    std::filesystem::path photos;
    // 100 JPEGs and 100 RAW containers of about 1.7 megapixels (1600 x 1067
    // previews), for the clustering of 10,000 photos.
    std::filesystem::path smallPhotos;
    // Scratch space for catalogues and link folders.
    std::filesystem::path work;
};

// Generates what is missing (several minutes the first time, then nothing)
// and returns the folders. Throws std::runtime_error on failure.
const BenchFolders& benchFolders();

// "2024:06:01 HH:MM:SS", `seconds` after nine o'clock (at most 15 hours).
std::string captureTime(std::uint32_t seconds);

// The photo files under `folder`, in the scan's order (ascending path).
std::vector<std::string> photoFiles(const std::filesystem::path& folder);

// A folder of `count` hard links named l00000.<ext> onward, cycling through
// `sources`; made once and reused while it has exactly that many entries.
std::filesystem::path linkFolder(const std::filesystem::path& folder,
                                 const std::vector<std::string>& sources, std::size_t count);

} // namespace zorvik::bench
