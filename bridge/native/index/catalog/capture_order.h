#pragma once

#include "native/core/large_pages.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace zorvik {

// The indices of `rows` (each with string_view members `captureTime` and
// `path`) in capture-time, then path order, both compared by their bytes as
// SQLite's BINARY collation orders them (paths are unique). The first 16
// bytes of each time are compared as two numbers held beside the index: most
// rows differ there, and are ordered without reaching their texts.
template <class Rows>
LargeVector<std::uint32_t> captureOrder(const Rows& rows) {
    struct Key {
        std::uint64_t first;  // bytes 0-7 of the capture time
        std::uint64_t second; // bytes 8-15
        std::uint32_t row;
    };
    // Eight bytes of `text` from `at` as a big-endian number, zeros past its
    // end: the numbers compare as the bytes do, and equal numbers leave the
    // order to the whole texts.
    const auto leading = [](std::string_view text, std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = at; i < at + 8; ++i) {
            value = (value << 8) |
                    (i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint64_t{0});
        }
        return value;
    };
    LargeVector<Key> keys(rows.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string_view time = rows[i].captureTime;
        keys[i] = Key{leading(time, 0), leading(time, 8), static_cast<std::uint32_t>(i)};
    }
    std::sort(keys.begin(), keys.end(), [&rows](const Key& a, const Key& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        if (a.second != b.second) {
            return a.second < b.second;
        }
        const auto& x = rows[a.row];
        const auto& y = rows[b.row];
        const int byTime = std::string_view(x.captureTime).compare(y.captureTime);
        return byTime != 0 ? byTime < 0 : std::string_view(x.path) < std::string_view(y.path);
    });
    LargeVector<std::uint32_t> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        order[i] = keys[i].row;
    }
    return order;
}

} // namespace zorvik
