#pragma once

// What a RAW file's header claims of its sensor, judged against the file
// before LibRaw decodes the sensor data, and the decode's reads past the end
// judged after it.
//
// LibRaw sizes its work and memory by the sensor the header claims, not by
// the file: a 12 KB file claiming 16000 x 12000 took 38.5 s and 2.55 GB to
// develop into a picture of nothing, and its decoders fill what a short read
// did not deliver from whatever their buffers held, so a file without its
// sensor data became a frame of process memory. A claim is refused when
//  - it is more samples than one decode may hold (kMaxSensorSamples), or
//  - the whole file is smaller than the fewest bytes any complete file of that
//    claim can take with its decoder (minimumSensorBytes): no real camera file
//    is refused, since the bound is the densest coding the decoder's format
//    allows, halved;
// and a decode is refused when it asked for more bytes past the end of the
// file than a bit reader's look-ahead (sensorReadSlack).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

// The failure of a RAW file whose sensor data is not all in the file: the
// caller adds the file's path.
inline constexpr const char* kRawSensorDataMissing = "RAW sensor data is missing or cut short";
// The failure of a RAW file claiming more samples than one decode may hold.
inline constexpr const char* kRawSensorTooLarge = "RAW sensor is larger than a decode may hold";

// 2^28 samples, 512 MiB of 16-bit raw buffer: the largest sensors LibRaw
// knows (medium-format backs of about 151 megapixels) stay far below it.
inline constexpr std::uint64_t kMaxSensorSamples = std::uint64_t{1} << 28;

// How tightly a LibRaw decoder's format can pack its samples.
enum class SensorCoding {
    // Every sample takes the same bits, at least 8 (uncompressed, packed,
    // Sony's and Panasonic's fixed-size blocks): at least 4 bits a sample.
    FixedRate,
    // Every sample is a Huffman code of at least one bit (lossless JPEG and
    // its relatives): at least half a bit a sample.
    HuffmanPerSample,
    // Transforms, runs and general compressors (lossy and deflated DNG,
    // Canon CR3 and CRW, and every decoder not named): at least one byte
    // for 1,024 samples, under the densest run a deflated flat DNG reaches.
    Dense,
};

// The coding of the decoder LibRaw names (get_decoder_info's decoder_name,
// "panasonic_load_raw()").
SensorCoding sensorCodingOf(std::string_view decoderName);

// The fewest bytes a complete file holds for `samples` sensor samples.
std::uint64_t minimumSensorBytes(SensorCoding coding, std::uint64_t samples);

// The bytes past the end of the file a decode of a complete file may ask
// for: a bit reader's look-ahead, and an eighth of the fewest bytes the
// sensor data takes for decoders that read in blocks.
std::uint64_t sensorReadSlack(SensorCoding coding, std::uint64_t samples);

struct SensorClaim {
    std::string_view decoderName;
    std::uint32_t rawWidth = 0;
    std::uint32_t rawHeight = 0;
    std::uint64_t fileBytes = 0;
};

// The failure (kRawSensorTooLarge or kRawSensorDataMissing) of a claim the
// file cannot hold, nothing for one it can.
std::optional<std::string> refuseSensorClaim(const SensorClaim& claim);

} // namespace zorvik
