/*
 * Renders repeatable synthetic photos, JPEGs and RAW containers, into a cache folder that later
 * runs reuse, and builds larger folders from them with hard links. The first benchFolders() call
 * plans each set as a list of specs, and worker threads turn every spec into pixels, then an
 * encoded file. All randomness comes from hashing coordinates and seeds, so a spec gives the same
 * pixels whichever thread renders it. The manifest is written last: without it a run goes through
 * the specs again, but makes only the files that are not there yet.
 */
#include "bench/scan/BenchPhotos.h"

#include "native/core/io/discovery.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TiffBuilder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace zorvik::bench {
namespace {

namespace fs = std::filesystem;

// Compared with the first line of a folder's manifest. A new text alone does not replace photos
// already made, since makePhoto keeps any file that exists; after a change to the rendering the
// folder has to be emptied as well.
constexpr const char* kManifest = "zorvik-scan-bench-photos-v1";

// Each step can be undone modulo 2^32 (a shifted xor, or a multiplication by an odd number), so
// different inputs never collide here. Zero maps to zero.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// The nesting makes the order of the arguments count, so (i, j) and (j, i) give unrelated values.
// The constant added to c keeps hash(0, 0, 0) from being 0.
std::uint32_t hash(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return mix(a * 0x9e3779b9u ^ mix(b * 0x85ebca6bu ^ mix(c + 0x632be5abu)));
}

// Smooth random values in -1..1 on a grid of `cell` pixels, bilinear with a
// smoothstep between grid points.
class ValueNoise {
public:
    // Two extra grid points per axis let at() read the right and lower neighbour without a bounds
    // test. With width 6064 and cell 1200 there are 7 columns; x = 6063 falls in cell 5 and reads
    // columns 5 and 6. The cell must not be 0.
    ValueNoise(std::uint32_t width, std::uint32_t height, std::uint32_t cell, std::uint32_t seed)
        : cell_(cell), columns_(width / cell + 2), rows_(height / cell + 2),
          values_(static_cast<std::size_t>(columns_) * rows_) {
        for (std::uint32_t j = 0; j < rows_; ++j) {
            for (std::uint32_t i = 0; i < columns_; ++i) {
                // The low 16 bits, 0 to 65535, divided by 32767.5 give 0 to 2, hence -1 to 1 after
                // the subtraction.
                values_[static_cast<std::size_t>(j) * columns_ + i] =
                    static_cast<float>(hash(i, j, seed) & 0xffff) / 32767.5f - 1.0f;
            }
        }
        // The smoothstep is tabulated for each offset in a cell, so at() needs no polynomial per
        // pixel: a quarter of the way gives 0.15625, half gives 0.5. Its slope is zero at both
        // ends, which hides the grid lines.
        for (std::uint32_t k = 0; k <= cell; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(cell);
            weights_.push_back(t * t * (3 - 2 * t));
        }
    }

