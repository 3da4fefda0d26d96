/*
 * Supplies the analysis tests with photos as JPEG bytes or decoded pixels, and wraps the C
 * bridge's objects in owning handles. A test can take the decoded portrait, blur it, encode it
 * again and turn the bytes into a source snapshot. Missing fixtures and failed snapshots throw, so
 * a test stops at the cause. Messages from the bridge are copied and freed in one place.
 */
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"

#include "native/core/io/optical_native/jpeg_adapter.h"
#include "native/model_runtime/model_folder.h"
#include "tests/support/JpegFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zorvik::test::e2e {

namespace {

// The environment variable wins over the path compiled in, so a built test can run against a
// source tree elsewhere.
std::filesystem::path repository() {
    const char* fromTest = std::getenv("ZORVIK_SOURCE_DIR");
    return fromTest != nullptr ? std::filesystem::path(fromTest)
                               : std::filesystem::path(ZORVIK_REPOSITORY);
}

std::filesystem::path astronautPath() {
    return repository() / "tests/fixtures/astronaut-512.jpg";
}

} // namespace

std::string modelDirectory() {
    return modelrt::shippedModelDirectory();
}

std::vector<std::uint8_t> astronautJpeg() {
    std::ifstream in(astronautPath(), std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + astronautPath().string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

OwnedImage astronaut() {
    return optical::loadJpeg(astronautPath().string(), nullptr);
}

// Each pass blurs rows from out into scratch, then columns from scratch back into out, so no sum
// reads a sample already changed in the same step. A radius of 0 returns the image unchanged.
OwnedImage blurred(const OwnedImage& image, int radius) {
    OwnedImage out = image;
    OwnedImage scratch = image;
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    auto at = [&](OwnedImage& img, int x, int y, int c) -> std::uint8_t& {
        return img.pixels[static_cast<std::size_t>(y) * img.stride + 3 * x + c];
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int d = -radius; d <= radius; ++d) {
                        // Outside the image the edge sample repeats. With radius 1 and a row of
                        // 90, 0, 0 the first sum is 90 + 90 + 0 = 180, which gives 60; the
                        // division rounds down.
                        sum += at(out, std::clamp(x + d, 0, width - 1), y, c);
                    }
                    at(scratch, x, y, c) = static_cast<std::uint8_t>(sum / (2 * radius + 1));
                }
            }
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int d = -radius; d <= radius; ++d) {
                        sum += at(scratch, x, std::clamp(y + d, 0, height - 1), c);
                    }
                    at(out, x, y, c) = static_cast<std::uint8_t>(sum / (2 * radius + 1));
                }
            }
        }
    }
    return out;
}

// Only the pixel pointer and the size are passed, not the stride, so the rows must be packed
// without padding.
std::vector<std::uint8_t> encode(const OwnedImage& image) {
    JpegOptions options;
    options.width = static_cast<int>(image.width);
    options.height = static_cast<int>(image.height);
    options.quality = 95;
    options.subsampling = 0;
    return encodeJpeg(image.pixels.data(), options);
}

// The seed is fixed; only the size varies between calls.
std::vector<std::uint8_t> landscapeJpeg(int width, int height) {
    JpegOptions options;
    options.width = width;
    options.height = height;
    options.seed = 7;
    return makeJpeg(options);
}

RequestHandle newRequest() {
    return RequestHandle(zorvik_focus_request_create());
}

SnapshotHandle snapshotOf(const std::vector<std::uint8_t>& bytes,
                          const std::filesystem::path& folder, const std::string& name) {
    const auto path = folder / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    char* error = nullptr;
    // The descriptor is closed right after this call, on success and on failure alike, so the
    // snapshot has to work without it.
    SnapshotHandle snapshot(zorvik_source_snapshot_create(fd, nullptr, &error));
    ::close(fd);
    if (!snapshot) {
        throw std::runtime_error("snapshot: " + takeMessage(error));
    }
    return snapshot;
}

// The text is copied before the message is freed, so the caller's pointer must not be used
// afterwards.
std::string takeMessage(char* message) {
    if (message == nullptr) {
        return {};
    }
    std::string text(message);
    zorvik_free(message);
    return text;
}

} // namespace zorvik::test::e2e
