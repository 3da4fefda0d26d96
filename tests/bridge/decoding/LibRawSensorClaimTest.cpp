// RAW files whose sensor data is not what their header claims: every LibRaw
// operation that unpacks the sensor data refuses them before (a claim the
// file cannot hold) or after the unpack (a decode that read past the end of
// the file), instead of developing a picture from zeros or from whatever
// LibRaw's read buffers held, and a complete file of the same kind still
// decodes.
#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/arw/libraw_sensor_claim.h"
#include "tests/bridge/decoding/ToolRunner.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace zorvik {
namespace {

FileView viewOf(const std::vector<std::uint8_t>& bytes) {
    return FileView{bytes.data(), bytes.size()};
}

// The failure of each operation that unpacks the sensor data, in order: from
// memory (copied, borrowed, developed, developed into a destination) and
// from a descriptor; "" for one that succeeded.
std::vector<std::string> unpackFailures(const std::vector<std::uint8_t>& file) {
    const FileView view = viewOf(file);
    const auto error = [](const auto& result) {
        return result ? std::string() : result.error();
    };
    std::vector<std::uint8_t> destination;
    std::vector<std::string> failures = {
        error(decodeWithLibRaw(view)),
        error(decodeBorrowedWithLibRaw(view)),
        error(renderDisplayWithLibRaw(view)),
        error(renderDisplayToWithLibRaw(
            view,
            [](void* context, const LibRawDisplayLayout& layout) {
                auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
                bytes->resize(layout.byteCount);
                return std::span<std::uint8_t>(*bytes);
            },
            &destination)),
    };
    test::TempDirectory dir;
    test::writeBytes(dir / "photo.RW2", file);
    const int fd = ::open((dir / "photo.RW2").c_str(), O_RDONLY | O_CLOEXEC);
    DescriptorDatastream stream(fd, file.size(), FileReadCancellation{});
    failures.push_back(error(decodeBorrowedWithLibRaw(stream)));
    ::close(fd);
    return failures;
}

TEST(LibRawSensorClaim, SensorDataNotInTheFileIsRefusedByEveryUnpack) {
    const std::uint64_t complete = test::panasonicSensorBytes(420, 300);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::string failure;
    };
    const Case cases[] = {
        // 12 KB claiming 16000 x 12000: refused before LibRaw allocates.
        {"sensor-size bomb", test::sensorSizeBomb(), kRawSensorDataMissing},
        // A 4000 x 3000 claim with no sensor data after the header.
        {"no sensor data", test::rawWithoutSensorData(), kRawSensorDataMissing},
        // 60 % of its sensor data: within the claim's bound, but the decode
        // reads past the end of the file.
        {"sensor data cut short",
         test::panasonicLikeRaw(420, 300, static_cast<std::uint32_t>(complete * 6 / 10)),
         kRawSensorDataMissing},
        // All of it, the last block ending the file.
        {"complete sensor data",
         test::panasonicLikeRaw(420, 300, static_cast<std::uint32_t>(complete)), ""},
        // A claim beyond what a decode may hold, whatever the file's size.
        {"larger than a decode may hold", test::panasonicLikeRaw(30000, 20000, 0),
         kRawSensorTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& failure : unpackFailures(c.file)) {
            EXPECT_EQ(failure, c.failure);
        }
    }
}

// The metadata and the preview need no sensor data: a file without it is
// still described, and its preview extracted.
TEST(LibRawSensorClaim, TheContainerOfAFileWithoutSensorDataStillReads) {
    const auto file = test::rawWithoutSensorData();
    const auto info = inspectWithLibRaw(viewOf(file));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->rawWidth, 4000u);
    EXPECT_EQ(info->rawHeight, 3000u);
    const auto preview = extractJpegPreviewWithLibRaw(viewOf(file));
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(*preview, test::darkPreview());
}

// The bound of each coding against the densest complete files of its kind:
// a fixed-rate 24-megapixel file takes at least 8 bits a sample, a lossless
// JPEG one at least one bit, and a deflated flat DNG one byte for about 516
// samples; each is allowed, and a third of each is not.
TEST(LibRawSensorClaim, TheBoundAllowsTheDensestCompleteFileOfEachCoding) {
    struct Case {
        const char* decoder;
        SensorCoding coding;
        std::uint64_t densestBytes; // of 6000 x 4000 samples
    };
    const std::uint64_t samples = 6000 * 4000;
    const Case cases[] = {
        {"sony_arw2_load_raw()", SensorCoding::FixedRate, samples},
        {"panasonic_load_raw()", SensorCoding::FixedRate, samples * 8 / 7},
        {"lossless_jpeg_load_raw()", SensorCoding::HuffmanPerSample, samples / 8},
        {"nikon_load_raw()", SensorCoding::HuffmanPerSample, samples / 8},
        {"deflate_dng_load_raw()", SensorCoding::Dense, samples / 516},
        {"crxLoadRaw()", SensorCoding::Dense, samples / 516},
        {"a decoder of a later LibRaw", SensorCoding::Dense, samples / 516},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decoder);
        EXPECT_EQ(sensorCodingOf(c.decoder), c.coding);
        EXPECT_EQ(refuseSensorClaim({c.decoder, 6000, 4000, c.densestBytes}), std::nullopt);
        EXPECT_EQ(refuseSensorClaim({c.decoder, 6000, 4000, c.densestBytes / 3}),
                  kRawSensorDataMissing);
    }
    // The largest sensor LibRaw 0.20 knows, a 151-megapixel back, and twice
    // the most a decode may hold.
    EXPECT_EQ(refuseSensorClaim({"phase_one_load_raw()", 14204, 10652, 14204ull * 10652 * 2}),
              std::nullopt);
    EXPECT_EQ(refuseSensorClaim({"phase_one_load_raw()", 32768, 16384, 1ull << 40}),
              kRawSensorTooLarge);
}

} // namespace
} // namespace zorvik
