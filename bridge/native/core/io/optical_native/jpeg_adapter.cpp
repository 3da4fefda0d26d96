#include "native/core/io/optical_native/jpeg_adapter.h"

#include "native/core/image/orient_rgb.h"
#include "native/core/io/file_snapshot.h"
#include "native/core/jpeg/icc_transform.h"
#include "native/core/jpeg/jpeg_markers.h"
#include "native/core/jpeg/jpeg_metadata.h"
#include "native/core/jpeg/turbo_decoder.h"
#include "native/optical/stage_marker.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zorvik::optical {
namespace {

constexpr std::size_t kTableEntries = std::size_t{1} << 24;
constexpr std::size_t kScratchPixels = 65'536;

template <class T>
T orThrow(Result<T> result) {
    if (!result) {
        throw std::runtime_error(result.error());
    }
    return result.take();
}

// Records per-step durations: each covers the work since the previous mark.
class StepClock {
public:
    explicit StepClock(JpegTimings* timings) : timings_(timings) {}
    void record(const char* step) {
        const auto now = std::chrono::steady_clock::now();
        if (timings_ != nullptr) {
            timings_->durations[step] = std::chrono::duration<double>(now - mark_).count();
        }
        mark_ = now;
    }
    void restart() { mark_ = std::chrono::steady_clock::now(); }

private:
    JpegTimings* timings_;
    std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
};

// Four pixels per step while at least six remain from the current one (a
// 16-byte load covers them), then one at a time.
void lookUp(const std::vector<std::uint32_t>& table, std::uint8_t* pixels, std::uint64_t count) {
    std::uint64_t i = 0;
    for (; i + 6 <= count; i += 4) {
        std::uint8_t block[16];
        std::memcpy(block, pixels + i * 3, 16);
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t* p = block + k * 3;
            const std::uint32_t entry =
                table[std::size_t{p[0]} << 16 | std::size_t{p[1]} << 8 | p[2]];
            std::uint8_t* out = pixels + (i + static_cast<std::uint64_t>(k)) * 3;
            out[0] = static_cast<std::uint8_t>(entry);
            out[1] = static_cast<std::uint8_t>(entry >> 8);
            out[2] = static_cast<std::uint8_t>(entry >> 16);
        }
    }
    for (; i < count; ++i) {
        std::uint8_t* p = pixels + i * 3;
        const std::uint32_t entry = table[std::size_t{p[0]} << 16 | std::size_t{p[1]} << 8 | p[2]];
        p[0] = static_cast<std::uint8_t>(entry);
        p[1] = static_cast<std::uint8_t>(entry >> 8);
        p[2] = static_cast<std::uint8_t>(entry >> 16);
    }
}

} // namespace

struct JpegDecoder::Impl {
    JpegOptimization optimization;
    std::vector<std::uint8_t> cachedProfile;
    std::vector<std::uint32_t> cachedTable;

    OwnedImage load(const std::string& path, std::span<const std::uint8_t> given,
                    JpegTimings* timings, std::uint16_t containerOrientation,
                    FileReadCancellation stop);
    void convert(const std::vector<std::uint8_t>& profile, OwnedImage& image, StepClock& clock);
};

