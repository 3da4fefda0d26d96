#pragma once

#include "native/core/image/owned_image.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Helpers of the model tests: the shipped model folder, byte files, the
// generator script and the portrait fixture.
namespace zorvik::test::models {

// The repository root (ZORVIK_SOURCE_DIR, else the path compiled in).
std::filesystem::path repository();

// The model folder the build placed next to this test executable.
std::filesystem::path shippedFolder();

// Copies the shipped model folder into `destination` (created).
void copyShippedFolder(const std::filesystem::path& destination);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Runs models/generate_focus_face_models.py with `arguments` (each quoted)
// under Debian's python3; returns its exit status.
int runGenerator(const std::string& arguments);

// tests/fixtures/astronaut-512.jpg decoded (512 x 512 RGB8).
OwnedImage astronaut();

// A box blur of the given radius, applied `passes` times (edges clamped).
OwnedImage boxBlur(const OwnedImage& image, int radius, int passes);

// The position of `needle` in `haystack`; npos when absent.
std::size_t find(const std::vector<std::uint8_t>& haystack,
                 const std::vector<std::uint8_t>& needle);

} // namespace zorvik::test::models
