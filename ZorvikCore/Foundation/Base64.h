#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::base64 {

// Standard alphabet with '=' padding.
std::string encode(std::span<const std::uint8_t> bytes);

// Strict: the length must be a multiple of four, only the standard alphabet,
// padding only at the end, and unused trailing bits zero. Anything else is
// refused rather than repaired.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace zorvik::base64
