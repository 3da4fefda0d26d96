#pragma once

// Runs the reference tools of the Debian packages (djpeg, cjpeg, jpgicc,
// simple_dcraw, dcraw_emu) and reads what they write.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvik::test {

// Runs a shell command; returns its exit status (-1 when it could not run).
int run(const std::string& command);

// Reads a binary PPM (P6) or PGM (P5) file as RGB8 (gray expanded).
struct Ppm {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};
Ppm readPnm(const std::filesystem::path& path);

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

} // namespace zorvik::test
