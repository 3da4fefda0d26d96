#include "native/analysis/raw_exposure/raw_exposure_analyzer.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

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

// Where one sample falls in the measure: its histogram bin and whether it
// is near black, near white and at white.
struct SamplePlace {
    std::uint8_t bin = 0;
    bool nearBlack = false;
    bool nearWhite = false;
    bool atWhite = false;
    bool operator==(const SamplePlace&) const = default;
};

SamplePlace placeOf(std::uint32_t s, std::uint32_t black, std::uint32_t white) {
    const std::uint32_t range = white - black;
    const std::uint32_t k = s > black ? s - black : 0;
    return SamplePlace{static_cast<std::uint8_t>(std::min<std::uint32_t>(k * 255 / range, 255)),
                       k * 100 <= range, k * 100 >= range * 99, s >= white};
}

// A sample's place depends on its value alone, and each of its four parts
// only ever grows or only ever shrinks with the value, so the places of the
// 65,536 values form at most 256 + 3 runs. A table gives each value the
// number of its run (its code); the pass over the sensor data only counts
// codes, and the figures are summed from the codes' places afterwards:
// exactly the counts the per-sample definition gives, without a division
// and four comparisons per sample.
class SampleCodes {
public:
    static constexpr std::size_t kMost = 264;

    SampleCodes(std::uint32_t black, std::uint32_t white) : codeOf_(65536) {
        places_.reserve(kMost);
        for (std::uint32_t s = 0; s < 65536; ++s) {
            const SamplePlace place = placeOf(s, black, white);
            if (places_.empty() || !(places_.back() == place)) {
                places_.push_back(place);
            }
            codeOf_[s] = static_cast<std::uint16_t>(places_.size() - 1);
        }
        // Monotone parts cannot make more runs; the counting arrays rely on it.
        if (places_.size() > kMost) {
            std::abort();
        }
    }

    std::size_t count() const { return places_.size(); }
    const SamplePlace& place(std::size_t code) const { return places_[code]; }
    const std::uint16_t* table() const { return codeOf_.data(); }

private:
    std::vector<std::uint16_t> codeOf_;
    std::vector<SamplePlace> places_;
};

using CodeTotals = std::array<std::array<std::uint64_t, SampleCodes::kMost>, 4>;

// The number of crop samples of each code at each buffer parity position
// (2 * (row mod 2) + (column mod 2)). Counts run in 32 bits, two sets of
// four columns apart so that neighbouring equal samples do not wait on one
// another's increment, and are added into the totals before they can wrap.
CodeTotals countCodes(const RawExposureView& view, const SampleCodes& codes) {
    using Counts = std::array<std::uint32_t, SampleCodes::kMost>;
    std::array<std::array<Counts, 4>, 2> pending{};
    CodeTotals totals{};
    const std::uint16_t* code = codes.table();
    const auto flush = [&] {
        for (auto& set : pending) {
            for (std::size_t position = 0; position < 4; ++position) {
                for (std::size_t c = 0; c < codes.count(); ++c) {
                    totals[position][c] += set[position][c];
                }
                set[position].fill(0);
            }
        }
    };
    // Any one count grows by at most a quarter of the crop width a row.
    const std::uint64_t rowsPerFlush =
        std::max<std::uint64_t>(1, (std::uint64_t{1} << 31) / view.cropWidth);
    std::uint64_t rowsPending = 0;
    const std::uint32_t left = view.cropLeft;
    const std::uint32_t end = view.cropLeft + view.cropWidth;
    for (std::uint32_t row = view.cropTop; row < view.cropTop + view.cropHeight; ++row) {
        const std::uint16_t* samples = view.data + row * view.stride;
        const std::size_t rowParity = (row & 1u) * 2;
        std::uint32_t* first = pending[0][rowParity + (left & 1u)].data();
        std::uint32_t* second = pending[0][rowParity + ((left + 1) & 1u)].data();
        std::uint32_t* third = pending[1][rowParity + (left & 1u)].data();
        std::uint32_t* fourth = pending[1][rowParity + ((left + 1) & 1u)].data();
        std::uint32_t x = left;
        for (; end - x >= 4; x += 4) {
            ++first[code[samples[x]]];
            ++second[code[samples[x + 1]]];
            ++third[code[samples[x + 2]]];
            ++fourth[code[samples[x + 3]]];
        }
        for (; x < end; ++x) {
            ++((x - left) % 2 == 0 ? first : second)[code[samples[x]]];
        }
        if (++rowsPending == rowsPerFlush) {
            flush();
            rowsPending = 0;
        }
    }
    flush();
    return totals;
}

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
    const SampleCodes codes(black, white);
    const auto counted = countCodes(view, codes);
    std::array<ChannelCounts, 3> counts;
    for (std::size_t position = 0; position < 4; ++position) {
        ChannelCounts& channel = counts[static_cast<std::size_t>(channelAt[position])];
        for (std::size_t code = 0; code < codes.count(); ++code) {
            const std::uint64_t n = counted[position][code];
            const SamplePlace& place = codes.place(code);
            channel.histogram[place.bin] += n;
            channel.samples += n;
            channel.nearBlack += place.nearBlack ? n : 0;
            channel.nearWhite += place.nearWhite ? n : 0;
            channel.atWhite += place.atWhite ? n : 0;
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