    // Valid for x below the width and y below the height given to the constructor; nothing is
    // checked. It blends along x on the two grid rows around y, then between those two results.
    float at(std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t i = x / cell_;
        const std::uint32_t j = y / cell_;
        const float fx = weights_[x % cell_];
        const float fy = weights_[y % cell_];
        const float* row0 = &values_[static_cast<std::size_t>(j) * columns_ + i];
        const float* row1 = row0 + columns_;
        const float top = row0[0] + (row0[1] - row0[0]) * fx;
        const float bottom = row1[0] + (row1[1] - row1[0]) * fx;
        return top + (bottom - top) * fy;
    }

private:
    std::uint32_t cell_;
    std::uint32_t columns_;
    std::uint32_t rows_;
    std::vector<float> values_;
    std::vector<float> weights_;
};

// The box includes its end coordinates and may reach past the frame. A disc is the ellipse that
// fills the box.
struct Shape {
    bool disc = false;
    std::int32_t x0, y0, x1, y1; // bounding box
    std::array<float, 3> colour;
};

// One photograph: light that varies smoothly over the frame, texture at a
// middle and a fine scale (the fine one only in textured regions, as foliage
// or fabric), hard-edged objects, and sensor noise. `shift` moves the scene
// sideways as a hand-held burst does; `exposure` scales the light.
std::vector<std::uint8_t> scenePixels(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t scene, std::uint32_t shot, std::int32_t shift,
                                      float exposure) {
    // The fields are 64 pixels wider than the photo because they are read at x + 32 + shift, which
    // stays inside them for shifts from -32 to 32. One field per colour channel makes the light
    // vary in hue, and the three seeds per scene do not overlap those of the next scene.
    const ValueNoise light[3] = {ValueNoise(width + 64, height, width / 5, scene * 3 + 1),
                                 ValueNoise(width + 64, height, width / 5, scene * 3 + 2),
                                 ValueNoise(width + 64, height, width / 5, scene * 3 + 3)};
    // The texture scales with the photo down to a floor: cells of 50 pixels at width 6000, 13 at
    // 1600.
    const ValueNoise middle(width + 64, height, std::max(8u, width / 120), scene + 101);
    const ValueNoise fine(width + 64, height, 3, scene + 202);
    const ValueNoise region(width + 64, height, std::max(16u, width / 30), scene + 303);
    std::vector<Shape> shapes;
    for (std::uint32_t k = 0; k < 10; ++k) {
        const std::uint32_t h = hash(scene, k, 77);
        Shape shape;
        shape.disc = (h & 1) != 0;
        const auto cx = static_cast<std::int32_t>(hash(scene, k, 1) % width);
        const auto cy = static_cast<std::int32_t>(hash(scene, k, 2) % height);
        // At width 6000 the radius is 150 to 899 pixels. The remainder needs a width of at least
        // 8.
        const auto r = static_cast<std::int32_t>(width / 40 + hash(scene, k, 3) % (width / 8));
        shape.x0 = cx - r;
        shape.x1 = cx + r;
        shape.y0 = cy - r * 2 / 3;
        shape.y1 = cy + r * 2 / 3;
        for (std::uint32_t c = 0; c < 3; ++c) {
            shape.colour[c] = static_cast<float>(30 + hash(scene, k, 10 + c) % 200);
        }
        shapes.push_back(shape);
    }

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = &pixels[static_cast<std::size_t>(y) * width * 3];
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto sx = static_cast<std::uint32_t>(static_cast<std::int32_t>(x) + 32 + shift);
            // The region noise becomes a mask: at -0.16 or less there is no fine texture, at 0.24
            // or more all of it, with a ramp in between.
            const float textured = std::clamp(region.at(sx, y) * 2.5f + 0.4f, 0.0f, 1.0f);
            const float detail = middle.at(sx, y) * 26.0f + fine.at(sx, y) * 24.0f * textured;
            std::array<float, 3> colour;
            for (std::uint32_t c = 0; c < 3; ++c) {
                // The light lies between 35 and 215, which leaves room for texture before
                // clipping.
                colour[c] = 125.0f + light[c].at(sx, y) * 90.0f;
            }
            // Shapes are tested at the shifted position, so they move together with the light and
            // the texture.
            const auto px = static_cast<std::int32_t>(sx) - 32;
            const auto py = static_cast<std::int32_t>(y);
            for (const Shape& shape : shapes) {
                if (px < shape.x0 || px > shape.x1 || py < shape.y0 || py > shape.y1) {
                    continue;
                }
                if (shape.disc) {
                    const float dx = static_cast<float>(px - (shape.x0 + shape.x1) / 2) /
                                     static_cast<float>(shape.x1 - shape.x0 + 1);
                    const float dy = static_cast<float>(py - (shape.y0 + shape.y1) / 2) /
                                     static_cast<float>(shape.y1 - shape.y0 + 1);
                    // The offsets are fractions of the box size, so the ellipse's edge lies at 0.5
                    // and the squared limit is 0.25.
                    if (dx * dx + dy * dy > 0.25f) {
                        continue;
                    }
                }
                // The loop goes on after a hit, so where shapes overlap the last one wins. Only
                // the light is replaced; texture and noise are still added on top.
                colour = shape.colour;
            }
            // Hashed at the picture's own x and the shot, not at the shifted position, so the
            // noise stays with the sensor and differs between the shots of a burst.
            const std::uint32_t n = hash(x, y, shot * 7919 + scene);
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Each channel adds two 4-bit values from its own byte of the hash: 0 to 30, less
                // 15, times 0.45 gives -6.75 to 6.75, with values near zero the most frequent.
                const float noise =
                    static_cast<float>(static_cast<int>((n >> (c * 8)) & 15) +
                                       static_cast<int>((n >> (c * 8 + 4)) & 15) - 15) *
                    0.45f;
                const float value = (colour[c] + detail + noise) * exposure;
                // The clamp has to come before the cast, because converting a float outside the
                // byte's range is undefined.
                out[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
            }
        }
    }
    return pixels;
}

