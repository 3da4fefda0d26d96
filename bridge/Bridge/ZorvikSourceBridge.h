#pragma once

// What a ZorvikSourceSnapshot handle of ZorvikBridge.h points to, for the
// exports that accept one (sources and previews here, optical analysis and
// clarity scores elsewhere).
#include "native/core/io/file_snapshot.h"

#include <string>

// The whole photo file frozen in memory; its bytes never change while the
// handle lives, so every question asked of it describes the same file.
struct ZorvikSourceSnapshot {
    zorvik::FileSnapshot snapshot;
    // The file's path as its descriptor named it when the snapshot was made,
    // for messages; empty when unknown (see descriptorPath).
    std::string name;
};
