#pragma once

#include <string>
#include <string_view>

// Helpers shared by the exports of bridge/Bridge: how texts and failures
// cross the C boundary (see the conventions at the top of ZorvikBridge.h).
namespace zorvik {

// A malloc'd, NUL-terminated copy of `text` for the caller to release with
// zorvik_free; NULL when the allocation fails.
char* copyString(std::string_view text);

// The JSON error reply {"error":"<message escaped>"}.
std::string errorJson(std::string_view message);

// errorJson as a malloc'd text; NULL only when even that cannot be allocated.
char* copyErrorJson(std::string_view message);

// The error out-parameter convention: clearError stores NULL where `error`
// points (a NULL `error` is allowed and ignored); storeError stores a malloc'd
// copy of `message`, or NULL when that allocation fails.
void clearError(char** error);
void storeError(char** error, std::string_view message);

} // namespace zorvik