// The width and height are those of the JPEG or of the preview in a RAW container; the raw sizes
// matter only when `raw` is set.
struct PhotoSpec {
    std::string name;
    bool raw = false;
    std::uint32_t width = 6000;
    std::uint32_t height = 4000;
    std::uint32_t scene = 0;
    std::uint32_t shot = 0;
    std::int32_t shift = 0;
    float exposure = 1.0f;
    std::uint16_t orientation = 1;
    std::string captureTime;
    std::uint32_t rawWidth = 6048; // photosites, margins included
    std::uint32_t rawHeight = 4024;
};

std::vector<std::uint8_t> cameraExif(const PhotoSpec& plan) {
    test::ExifBuilder exif;
    exif.make("SONY").model("ILCE-7M3").orientation(plan.orientation);
    exif.dateTimeOriginal(plan.captureTime);
    exif.addShort(test::ExifBuilder::Ifd::exif, 0x8827, 400);
    return exif.app1Payload();
}

// The pixels must be packed RGB of exactly the plan's width and height, as scenePixels returns
// them. Stand-alone JPEGs and RAW previews both pass through here and so carry the same Exif
// facts.
std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, const PhotoSpec& plan,
                                 int quality) {
    test::JpegOptions options;
    options.width = static_cast<int>(plan.width);
    options.height = static_cast<int>(plan.height);
    options.quality = quality;
    options.subsampling = 1; // 4:2:2
    options.exif = cameraExif(plan);
    return test::encodeJpeg(pixels.data(), options);
}

