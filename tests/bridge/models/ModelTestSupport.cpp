/*
 * Supplies the model tests with paths, file bytes, the generator run and the test pictures.
 * Failures to read, write or decode are thrown as exceptions that name the cause, so a test stops
 * at the real problem instead of working on empty data.
 */
#include "tests/bridge/models/ModelTestSupport.h"

#include "native/core/jpeg/jpeg_decoder.h"
#include "native/model_runtime/model_folder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace zorvik::test::models {

std::filesystem::path repository() {
    // A variable that is set but empty counts as unset, and the compiled-in path is used.
    if (const char* dir = std::getenv("ZORVIK_SOURCE_DIR"); dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    return ZORVIK_REPOSITORY;
}

std::filesystem::path shippedFolder() {
    return modelrt::shippedModelDirectory();
}

void copyShippedFolder(const std::filesystem::path& destination) {
    std::filesystem::create_directories(destination);
    // The contents go straight into the destination, without an extra folder level. Existing files
    // are not overwritten but raise an error, so each copy needs a fresh destination.
    std::filesystem::copy(shippedFolder(), destination, std::filesystem::copy_options::recursive);
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // Stream buffer iterators take the bytes as they are; formatted reading would skip bytes that
    // look like white space.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

int runGenerator(const std::string& arguments) {
    const auto script = repository() / "models" / "generate_focus_face_models.py";
    // The arguments are pasted into the shell line unchanged, so quoting them is up to the caller.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' " + arguments;
    const int status = std::system(command.c_str());
    // A script ended by a signal, or a shell that could not be started, gives -1, which no normal
    // exit status equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

OwnedImage astronaut() {
    const auto bytes = readBytes(repository() / "tests" / "fixtures" / "astronaut-512.jpg");
    auto image = decodeJpeg(bytes, 0);
    if (!image) {
        throw std::runtime_error("astronaut fixture: " + image.error());
    }
    return image.take();
}

OwnedImage boxBlur(const OwnedImage& image, int radius, int passes) {
    OwnedImage current = image;
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    for (int pass = 0; pass < passes; ++pass) {
        // The box is split into a horizontal and a vertical run, which costs two short sums per
        // pixel instead of a full square.
        for (int direction = 0; direction < 2; ++direction) {
            // Results go into a second image, because the sums must read neighbours that this run
            // has not changed yet.
            OwnedImage next = current;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        int sum = 0;
                        for (int k = -radius; k <= radius; ++k) {
                            const int sx = direction == 0 ? std::clamp(x + k, 0, width - 1) : x;
                            const int sy = direction == 1 ? std::clamp(y + k, 0, height - 1) : y;
                            sum += current.pixels[static_cast<std::size_t>(sy) * current.stride +
                                                  static_cast<std::size_t>(sx) * 3 + c];
                        }
                        // Adding the radius before dividing rounds to the nearest value. With
                        // radius 2 a sum of 12 gives 14 / 5 = 2, and a sum of 13 gives 15 / 5 = 3.
                        next.pixels[static_cast<std::size_t>(y) * next.stride +
                                    static_cast<std::size_t>(x) * 3 + c] =
                            static_cast<std::uint8_t>((sum + radius) / (2 * radius + 1));
                    }
                }
            }
            current = std::move(next);
        }
    }
    return current;
}

std::size_t find(const std::vector<std::uint8_t>& haystack,
                 const std::vector<std::uint8_t>& needle) {
    // An empty needle is found at position 0, unless the haystack is empty too, which gives npos.
    const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return at == haystack.end() ? std::string::npos
                                : static_cast<std::size_t>(at - haystack.begin());
}

} // namespace zorvik::test::models
