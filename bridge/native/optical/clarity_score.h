#pragma once

#include "native/core/io/file_snapshot.h"
#include "native/optical/request.h"

#include <optional>
#include <string_view>

// The model clarity score of a photo, by which the application ranks photos:
// the mean overview clarity the defocus model finds in the whole photo
// resized to 512 x 512, from 0 (blurred) to 1 (sharp).
//
// The photo is decoded in a decoded-source slot; its model input is prepared
// by the cached device preparation (clarity_rank_prepare.h) when there is a
// device and the work fits its budget, otherwise on the CPU, with the same
// values either way; the slot is released before the one defocus prediction.
namespace zorvik::optical {

// The score, or nothing when the request's stop was seen at one of the
// checks (nothing is held afterwards). LibRaw's reads of a RAW photo poll the
// request too, so a stop ends a damaged file's decode at once (thrown as
// "snapshot read cancelled"). Throws the failures of decoding (a RAW file
// LibRaw could not read in reasonable time named by `name`, the file's path
// when known, see decodeSource), the slot's payload limit, model
// preparation, image validation, the CPU preparation, the prediction and the
// score, unchanged. Device failures are never thrown: the cached preparation
// is dropped and the CPU prepares.
//
// Any thread, any number at once: decoding and preparation of several calls
// overlap; the model lock is held only to prepare the models, create the
// input and copy the packing, and again to predict; the preparation lock
// only around the device preparation.
std::optional<double> clarityScore(const FileSnapshot& snapshot, bool raw, std::string_view name,
                                   const char* modelDirectory, const Request& request);

// Drops the cached device preparation, under the preparation lock; the next
// score builds it again.
void clearClarityPreparation() noexcept;

} // namespace zorvik::optical