// A DNG structure as a RAW converter reads it: IFD0 with the camera facts
// and the full-size preview, the sensor data (RGGB, black 512, white 16383)
// in a SubIFD, the capture time and ISO in an Exif IFD.
std::vector<std::uint8_t> rawContainer(const std::vector<std::uint8_t>& pixels,
                                       const std::vector<std::uint8_t>& preview,
                                       const PhotoSpec& plan) {
    test::TiffBuilder tiff;
    const int ifd0 = tiff.addIfd();
    const int raw = tiff.addIfd();
    const int exif = tiff.addIfd();
    tiff.addLong(ifd0, 254, 1);
    tiff.addAscii(ifd0, 271, "SONY");
    tiff.addAscii(ifd0, 272, "ILCE-7M3");
    tiff.addShort(ifd0, 274, plan.orientation);
    tiff.addAscii(ifd0, 306, plan.captureTime);
    tiff.addBytes(ifd0, 50706, {1, 4, 0, 0});
    tiff.addBytes(ifd0, 50707, {1, 1, 0, 0});
    tiff.addAscii(ifd0, 50708, "Sony ILCE-7M3");
    tiff.addRationals(ifd0, 50721,
                      {32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415,
                       10000, 557, 10000, -2040, 10000, 10570, 10000},
                      true);
    tiff.addShort(ifd0, 50778, 21);
    tiff.addRationals(ifd0, 50728, {1, 2, 1, 1, 4, 5}, false);
    tiff.addBlobOffset(ifd0, 513, tiff.addBlob(preview), 514);
    tiff.addIfdPointer(ifd0, 330, raw);
    tiff.addIfdPointer(ifd0, 34665, exif);
    tiff.addAscii(exif, 36867, plan.captureTime);
    tiff.addShort(exif, 34855, 400);

    // Margins of dark photosites around the visible area, as sensors have.
    const std::uint32_t left = plan.rawWidth > 2000 ? 24 : 8;
    // All margins are even, so the colour pattern has the same phase counted from the sensor's
    // corner and from the visible area's corner.
    const std::uint32_t top = plan.rawHeight > 2000 ? 12 : 6;
    // A 6048 x 4024 sensor leaves 6000 x 4000 visible, one photosite per preview pixel; 400 x 268
    // leaves 384 x 256. A sensor no larger than its margins would wrap these unsigned differences.
    const std::uint32_t visibleWidth = plan.rawWidth - 2 * left;
    const std::uint32_t visibleHeight = plan.rawHeight - 2 * top;
    std::array<float, 256> linear{};
    for (int v = 0; v < 256; ++v) {
        // Undoes the picture's tone curve with a power of 2.2, since sensor data is linear: 255
        // becomes 15000, and 128 about 3300.
        linear[static_cast<std::size_t>(v)] =
            std::pow(static_cast<float>(v) / 255.0f, 2.2f) * 15000.0f;
    }
    std::vector<std::uint8_t> strip;
    strip.reserve(static_cast<std::size_t>(plan.rawWidth) * plan.rawHeight * 2);
    for (std::uint32_t r = 0; r < plan.rawHeight; ++r) {
        const bool rowVisible = r >= top && r < top + visibleHeight;
        // Nearest row of the picture: visible row 100 of 256 maps to 100 * 1067 / 256 = 416. The 0
        // for margin rows is never used to read a pixel.
        const std::uint32_t y = rowVisible ? (r - top) * plan.height / visibleHeight : 0;
        for (std::uint32_t c = 0; c < plan.rawWidth; ++c) {
            float signal = 0;
            if (rowVisible && c >= left && c < left + visibleWidth) {
                // The picture's colour of this photosite (R G / G B), scaled
                // when the sensor is smaller than the preview.
                const std::uint32_t x = (c - left) * plan.width / visibleWidth;
                // The sum of the two parities is the channel: 0 (red) at even row and column, 1
                // (green) where one is odd, 2 (blue) where both are. It has to agree with the
                // pattern {0, 1, 1, 2} written to tag 33422 below.
                const std::uint32_t channel = ((r - top) % 2) + ((c - left) % 2);
                signal =
                    linear[pixels[(static_cast<std::size_t>(y) * plan.width + x) * 3 + channel]];
            }
            // Margins get this noise as well, so they scatter around the black level of 512
            // instead of being flat.
            const float noise = static_cast<float>(hash(r, c, plan.shot) & 63) - 31.5f;
            // The brightest result is 512 + 15000 * 0.85 + 31.5 = 13293.5, below the white level
            // of 16383, so highlights do not clip.
            const auto value = static_cast<std::uint16_t>(
                std::clamp(512.0f + signal * 0.85f + noise, 0.0f, 16383.0f));
            tiff.put16(strip, value);
        }
    }
    // The size is taken before the strip is moved into the builder, after which the vector can no
    // longer be relied on for it.
    const auto stripBytes = static_cast<std::uint32_t>(strip.size());
    tiff.addLong(raw, 254, 0);
    tiff.addLong(raw, 256, plan.rawWidth);
    tiff.addLong(raw, 257, plan.rawHeight);
    tiff.addShort(raw, 258, 16);
    tiff.addShort(raw, 259, 1);
    tiff.addShort(raw, 262, 32803);
    tiff.addBlobOffset(raw, 273, tiff.addBlob(std::move(strip)));
    tiff.addShort(raw, 277, 1);
    // The rows per strip equal the full height because the whole sensor is a single strip.
    tiff.addLong(raw, 278, plan.rawHeight);
    tiff.addLong(raw, 279, stripBytes);
    tiff.addShort(raw, 284, 1);
    tiff.addShorts(raw, 33421, {2, 2});
    tiff.addBytes(raw, 33422, {0, 1, 1, 2});
    tiff.addLong(raw, 50714, 512);
    tiff.addLong(raw, 50717, 16383);
    // The visible area as top, left, bottom, right, with the last two exclusive. These have to be
    // the margins used when the strip was filled, or readers would take dark photosites for
    // picture.
    tiff.addLongs(raw, 50829, {top, left, top + visibleHeight, left + visibleWidth});
    return tiff.build();
}

