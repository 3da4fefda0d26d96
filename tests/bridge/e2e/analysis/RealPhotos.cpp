/*
 * Loads photographs, edits them in memory as 8-bit RGB and runs the bridge's focus and face
 * analysis on the result. Resampling, blurring and feathered pasting compute in floating point and
 * round to bytes through one shared helper; cropping and plain pasting copy bytes row by row.
 * Resampling and blurring are separable, rows first and then columns, and reads past an edge
 * repeat the edge pixel. Image rows are addressed by the image's stride, while the float buffers
 * between passes are packed at three floats a pixel.
 */
#include "tests/bridge/e2e/analysis/RealPhotos.h"

#include "Bridge/ZorvikBridge.h"
#include "native/core/io/optical_native/jpeg_adapter.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace zorvik::test::e2e::photos {

namespace {

const std::filesystem::path kMateNature = "/usr/share/backgrounds/mate/nature";

// Rounds before it clamps, so 254.6 gives 255. The clamp is needed because Catmull-Rom weights are
// partly negative and overshoot at hard edges: -3.2 becomes 0 and 260 becomes 255 instead of
// wrapping round.
std::uint8_t toByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Weight of a source sample at distance `t` from the output position. It is 1 at distance 0 and 0
// at distances 1 and 2, so a position exactly on a sample reproduces that sample. Between 1 and 2
// it is negative, for example -0.0625 at 1.5.
float catmullRom(float t) {
    t = std::fabs(t);
    if (t < 1) {
        return 1.5f * t * t * t - 2.5f * t * t + 1;
    }
    if (t < 2) {
        return -0.5f * t * t * t + 2.5f * t * t - 4 * t + 2;
    }
    return 0;
}

// Taps of one output position along an axis of `from` source samples.
struct Taps {
    // Index of the first of four consecutive samples. It may be negative, and the four may run
    // past the last sample; resized() clamps each index as it reads.
    int first = 0;
    std::array<float, 4> weights{};
};

std::vector<Taps> taps(int from, int to) {
    std::vector<Taps> out(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        // Maps pixel centres, so that both sizes cover the same extent. From 4 samples to 8 the
        // scale is 0.5 and output 0 lies at -0.25: floor gives -1, `first` is -2, and the taps -2
        // to 1 lie 1.75, 0.75, 0.25 and 1.25 away. A plain cast would turn -0.25 into 0 and shift
        // the taps by one.
        const double centre = (i + 0.5) * scale - 0.5;
        const int first = static_cast<int>(std::floor(centre)) - 1;
        float sum = 0;
        for (int k = 0; k < 4; ++k) {
            out[i].weights[k] = catmullRom(static_cast<float>(centre - (first + k)));
            sum += out[i].weights[k];
        }
        // Weights in float need not add up to exactly 1; dividing by their sum keeps a flat area
        // at its value.
        for (float& w : out[i].weights) {
            w /= sum;
        }
        out[i].first = first;
    }
    return out;
}

// One box pass of half-width `radius` along the rows of an interleaved RGB
// float image.
void boxRows(const std::vector<float>& in, std::vector<float>& out, int width, int height,
             int radius) {
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    for (int y = 0; y < height; ++y) {
        const float* line = in.data() + static_cast<std::size_t>(y) * 3 * width;
        float* target = out.data() + static_cast<std::size_t>(y) * 3 * width;
        auto at = [&](int i, int c) {
            return line[3 * std::clamp(i, 0, width - 1) + c];
        };
        // Starts with the window around pixel 0, where positions left of the edge read pixel 0
        // again: at radius 2 that pixel counts three times.
        float sum[3] = {0, 0, 0};
        for (int i = -radius; i <= radius; ++i) {
            for (int c = 0; c < 3; ++c) {
                sum[c] += at(i, c);
            }
        }
        for (int i = 0; i < width; ++i) {
            // True where both the leaving and the entering sample lie in the row and need no
            // clamping. With width 10 and radius 2 that holds for i from 2 to 6.
            const bool inside = i - radius >= 0 && i + radius + 1 < width;
            for (int c = 0; c < 3; ++c) {
                target[3 * i + c] = sum[c] * scale;
                // Sliding the window by one sample makes the cost per pixel independent of the
                // radius. The leaving sample is read from `in` after its own output was written,
                // so `in` and `out` must be different buffers.
                sum[c] += inside ? line[3 * (i + radius + 1) + c] - line[3 * (i - radius) + c]
                                 : at(i + radius + 1, c) - at(i - radius, c);
            }
        }
    }
}

// The same along the columns, a whole row at a time.
void boxColumns(const std::vector<float>& in, std::vector<float>& out, int width, int height,
                int radius) {
    const std::size_t row = static_cast<std::size_t>(3) * width;
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    auto line = [&](int y) {
        return in.data() + static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * row;
    };
    // One running sum for each channel of each column, so that the image is walked row by row in
    // memory order.
    std::vector<float> sum(row, 0.0f);
    for (int y = -radius; y <= radius; ++y) {
        const float* l = line(y);
        for (std::size_t i = 0; i < row; ++i) {
            sum[i] += l[i];
        }
    }
    for (int y = 0; y < height; ++y) {
        float* target = out.data() + static_cast<std::size_t>(y) * row;
        const float* entering = line(y + radius + 1);
        const float* leaving = line(y - radius);
        for (std::size_t i = 0; i < row; ++i) {
            target[i] = sum[i] * scale;
            sum[i] += entering[i] - leaving[i];
        }
    }
}

} // namespace

