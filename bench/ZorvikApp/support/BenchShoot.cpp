/*
 * Builds a shoot of synthetic camera JPEGs once, keeps it in a cache directory, and hands its
 * photos to benchmarks as links or copies. benchShootFolder drives the work: unless a marker file
 * says the cache is complete, it wipes the cache, has generate encode the photos on two threads,
 * and writes the marker last. Names, capture times and picture changes follow from the photo's
 * number and fixed seeds, so it doesn't matter which thread takes a photo. placeBenchShoot calls
 * benchShootFolder itself and needs no earlier set-up.
 */
#include "bench/ZorvikApp/support/BenchShoot.h"

#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zorvik::bench {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 683;
constexpr int kScenes = 16;

std::string nameOf(std::size_t photo) {
    char name[24];
    std::snprintf(name, sizeof name, "IMG_%05zu.JPG", photo);
    return name;
}

// "2024:06:01 HH:MM:SS", `seconds` after nine o'clock.
std::string captureTime(std::uint32_t seconds) {
    // For example, 3725 gives 36125 seconds since midnight, or 10:02:05. The hour wraps at 24 and
    // the date stays fixed, so 54000 gives 00:00:00 of the same day.
    const std::uint32_t total = 9 * 3600 + seconds;
    char text[32];
    std::snprintf(text, sizeof text, "2024:06:01 %02u:%02u:%02u", (total / 3600) % 24,
                  (total / 60) % 60, total % 60);
    return text;
}

// Seconds after nine of every photo: bursts of 1 to 6 shots a second apart.
std::vector<std::uint32_t> captureSeconds() {
    std::vector<std::uint32_t> seconds;
    std::uint32_t state = 20240601;
    std::uint32_t now = 0;
    // The low bits of a power-of-two generator repeat quickly, so the lowest eight are dropped
    // before the modulo.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    while (seconds.size() < benchShootPhotos) {
        const std::uint32_t burst = 1 + next() % 6;
        // The second condition cuts the last burst short, because generate needs exactly one entry
        // per photo.
        for (std::uint32_t shot = 0; shot < burst && seconds.size() < benchShootPhotos; ++shot) {
            seconds.push_back(now + shot);
        }
        // A burst of 4 from second 0 takes seconds 0 to 3; with a draw of 10 the next starts at
        // 44, 41 seconds after the last shot.
        now += burst + 30 + next() % 120;
    }
    return seconds;
}

// One photo of `scene`: shifted sideways, lit up or down and marked with a
// square of its own noise, by the photo's number.
std::vector<std::uint8_t> photoPixels(const std::vector<std::uint8_t>& scene, std::size_t photo) {
    std::vector<std::uint8_t> pixels(scene.size());
    // The shift repeats after 211 photos and the light after 41, so the pair repeats only after
    // 8651.
    const auto shift = static_cast<int>((photo * 37) % 211);
    const int light = static_cast<int>(photo % 41) - 20;
    const auto row = static_cast<std::size_t>(kWidth) * 3;
    for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* from = scene.data() + static_cast<std::size_t>(y) * row;
        std::uint8_t* to = pixels.data() + static_cast<std::size_t>(y) * row;
        for (int x = 0; x < kWidth; ++x) {
            // Columns pushed off the right edge come back on the left: x 1020 with shift 11 reads
            // column 7.
            const std::size_t source = static_cast<std::size_t>((x + shift) % kWidth) * 3;
            for (std::size_t c = 0; c < 3; ++c) {
                const int value = from[source + c] + light;
                to[static_cast<std::size_t>(x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    std::uint32_t state = static_cast<std::uint32_t>(photo) * 2654435761u + 7;
    // left is at most 927 and top at most 586, so the 96-pixel square stays inside the picture.
    const int left = static_cast<int>((photo * 131) % (kWidth - 96));
    const int top = static_cast<int>((photo * 71) % (kHeight - 96));
    for (int y = top; y < top + 96; ++y) {
        for (int x = left; x < left + 96; ++x) {
            state = state * 1664525u + 1013904223u;
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(kWidth) +
                                    static_cast<std::size_t>(x)) *
                                   3;
            pixels[at] = static_cast<std::uint8_t>(state >> 24);
            pixels[at + 1] = static_cast<std::uint8_t>(state >> 16);
            pixels[at + 2] = static_cast<std::uint8_t>(state >> 8);
        }
    }
    return pixels;
}

void writeFile(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void generate(const fs::path& folder) {
    std::vector<std::vector<std::uint8_t>> scenes;
    for (int scene = 0; scene < kScenes; ++scene) {
        scenes.push_back(
            test::makePhotoPixels(kWidth, kHeight, static_cast<std::uint32_t>(scene + 1)));
    }
    const std::vector<std::uint32_t> seconds = captureSeconds();
    std::atomic<std::size_t> nextPhoto{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            // The atomic increment gives each index to one thread. After a failure the other
            // thread finishes its current photo and stops.
            for (std::size_t i = nextPhoto++; i < benchShootPhotos && !failed; i = nextPhoto++) {
                test::ExifBuilder exif;
                exif.make("SONY")
                    .model("ILCE-7M4")
                    .orientation(1)
                    .dateTimeOriginal(captureTime(seconds[i]));
                test::JpegOptions options;
                options.width = kWidth;
                options.height = kHeight;
                options.quality = 85;
                options.exif = exif.app1Payload();
                // One scene per burst-sized run of photos, so neighbours look alike.
                const auto& scene = scenes[(i / 4) % kScenes];
                writeFile(folder / nameOf(i + 1),
                          test::encodeJpeg(photoPixels(scene, i).data(), options));
            }
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it becomes a flag
            // that generate turns into an error after both joins.
            failed = true;
        }
    };
    std::array<std::thread, 2> threads{std::thread(work), std::thread(work)};
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failed) {
        throw std::runtime_error("could not generate the benchmark shoot in " + folder.string());
    }
}

} // namespace

const fs::path& benchShootFolder() {
    // Initialised on the first call; if generating throws, the next call tries again.
    static const fs::path folder = [] {
        const fs::path root = ZORVIK_BENCH_SHOOT_CACHE;
        const fs::path photos = root / "Shoot";
        if (fs::exists(root / "complete")) {
            return photos;
        }
        std::fprintf(stderr, "Generating %zu photos into %s (once)...\n", benchShootPhotos,
                     photos.c_str());
        fs::remove_all(root);
        fs::create_directories(photos);
        generate(photos);
        // Written last, so an interrupted run leaves no marker and starts over. Only its existence
        // is checked: after changing the generator or the photo count, delete the cache by hand.
        std::ofstream(root / "complete") << benchShootPhotos << "\n";
        return photos;
    }();
    return folder;
}

std::vector<std::string> benchShootNames() {
    std::vector<std::string> names;
    names.reserve(benchShootPhotos);
    for (std::size_t i = 1; i <= benchShootPhotos; ++i) {
        names.push_back(nameOf(i));
    }
    return names;
}

void placeBenchShoot(const fs::path& target) {
    const fs::path& source = benchShootFolder();
    for (const std::string& name : benchShootNames()) {
        std::error_code error;
        // Linked photos share their data with the cache, so a benchmark must not rewrite them in
        // place. If linking fails, the copy is tried, and its failure throws.
        fs::create_hard_link(source / name, target / name, error);
        if (error) {
            fs::copy_file(source / name, target / name);
        }
    }
}

} // namespace zorvik::bench
