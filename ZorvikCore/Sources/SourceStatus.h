#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <optional>
#include <string>

namespace zorvik {

// The verdict of checking a source or output folder.
enum class SourceState {
    available,
    volumeOffline,
    directoryMissing,
    permissionDenied,
    identityMismatch
};

template <>
struct RawEnumTexts<SourceState> {
    static constexpr std::array cases{
        RawCase<SourceState>{SourceState::available, "available"},
        RawCase<SourceState>{SourceState::volumeOffline, "volumeOffline"},
        RawCase<SourceState>{SourceState::directoryMissing, "directoryMissing"},
        RawCase<SourceState>{SourceState::permissionDenied, "permissionDenied"},
        RawCase<SourceState>{SourceState::identityMismatch, "identityMismatch"},
    };
};

// The result of SourceLocator::check or OutputLocator::check. A plain value,
// compared field by field.
//
// JSON: {"state": raw text, "resolvedPath"?: string, "writable": bool,
//        "message": string}.
struct SourceStatus {
    SourceState state = SourceState::available;
    // The folder that was examined, links resolved; absent when none was found.
    std::optional<std::string> resolvedPath;
    // Whether this process may create entries in the folder; only ever true
    // when available.
    bool writable = false;
    // Empty when available; otherwise the reason the user is shown.
    std::string message;

    bool available() const { return state == SourceState::available; }

    friend bool operator==(const SourceStatus&, const SourceStatus&) = default;

    Json toJson() const;
    static SourceStatus fromJson(const Json& json);
};

} // namespace zorvik
