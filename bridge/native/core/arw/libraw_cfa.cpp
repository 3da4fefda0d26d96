#include "native/core/arw/libraw_cfa.h"

#include <libraw/libraw.h>

namespace zorvik {
namespace {

char cfaLetter(int color) {
    switch (color) {
    case 0:
        return 'R';
    case 1:
    case 3:
        return 'G';
    case 2:
        return 'B';
    default:
        return '?';
    }
}

} // namespace

CfaPattern cfaPatternOfBuffer(LibRaw& processor) {
    const auto& sizes = processor.imgdata.sizes;
    CfaPattern pattern{};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            // Buffer row r is visible row r - top_margin: same parity as
            // r + top_margin. Without the shift an odd margin swaps red and
            // blue.
            const int color =
                processor.COLOR((r + sizes.top_margin) & 1, (c + sizes.left_margin) & 1);
            pattern[static_cast<std::size_t>(r * 2 + c)] = cfaLetter(color);
        }
    }
    return pattern;
}

} // namespace zorvik
