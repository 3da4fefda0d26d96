#include "ZorvikApp/Stores/RefusalKind.h"

#include <array>

namespace zorvik::app {

namespace {

// The phrases each refusal opens with, beside the photo's quoted name. No
// failure text holds them.
constexpr std::array<std::string_view, 3> decisionLeads{
    "” was not decided",
    "”没有重新决定：",
    "”的决定没有记下：",
};

constexpr std::array<std::string_view, 6> undoLeads{
    "Undo stopped at “",      "撤销停在“",
    "” is stopped: ",         "”的撤销停住了：",
    "” cannot be undone yet", "”之前的决定现在还不能撤销",
};

bool opensWith(std::string_view message, std::string_view lead) {
    return message.find(lead) != std::string_view::npos;
}

} // namespace

RefusalKind refusalKind(std::string_view message) noexcept {
    for (const std::string_view lead : undoLeads) {
        if (opensWith(message, lead)) {
            return RefusalKind::undo;
        }
    }
    for (const std::string_view lead : decisionLeads) {
        if (opensWith(message, lead)) {
            return RefusalKind::decision;
        }
    }
    return RefusalKind::none;
}

} // namespace zorvik::app
