#pragma once

#include "ZorvikCore/ProjectModel/SourceVersion.h"

#include <string>

namespace zorvik {

// A file's version together with the SHA-256 of exactly version.byteCount of
// its bytes, taken while the file stayed that version. No stored form of its
// own: the journal keeps version and digest in separate checkpoint fields.
struct FileContentProof {
    SourceVersion version;
    // 64 lowercase hexadecimal digits.
    std::string sha256;

    friend bool operator==(const FileContentProof&, const FileContentProof&) = default;
};

} // namespace zorvik