OwnedImage mateNature(const std::string& name) {
    const auto path = kMateNature / name;
    if (!std::filesystem::exists(path)) {
        throw std::runtime_error(path.string() +
                                 " is missing: scripts/install-deps installs mate-backgrounds");
    }
    return optical::loadJpeg(path.string(), nullptr);
}

OwnedImage portrait() {
    return astronaut();
}

OwnedImage resized(const OwnedImage& image, int width, int height) {
    const int w0 = static_cast<int>(image.width);
    const int h0 = static_cast<int>(image.height);
    // The taps depend only on the column or only on the row, so they are computed once for each
    // axis.
    const auto across = taps(w0, width);
    const auto down = taps(h0, height);
    // Rows first (to the new width), then columns.
    std::vector<float> rows(static_cast<std::size_t>(3) * width * h0);
    for (int y = 0; y < h0; ++y) {
        const std::uint8_t* line = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                float v = 0;
                for (int k = 0; k < 4; ++k) {
                    const int sx = std::clamp(across[x].first + k, 0, w0 - 1);
                    v += across[x].weights[k] * line[3 * sx + c];
                }
                // Kept unrounded, overshoot included, so that rounding and clamping happen once,
                // after the column pass.
                rows[(static_cast<std::size_t>(y) * width + x) * 3 + c] = v;
            }
        }
    }
    OwnedImage out =
        OwnedImage::packed(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    for (int y = 0; y < height; ++y) {
        std::array<const float*, 4> lines{};
        for (int k = 0; k < 4; ++k) {
            lines[k] =
                rows.data() +
                static_cast<std::size_t>(std::clamp(down[y].first + k, 0, h0 - 1)) * 3 * width;
        }
        std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(y) * out.stride;
        for (int i = 0; i < 3 * width; ++i) {
            float v = 0;
            for (int k = 0; k < 4; ++k) {
                v += down[y].weights[k] * lines[k][i];
            }
            target[i] = toByte(v);
        }
    }
    return out;
}

