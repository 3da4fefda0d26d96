#pragma once

#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <optional>
#include <string_view>

namespace zorvik {

// What kind of file a member of a photo group is.
enum class AssetMemberKind { raw, jpeg, sidecar };

template <>
struct RawEnumTexts<AssetMemberKind> {
    static constexpr std::array cases{
        RawCase<AssetMemberKind>{AssetMemberKind::raw, "raw"},
        RawCase<AssetMemberKind>{AssetMemberKind::jpeg, "jpeg"},
        RawCase<AssetMemberKind>{AssetMemberKind::sidecar, "sidecar"},
    };
};

// Classifies a photo file by the extension of the path's last component alone
// (no file-system access): arw, nef, cr2, cr3 are raw; jpg, jpeg are jpeg; in
// any letter case. Everything else is absent, "xmp" included: discovery
// recognises sidecars by that extension itself. A last component that begins
// with its only dot (".arw") has no extension.
std::optional<AssetMemberKind> assetMemberKind(std::string_view photoPath);

} // namespace zorvik
