#pragma once

#include <cstdint>
#include <vector>

namespace zorvik::test {

// A valid grey progressive JPEG of `width` x `height` whose one AC scan is
// repeated `scans` times: a DC scan, then `scans` identical scans of
// coefficients 1-63, each about 20 bytes (a run of empty blocks coded as
// end-of-band runs) and each walking every block of the picture again. The
// picture is flat mid grey. Decoders without a scan limit spend time in
// proportion to `scans` times the picture's blocks (20,000 scans of the
// default size take a decoder tens of seconds); the bytes stay small. A
// progression a decoder accepts without a warning: each repeat refines
// nothing it had not already read.
std::vector<std::uint8_t> scanBombJpeg(std::uint32_t scans, std::uint32_t width = 2048,
                                       std::uint32_t height = 1536);

} // namespace zorvik::test
