/*
 * Starts external image tools through the shell and moves their input and output through files on
 * disk. A caller writes a file, runs a tool on it and reads the result back. A failed run shows
 * only in the status, while write and PNM errors throw.
 */
#include "tests/bridge/decoding/ToolRunner.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace zorvik::test {

// The redirection hides what the tool prints, so the status is the sole clue: a command the shell
// cannot find gives 127, and a shell ended by a signal gives -1.
int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

Ppm readPnm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    Ppm image;
    in >> magic >> image.width >> image.height >> maxValue;
    // Exactly one whitespace byte separates the header from the samples; skipping more could
    // swallow a sample that looks like a space.
    in.get();
    if (!in || (magic != "P6" && magic != "P5") || maxValue != 255) {
        throw std::runtime_error("not an 8-bit PNM: " + path.string());
    }
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint8_t> raw(pixels * (magic == "P6" ? 3 : 1));
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    if (!in) {
        throw std::runtime_error("short PNM: " + path.string());
    }
    if (magic == "P6") {
        image.rgb = std::move(raw);
    } else {
        image.rgb.resize(pixels * 3);
        for (std::size_t i = 0; i < pixels; ++i) {
            image.rgb[i * 3] = image.rgb[i * 3 + 1] = image.rgb[i * 3 + 2] = raw[i];
        }
    }
    return image;
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace zorvik::test
