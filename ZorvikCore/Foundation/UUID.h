#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

// A 128-bit UUID. Text forms are the canonical 8-4-4-4-12 hexadecimal groups;
// parsing accepts either letter case and nothing else.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A random (version 4) UUID from OpenSSL's generator (libuuid when that
    // fails).
    static UUID random();
    static std::optional<UUID> parse(std::string_view text);

    std::string lowercased() const;
    std::string uppercased() const;
    bool isNil() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;
    friend bool operator==(const UUID&, const UUID&) = default;
};

} // namespace zorvik

template <>
struct std::hash<zorvik::UUID> {
    std::size_t operator()(const zorvik::UUID& id) const noexcept {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        for (int i = 0; i < 8; ++i) {
            a = (a << 8) | id.bytes[static_cast<std::size_t>(i)];
            b = (b << 8) | id.bytes[static_cast<std::size_t>(i + 8)];
        }
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
    }
};