// The bytes go to a neighbouring .partial file that is renamed once complete, so an interrupted
// run leaves no half-written photo under a name that makePhoto would accept as done. The inner
// block closes the stream before the rename.
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.good()) {
            throw std::runtime_error("cannot write " + partial.string());
        }
    }
    fs::rename(partial, path);
}

void makePhoto(const fs::path& folder, const PhotoSpec& plan) {
    const fs::path path = folder / plan.name;
    // Lets a run that was cut short continue where it ended.
    if (fs::exists(path)) {
        return;
    }
    const auto pixels =
        scenePixels(plan.width, plan.height, plan.scene, plan.shot, plan.shift, plan.exposure);
    if (!plan.raw) {
        writeFile(path, encode(pixels, plan, 92));
        return;
    }
    writeFile(path, rawContainer(pixels, encode(pixels, plan, 85), plan));
}

std::string numbered(const char* prefix, std::uint32_t i, const char* extension) {
    std::string digits = std::to_string(i);
    // Pads to five digits, so 42 gives 00042 and names sort in shot order. The min keeps the
    // unsigned subtraction from wrapping for longer numbers, which are written whole.
    return prefix + std::string(5 - std::min<std::size_t>(5, digits.size()), '0') + digits +
           extension;
}

// Shots in bursts of four, one second apart, 30 seconds between bursts; the
// shots of a burst share a scene and move a little. Even shots are JPEGs,
// odd ones RAW containers.
std::vector<PhotoSpec> shoot(std::uint32_t count, std::uint32_t width, std::uint32_t height,
                             std::uint32_t rawWidth, std::uint32_t rawHeight, std::uint32_t seed) {
    std::vector<PhotoSpec> specs;
    for (std::uint32_t i = 0; i < count; ++i) {
        PhotoSpec plan;
        plan.raw = i % 2 == 1;
        plan.name = numbered("DSC", i, plan.raw ? ".ARW" : ".JPG");
        plan.width = width;
        plan.height = height;
        plan.rawWidth = rawWidth;
        plan.rawHeight = rawHeight;
        plan.scene = seed + i / 4;
        // Seeds the noise, and is distinct for every photo of a set of up to 1000.
        plan.shot = seed * 1000 + i;
        plan.shift = static_cast<std::int32_t>(i % 4) * 6;
        // Shot 6 is the third of the second burst: 1 * 30 + 2 = 32 seconds after the start.
        plan.captureTime = captureTime(i / 4 * 30 + i % 4);
        // One RAW photo in sixteen is dark (7, 23, 39 and so on).
        if (plan.raw && i % 16 == 7) {
            plan.exposure = 0.12f;
        }
        // One JPEG in sixteen (4, 20, 36 and so on) is marked as rotated. Only the Exif value
        // changes; the pixels are rendered as for the others.
        if (!plan.raw && i % 16 == 4) {
            plan.orientation = 6;
        }
        specs.push_back(plan);
    }
    return specs;
}