OwnedImage JpegDecoder::Impl::load(const std::string& path, std::span<const std::uint8_t> given,
                                   JpegTimings* timings, std::uint16_t containerOrientation,
                                   FileReadCancellation stop) {
    StageMarker stage("JPEG.DecodeICCOrient");
    if (timings != nullptr) {
        *timings = JpegTimings{};
    }
    StepClock clock(timings);
    std::optional<FileSnapshot> file;
    std::span<const std::uint8_t> bytes = given;
    if (bytes.empty()) {
        file.emplace(orThrow(FileSnapshot::readPath(path, FileSnapshot::kMaximumBytes, stop)));
        bytes = std::span<const std::uint8_t>(file->data(), static_cast<std::size_t>(file->size()));
    }
    const JpegMetadata metadata = orThrow(inspectJpegMetadata(bytes));
    std::uint16_t orientation = metadata.orientation;
    if (containerOrientation != 0) {
        if (containerOrientation > 8) {
            throw std::runtime_error("JPEG container orientation must be1..8");
        }
        orientation = containerOrientation;
    }
    const std::vector<std::uint8_t> profile = orThrow(assembleIccProfile(bytes));
    clock.record("metadata_map");
    if (timings != nullptr) {
        timings->orientation = orientation;
        timings->iccProfileBytes = profile.size();
    }

    OwnedImage image;
    {
        StageMarker turbo("JPEG.TurboDecode");
        image = orThrow(decodeJpegTurbo(bytes, 0, stop));
    }
    clock.record("turbo_decode");
    if (!profile.empty()) {
        convert(profile, image, clock);
    }
    clock.restart();
    if (orientation != 1) {
        StageMarker orient("JPEG.Orientation");
        image = orThrow(optimization == JpegOptimization::Baseline
                            ? orientRgb8(image, orientation)
                            : orientRgb8Neon(image, orientation));
    }
    clock.record("orientation");
    return image;
}

void JpegDecoder::Impl::convert(const std::vector<std::uint8_t>& profile, OwnedImage& image,
                                StepClock& clock) {
    const bool useTable = optimization == JpegOptimization::CachedColorTable;
    const std::uint64_t count = std::uint64_t{image.width} * image.height;
    if (!useTable || cachedTable.empty() || cachedProfile != profile) {
        const IccTransform transform = orThrow(IccTransform::toSrgb(profile));
        clock.record("icc_setup");
        if (!useTable) {
            StageMarker pixels("JPEG.ICCPixels");
            transform.apply(image.pixels.data(), count);
            clock.record("icc_pixels");
            return;
        }
        StageMarker build("JPEG.ICCTableBuild");
        std::vector<std::uint32_t> table(kTableEntries, 0);
        std::vector<std::uint8_t> scratch(kScratchPixels * 3);
        for (std::uint32_t r = 0; r < 256; ++r) {
            for (std::size_t i = 0; i < kScratchPixels; ++i) {
                scratch[i * 3] = static_cast<std::uint8_t>(r);
                scratch[i * 3 + 1] = static_cast<std::uint8_t>(i >> 8);
                scratch[i * 3 + 2] = static_cast<std::uint8_t>(i);
            }
            transform.apply(scratch.data(), kScratchPixels);
            for (std::size_t i = 0; i < kScratchPixels; ++i) {
                table[std::size_t{r} << 16 | i] = std::uint32_t{scratch[i * 3]} |
                                                  std::uint32_t{scratch[i * 3 + 1]} << 8 |
                                                  std::uint32_t{scratch[i * 3 + 2]} << 16;
            }
        }
        cachedProfile = profile;
        cachedTable = std::move(table);
        clock.record("icc_table_build");
    }
    StageMarker lookup("JPEG.ICCTableLookup");
    lookUp(cachedTable, image.pixels.data(), count);
    clock.record("icc_pixels");
}

JpegDecoder::JpegDecoder(JpegOptimization optimization)
    : impl_(std::make_unique<Impl>(Impl{optimization, {}, {}})) {}
JpegDecoder::~JpegDecoder() = default;
JpegDecoder::JpegDecoder(JpegDecoder&&) noexcept = default;
JpegDecoder& JpegDecoder::operator=(JpegDecoder&&) noexcept = default;

OwnedImage JpegDecoder::load(const std::string& path, JpegTimings* timings,
                             FileReadCancellation stop) {
    return impl_->load(path, {}, timings, 0, stop);
}

OwnedImage JpegDecoder::loadBytes(std::span<const std::uint8_t> bytes, JpegTimings* timings,
                                  std::uint16_t containerOrientation, FileReadCancellation stop) {
    if (bytes.empty()) {
        throw std::runtime_error("Empty embedded JPEG");
    }
    return impl_->load({}, bytes, timings, containerOrientation, stop);
}

OwnedImage loadJpeg(const std::string& path, JpegTimings* timings) {
    JpegDecoder decoder(JpegOptimization::Baseline);
    return decoder.load(path, timings);
}

} // namespace zorvik::optical
