/*
 * Gives the label of a source folder's state in either language from string literals, so the
 * returned view stays valid for the whole program.
 */
#include "ZorvikApp/Stores/Language.h"

namespace zorvik::app {

std::string_view sourceLabel(SourceState state, bool english) noexcept {
    switch (state) {
    case SourceState::available:
        return english ? "Available" : "可用";
    case SourceState::volumeOffline:
        return english ? "Source volume offline" : "源卷离线";
    case SourceState::directoryMissing:
        return english ? "Source folder missing" : "源文件夹不存在";
    case SourceState::permissionDenied:
        return english ? "Source access denied" : "源访问权限不足";
    case SourceState::identityMismatch:
        return english ? "Source identity changed" : "源身份不匹配";
    }
    // Reached only by a value outside the cases above.
    return {};
}

} // namespace zorvik::app
