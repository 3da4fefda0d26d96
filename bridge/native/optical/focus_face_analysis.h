#pragma once

#include "native/core/io/file_snapshot.h"
#include "native/optical/focus_face_result.h"
#include "native/optical/request.h"

#include <memory>
#include <string>

// The focus and face analysis of one photo: where it is in focus, how sharp
// it is where, which faces it shows and whether the focus lies on one.
//
// The photo is decoded in one of the process's two decoded-source slots,
// outside the model lock; then, on a thread of the analysis' own that the
// caller waits for, under the model lock, the models of the directory are
// prepared and one RAW AF batch runs on the photo with the face model's input
// preparation (on a queue worker) and prediction (on that thread, before the
// coarse focus step) hooked into it; after the lock the faces are summarised
// against the focus point and the clarity map, and the JSON and masks are
// made. At a stop the caller returns at once; the thread, which owns the
// photo and its slot, leaves at its next stop check (after the model run in
// progress, which cannot be interrupted) and process exit waits for it.
namespace zorvik::optical {

// Where the photo comes from. Exactly one of: a snapshot's bytes, an open
// descriptor (read here into a snapshot, not closed), or a path (`label`).
struct AnalysisSource {
    // The batch's name for the photo; for the path source, the path itself.
    std::string label;
    // The file's path for messages (a RAW file LibRaw could not read in
    // reasonable time is named by it); empty when unknown.
    std::string name;
    int descriptor = -1;
    // Whether the bytes of a snapshot or descriptor are a camera RAW file;
    // the path source decides by the extension.
    bool raw = false;
    const FileSnapshot* snapshot = nullptr;
};

// The analysis, or null when the request's stop was seen (at entry, while
// reading the file, while waiting for a slot, after decoding, after taking
// the model lock, after the batch, after writing the JSON): a stop is never
// an error. LibRaw's reads of a RAW file poll the request too; a stop there
// throws "snapshot read cancelled", which the export takes for the stop.
//
// Throws, with their messages unchanged: the failures of reading the
// descriptor or the RAW file, of the camera focus point, of decoding and the
// slot's payload limit, of model preparation, of the batch and everything it
// runs, "Unsupported M4 canvas", "Focus/face pipeline returned incomplete
// analysis", "Missing display detail map", and those of the summary and the
// clarity display. The model lock is always released; a failure leaves the
// process-wide state as it was, except what model preparation changed.
//
// The returned handle's lifetime counts nothing yet (count 0, bytes 0).
// Any thread, any number at once.
std::unique_ptr<ZorvikFocusFaceAnalysis>
analyze(const AnalysisSource& source, const char* modelDirectory, const Request& request);

} // namespace zorvik::optical
