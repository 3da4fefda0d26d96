#pragma once

// Reads every byte of what a parser returned, so the sanitizers see a use of
// anything uninitialised or freed, and the optimiser cannot drop the parse.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvik::fuzz {

inline volatile std::uint64_t sink = 0;

inline void consume(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum = sum * 31 + bytes[i];
    }
    sink = sink + sum;
}

inline void consume(const std::string& text) {
    consume(text.data(), text.size());
}

template <class T>
void consumeValue(const T& value) {
    consume(&value, sizeof value);
}

} // namespace zorvik::fuzz
