#include "native/core/c_boundary.h"

#include "native/core/json_escape.h"

#include <cstdlib>
#include <cstring>

namespace zorvik {

char* copyString(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    if (!text.empty()) {
        std::memcpy(copy, text.data(), text.size());
    }
    copy[text.size()] = '\0';
    return copy;
}

std::string errorJson(std::string_view message) {
    std::string reply = "{\"error\":";
    cli::appendJsonString(reply, message);
    reply.push_back('}');
    return reply;
}

char* copyErrorJson(std::string_view message) {
    try {
        return copyString(errorJson(message));
    } catch (...) {
        return nullptr;
    }
}

void clearError(char** error) {
    if (error != nullptr) {
        *error = nullptr;
    }
}

void storeError(char** error, std::string_view message) {
    if (error != nullptr) {
        *error = copyString(message);
    }
}

} // namespace zorvik