OwnedImage gaussianBlur(const OwnedImage& image, double sigma) {
    if (sigma <= 0) {
        return image;
    }
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    // Three boxes of widths wl or wl + 2 whose variances add up to sigma^2
    // (the standard construction of a Gaussian from box filters).
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int wl = static_cast<int>(std::floor(ideal));
    // A box needs an odd width to be centred on its pixel. For sigma 6 `ideal` is about 12.04,
    // floored to 12 and lowered to 11, so the two widths are 11 and 13.
    if (wl % 2 == 0) {
        --wl;
    }
    const int wu = wl + 2;
    // How many of the three passes use the narrower box. For sigma 6 it is -72 / -48 = 1.5,
    // rounded to 2: radii 5, 5 and 6, whose variances 10 + 10 + 14 = 34 come close to the 36
    // wanted.
    const double m =
        std::round((12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0));
    std::vector<float> a(static_cast<std::size_t>(3) * width * height);
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < 3 * width; ++i) {
            a[static_cast<std::size_t>(y) * 3 * width + i] =
                image.pixels[static_cast<std::size_t>(y) * image.stride + i];
        }
    }
    std::vector<float> b(a.size());
    // A round goes from `a` to `b` and back, so the result ends in `a` and neither step reads the
    // buffer it writes.
    for (int pass = 0; pass < 3; ++pass) {
        const int radius = ((pass < m ? wl : wu) - 1) / 2;
        boxRows(a, b, width, height, radius);
        boxColumns(b, a, width, height, radius);
    }
    OwnedImage out = OwnedImage::packed(image.width, image.height);
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < 3 * width; ++i) {
            out.pixels[static_cast<std::size_t>(y) * out.stride + i] =
                toByte(a[static_cast<std::size_t>(y) * 3 * width + i]);
        }
    }
    return out;
}

// The rectangle must lie wholly inside the image: rows are copied from computed offsets, without
// clamping.
OwnedImage crop(const OwnedImage& image, int x, int y, int width, int height) {
    OwnedImage out =
        OwnedImage::packed(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    for (int row = 0; row < height; ++row) {
        std::copy_n(image.pixels.data() + static_cast<std::size_t>(y + row) * image.stride + 3 * x,
                    3 * width, out.pixels.data() + static_cast<std::size_t>(row) * out.stride);
    }
    return out;
}

// The patch must fit inside the image at a non-negative (x, y), as nothing is clipped.
void paste(OwnedImage& image, const OwnedImage& patch, int x, int y) {
    for (std::uint32_t row = 0; row < patch.height; ++row) {
        std::copy_n(patch.pixels.data() + row * patch.stride, 3 * patch.width,
                    image.pixels.data() + (y + row) * image.stride + 3 * x);
    }
}

void pasteFeathered(OwnedImage& image, const OwnedImage& patch, int x, int y, int margin) {
    const auto weight = [margin](int i, int size) {
        // Distance in pixels to the nearer of the two edges, 0 on the edge itself.
        const int inside = std::min(i, size - 1 - i);
        if (inside >= margin) {
            return 1.0;
        }
        // With margin 4 the weights from the edge inwards are about 0.04, 0.31, 0.69 and 0.96,
        // then 1. A margin of 0 returns above and never reaches the division, which makes the
        // paste a plain one.
        return 0.5 - 0.5 * std::cos(M_PI * (inside + 0.5) / margin);
    };
    for (std::uint32_t row = 0; row < patch.height; ++row) {
        const double wy = weight(static_cast<int>(row), static_cast<int>(patch.height));
        for (std::uint32_t column = 0; column < patch.width; ++column) {
            // The product of both directions lets corners fade out along both axes.
            const double w = wy * weight(static_cast<int>(column), static_cast<int>(patch.width));
            for (int c = 0; c < 3; ++c) {
                std::uint8_t& target =
                    image.pixels[(y + row) * image.stride + 3 * (x + column) + c];
                const std::uint8_t source = patch.pixels[row * patch.stride + 3 * column + c];
                target = toByte(static_cast<float>(w * source + (1 - w) * target));
            }
        }
    }
}

nlohmann::json analyze(const OwnedImage& image, const std::filesystem::path& folder,
                       const std::string& name) {
    const auto bytes = encode(image);
    const auto path = folder / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the analysis opens it by path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const auto request = newRequest();
    char* error = nullptr;
    AnalysisHandle analysis(
        zorvik_focus_face_analyze(path.c_str(), modelDirectory().c_str(), request.get(), &error));
    if (!analysis) {
        throw std::runtime_error(name + ": " + takeMessage(error));
    }
    // Reached only on success; after a failed analysis the photo stays in the caller's folder.
    std::filesystem::remove(path);
    // Parsed while `analysis` is still alive; the JSON returned owns its values.
    return nlohmann::json::parse(zorvik_focus_face_json(analysis.get()));
}

} // namespace zorvik::test::e2e::photos
