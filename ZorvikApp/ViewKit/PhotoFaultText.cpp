/*
 * Builds the one-line text for an unreadable photo from its path and the recorded message,
 * swapping a truncated JPEG's warning for a localized reason.
 */
#include "ZorvikApp/ViewKit/PhotoFaultText.h"

#include "ZorvikApp/Stores/Language.h"

#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik::app::PhotoFaultText {

bool incomplete(std::string_view message) {
    // libjpeg's JWRN_JPEG_EOF, which TurboJPEG passes on as its error text.
    return message.find("Premature end of JPEG file") != std::string_view::npos;
}

std::string line(std::string_view path, std::string_view message, std::string_view language) {
    // The warning may stand anywhere in the message; the whole message is then replaced.
    const std::string_view reason =
        incomplete(message)
            ? localized(language, "文件不完整（被截断）", "the file is incomplete (cut short)")
            : message;
    return std::string(SourcePaths::lastComponent(path)) + ": " + std::string(reason);
}

} // namespace zorvik::app::PhotoFaultText
