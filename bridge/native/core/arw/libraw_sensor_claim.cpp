#include "native/core/arw/libraw_sensor_claim.h"

namespace zorvik {

namespace {

// LibRaw 0.20's decoders whose samples all take the same bits (8 to 16, or
// several channels of them), by the names get_decoder_info gives them.
constexpr std::string_view kFixedRate[] = {
    "unpacked_load_raw()",
    "unpacked_load_raw_reversed()",
    "unpacked_load_raw_FujiDBP()",
    "unpacked_load_raw_fuji_f700s20()",
    "packed_load_raw()",
    "packed_dng_load_raw()",
    "eight_bit_load_raw()",
    "nokia_load_raw()",
    "android_tight_load_raw()",
    "android_loose_load_raw()",
    "broadcom_load_raw()",
    "canon_600_load_raw()",
    "canon_rmf_load_raw()",
    "sony_load_raw()",
    "sony_arw2_load_raw()",
    "sony_arq_load_raw()",
    // 14 samples in every 16 bytes; a decoder that reads the bits takes at
    // least 8 for a sample.
    "panasonic_load_raw()",
    "panasonicC6_load_raw()",
    "panasonicC7_load_raw()",
    "fuji_14bit_load_raw()",
    "nikon_14bit_load_raw()",
    "nikon_load_yuv_load_raw()",
    "nikon_coolscan_load_raw()",
    "phase_one_load_raw()",
    "leaf_hdr_load_raw()",
    "sinar_4shot_load_raw()",
    "pentax_4shot_load_raw()",
    "imacon_full_load_raw()",
    "hasselblad_full_load_raw()",
    "rollei_load_raw()",
    "minolta_rd175_load_raw()",
    "kodak_c330_load_raw()",
    "kodak_c603_load_raw()",
};

// Decoders whose every sample is a Huffman code of its own, at least one bit
// long. Canon's sRAW is not among them: it codes fewer samples than its
// raw size counts.
constexpr std::string_view kHuffmanPerSample[] = {
    "lossless_jpeg_load_raw()", "lossless_dng_load_raw()", "nikon_load_raw()",
    "sony_arw_load_raw()",      "pentax_load_raw()",       "hasselblad_load_raw()",
    "kodak_262_load_raw()",
};

bool listed(std::string_view name, const auto& list) {
    for (std::string_view entry : list) {
        if (entry == name) {
            return true;
        }
    }
    return false;
}

// A bit reader asks for at most a few bytes past the end of data that ends
// the file.
constexpr std::uint64_t kLookAheadBytes = 64;

} // namespace

SensorCoding sensorCodingOf(std::string_view decoderName) {
    if (listed(decoderName, kFixedRate)) {
        return SensorCoding::FixedRate;
    }
    if (listed(decoderName, kHuffmanPerSample)) {
        return SensorCoding::HuffmanPerSample;
    }
    return SensorCoding::Dense;
}

std::uint64_t minimumSensorBytes(SensorCoding coding, std::uint64_t samples) {
    switch (coding) {
    case SensorCoding::FixedRate:
        return samples / 2; // 4 bits a sample
    case SensorCoding::HuffmanPerSample:
        return samples / 16; // half a bit a sample
    case SensorCoding::Dense:
        return samples / 1024;
    }
    return 0;
}

std::uint64_t sensorReadSlack(SensorCoding coding, std::uint64_t samples) {
    return kLookAheadBytes + minimumSensorBytes(coding, samples) / 8;
}

std::optional<std::string> refuseSensorClaim(const SensorClaim& claim) {
    const std::uint64_t samples = std::uint64_t{claim.rawWidth} * claim.rawHeight;
    if (samples > kMaxSensorSamples) {
        return std::string(kRawSensorTooLarge);
    }
    if (minimumSensorBytes(sensorCodingOf(claim.decoderName), samples) > claim.fileBytes) {
        return std::string(kRawSensorDataMissing);
    }
    return std::nullopt;
}

} // namespace zorvik
