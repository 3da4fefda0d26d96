#pragma once

// Small files made to hold or fool the decoders, each built here from a few
// rules rather than kept as a sample: what each once did is said beside it.

#include <cstdint>
#include <vector>

namespace zorvik::test {

// A progressive JPEG of a flat grey picture of `width` x `height` followed
// by `repeats` more scans of the luma's AC coefficients (a first pass at full
// precision, which a decoder takes again without a warning), each 15 bytes of
// end-of-band runs, before EOI. Each repeat makes a decoder walk every block
// of the picture again: 20,000 of them held the decoders 37-75 s, and a
// decoder without a scan limit shows the flat picture in the end.
std::vector<std::uint8_t> progressiveScanBomb(int width, int height, int repeats);

// A progressive JPEG of 10000 x 9990 grey pixels with exactly as many scans
// as the decoders allow (500: a DC scan, then 499 repeats of an empty AC
// scan; see scanBombJpeg), in 245 KB. Within the scan limit, it held a scan
// 7 s, the clarity score 9 s and the focus and face analysis 7-10 s and
// 476 MB, ignoring a stop for 1.3-1.7 s.
std::vector<std::uint8_t> scanLimitBomb();

// The number of scans (SOS markers) of a JPEG.
int jpegScanCount(const std::vector<std::uint8_t>& jpeg);

// A sound Panasonic-like RAW file (see panasonicLikeRaw: a 420 x 300 sensor
// with all its data) whose embedded preview is `preview`. LibRaw takes a
// Panasonic preview as it stands, a progressive one too.
std::vector<std::uint8_t> rawWithPreview(const std::vector<std::uint8_t>& preview);

// A black 768 x 512 baseline JPEG: the embedded preview of the crafted RAW
// files below, dark enough that a scan goes on to measure the clipping of
// the sensor data.
std::vector<std::uint8_t> darkPreview();

// A 12 KB Panasonic-like RW2 (see rawWithoutSensorData) whose header claims
// a 16000 x 12000 sensor: LibRaw's development of such a file took 38.5 s and
// 2.55 GB and returned a 576 MB picture.
std::vector<std::uint8_t> sensorSizeBomb();

// A 12 KB Panasonic-like RW2 (maker "Panasonic", its raw data offset tag
// pointing at the end of the file) claiming a 4000 x 3000 sensor, with a dark
// preview and no sensor data at all: LibRaw developed it into a full-size
// frame from the bytes its read buffer happened to hold.
std::vector<std::uint8_t> rawWithoutSensorData();

// The same kind of container for a `width` x `height` sensor, with
// `sensorBytes` bytes of sensor data (zeros, which Panasonic's packing
// decodes to black at 16 bytes for 14 samples): complete with
// panasonicSensorBytes, cut short with fewer. LibRaw's decoder starts each
// row with a new group of 14 samples, so it reads the data through to its
// end only when `width` is a multiple of 14 (as a camera's is).
std::vector<std::uint8_t> panasonicLikeRaw(std::uint16_t width, std::uint16_t height,
                                           std::uint32_t sensorBytes);

// The bytes of Panasonic's packing a `width` x `height` sensor takes: blocks
// of 16 KiB holding 14 samples in every 16 bytes.
std::uint64_t panasonicSensorBytes(std::uint32_t width, std::uint32_t height);

} // namespace zorvik::test
