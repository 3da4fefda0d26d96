#include "native/analysis/raw_exposure/raw_exposure_analyzer.h"

#include <algorithm>

namespace zorvik {
namespace {

Failure invalid(const char* message) {
    return Failure{message};
}

struct ChannelCounts {
    std::array<std::uint64_t, 256> histogram{};
    std::uint64_t samples = 0;
    std::uint64_t nearBlack = 0;
    std::uint64_t nearWhite = 0;
    std::uint64_t atWhite = 0;
};

float share(std::uint64_t count, std::uint64_t total) {
    return static_cast<float>(static_cast<double>(count) / static_cast<double>(total));
}

RawChannelEvidence evidenceOf(const ChannelCounts& counts) {
    RawChannelEvidence evidence;
    const std::uint64_t n = counts.samples;
    if (n == 0) {
        return evidence;
    }
    evidence.samples = static_cast<std::int64_t>(n);
    evidence.nearBlack = share(counts.nearBlack, n);
    evidence.nearWhite = share(counts.nearWhite, n);
    evidence.atWhite = share(counts.atWhite, n);
    const std::uint64_t threshold = (n / 100) * 99 + ((n % 100) * 99 + 99) / 100;
    evidence.p99Signal = 1.0f;
    std::uint64_t cumulative = 0;
    for (int bin = 0; bin < 256; ++bin) {
        cumulative += counts.histogram[static_cast<std::size_t>(bin)];
        if (cumulative >= threshold) {
            evidence.p99Signal = static_cast<float>(bin) / 255.0f;
            break;
        }
    }
    return evidence;
}

} // namespace

std::array<char, 4> rawPatternAtBufferParity(const std::array<char, 4>& visiblePattern,
                                             std::uint32_t left, std::uint32_t top) {
    std::array<char, 4> pattern{};
    for (std::uint32_t row = 0; row < 2; ++row) {
        for (std::uint32_t column = 0; column < 2; ++column) {
            // Buffer parity (row, column) is visible parity (row - top,
            // column - left), and -k has the parity of k.
            const std::uint32_t visibleRow = (row + top) & 1u;
            const std::uint32_t visibleColumn = (column + left) & 1u;
            pattern[2 * row + column] = visiblePattern[2 * visibleRow + visibleColumn];
        }
    }
    return pattern;
}

Result<RawExposureEvidence> analyzeRawExposure(const RawExposureView& view) {
    if (view.data == nullptr || view.width == 0 || view.height == 0 || view.cropWidth == 0 ||
        view.cropHeight == 0) {
        return invalid("raw exposure: empty image or crop");
    }
    if (!view.uniformBlack) {
        return invalid("raw exposure: nonuniform black level is unsupported");
    }
    if (view.whiteLevel <= view.blackLevel || view.whiteLevel >= 65536) {
        return invalid("raw exposure: invalid black or white level");
    }
    std::uint64_t samplesNeeded = 0;
    if (view.stride < view.width ||
        __builtin_mul_overflow(view.stride, std::uint64_t{view.height}, &samplesNeeded) ||
        samplesNeeded > view.sampleCount ||
        std::uint64_t{view.cropLeft} + view.cropWidth > view.width ||
        std::uint64_t{view.cropTop} + view.cropHeight > view.height) {
        return invalid("raw exposure: invalid geometry or allocation");
    }
    const auto letters = [&](char letter) {
        return std::count(view.pattern.begin(), view.pattern.end(), letter);
    };
    if (letters('R') != 1 || letters('G') != 2 || letters('B') != 1) {
        return invalid("raw exposure: unsupported CFA pattern");
    }

    // Channel index per buffer parity: 0 red, 1 green, 2 blue.
    std::array<int, 4> channelAt{};
    for (std::size_t i = 0; i < 4; ++i) {
        channelAt[i] = view.pattern[i] == 'R' ? 0 : view.pattern[i] == 'G' ? 1 : 2;
    }
    const std::uint32_t black = view.blackLevel;
    const std::uint32_t white = view.whiteLevel;
    const std::uint32_t range = white - black;
    std::array<ChannelCounts, 3> counts;
    for (std::uint32_t row = view.cropTop; row < view.cropTop + view.cropHeight; ++row) {
        const std::uint16_t* samples = view.data + row * view.stride;
        const std::uint32_t rowParity = (row & 1u) * 2;
        for (std::uint32_t column = view.cropLeft; column < view.cropLeft + view.cropWidth;
             ++column) {
            const std::uint32_t s = samples[column];
            ChannelCounts& channel = counts[channelAt[rowParity + (column & 1u)]];
            const std::uint32_t k = s > black ? s - black : 0;
            ++channel.histogram[std::min<std::uint32_t>(k * 255 / range, 255)];
            ++channel.samples;
            channel.nearBlack += k * 100 <= range ? 1 : 0;
            channel.nearWhite += k * 100 >= range * 99 ? 1 : 0;
            channel.atWhite += s >= white ? 1 : 0;
        }
    }
    RawExposureEvidence evidence;
    evidence.red = evidenceOf(counts[0]);
    evidence.green = evidenceOf(counts[1]);
    evidence.blue = evidenceOf(counts[2]);
    evidence.pixelCount =
        static_cast<std::int64_t>(std::uint64_t{view.cropWidth} * view.cropHeight);
    evidence.blackLevel = black;
    evidence.whiteLevel = white;
    return evidence;
}

} // namespace zorvik
