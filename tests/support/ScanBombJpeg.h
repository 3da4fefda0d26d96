#pragma once

#include <cstddef>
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
// nothing it had not already read. Comment segments after the start of the
// image bring the file to `paddedTo` bytes at least, as large as a file may
// be that is allowed that much decoding. With 3 `components` the picture is
// a colour one (YCbCr, none subsampled): its DC scan codes all three, and
// each repeat is one AC scan of each component in turn.
std::vector<std::uint8_t> scanBombJpeg(std::uint32_t scans, std::uint32_t width = 2048,
                                       std::uint32_t height = 1536, std::size_t paddedTo = 0,
                                       std::uint8_t components = 1);

// The fewest bytes of a file whose scans may walk the blocks that
// scanBombJpeg(scans, width, height) walks (its DC scan and each repeat walk
// every block), under a bound of `blocksPerBit` blocks per bit of the file
// beyond `freeBlocks`: the `paddedTo` that lets a decoder with that bound
// take it.
std::size_t scanBombBytesAllowed(std::uint32_t scans, std::uint32_t width, std::uint32_t height,
                                 std::uint64_t blocksPerBit, std::uint64_t freeBlocks,
                                 std::uint8_t components = 1);

} // namespace zorvik::test