void generate(const fs::path& folder, const std::vector<PhotoSpec>& specs) {
    const fs::path manifest = folder / "manifest";
    {
        std::ifstream in(manifest);
        std::string text;
        if (std::getline(in, text) && text == kManifest) {
            return;
        }
    }
    fs::create_directories(folder);
    std::cerr << "generating " << specs.size() << " photos in " << folder
              << " (once; later runs reuse them)" << std::endl;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    std::vector<std::thread> workers;
    // Half the hardware threads, between one and four; hardware_concurrency() may return 0, which
    // gives one. Each worker holds at least a whole frame, 72 MB at 6000 x 4000, so the cap bounds
    // the memory too.
    const unsigned count = std::max(1u, std::min(4u, std::thread::hardware_concurrency() / 2));
    for (unsigned w = 0; w < count; ++w) {
        workers.emplace_back([&] {
            // The atomic counter hands each index to exactly one worker, so no two threads write
            // the same file.
            for (std::size_t i = next++; i < specs.size(); i = next++) {
                try {
                    makePhoto(folder, specs[i]);
                } catch (...) {
                    // An exception leaving a thread function would end the process, so it is
                    // stored for the caller. The workers carry on with the remaining photos, and
                    // if several fail the last one stored is reported.
                    const std::lock_guard lock(failureLock);
                    failure = std::current_exception();
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Rethrown only after all workers have been joined, and before the manifest is written, so a
    // failed set is not taken for a complete one next time.
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::ofstream(manifest) << kManifest << "\n";
}

} // namespace

// Counts from 09:00:00, so 3725 gives 10:02:05. The date is fixed, which limits the argument to
// less than 15 hours (54000 seconds).
std::string captureTime(std::uint32_t seconds) {
    auto two = [](std::uint32_t v) {
        return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    };
    return "2024:06:01 " + two(9 + seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" +
           two(seconds % 60);
}

const BenchFolders& benchFolders() {
    // The static makes this run once per process, and concurrent first callers wait for it. If
    // generation throws, a later call tries again.
    static const BenchFolders folders = [] {
        const fs::path root = fs::path(ZORVIK_BENCH_CACHE);
        BenchFolders made;
        made.photos = root / "photos-24mp";
        made.smallPhotos = root / "photos-small";
        made.work = root / "work";
        generate(made.photos, shoot(48, 6000, 4000, 6048, 4024, 1));
        // The seeds 1 and 500 keep the scenes of the two sets apart: 1 to 12 for the large photos,
        // 500 to 549 for the small ones.
        generate(made.smallPhotos, shoot(200, 1600, 1067, 400, 268, 500));
        fs::create_directories(made.work);
        return made;
    }();
    return folders;
}

std::vector<std::string> photoFiles(const fs::path& folder) {
    auto found = discoverPhotos(folder.string());
    if (!found) {
        throw std::runtime_error(found.error());
    }
    std::vector<std::string> paths;
    for (const auto& photo : *found) {
        paths.push_back(photo.path);
    }
    return paths;
}

// Fills the folder with `count` names that cycle through the sources, which must not be empty
// unless count is 0. Hard links share the data with the cached photo, so writing through one
// changes the original, and both have to be on the same file system.
fs::path linkFolder(const fs::path& folder, const std::vector<std::string>& sources,
                    std::size_t count) {
    std::size_t present = 0;
    if (fs::exists(folder)) {
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
            ++present;
        }
    }
    // Only the number of entries is compared, not the sources behind them: a caller with other
    // sources and the same count needs another folder. On any other number the whole folder is
    // deleted and rebuilt.
    if (present == count) {
        return folder;
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path source = sources[i % sources.size()];
        const std::string name =
            numbered("L", static_cast<std::uint32_t>(i), source.extension().c_str());
        fs::create_hard_link(source, folder / name);
    }
    return folder;
}

} // namespace zorvik::bench
