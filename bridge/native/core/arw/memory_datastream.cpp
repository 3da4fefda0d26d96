/*
 * Puts a read budget in front of LibRaw's own in-memory stream. Each override charges the bytes
 * its call can obtain through servedToLibRaw and only then hands the call to the base class, so a
 * refused charge throws before the stream moves. read and get_char also report what was asked for
 * beyond the end.
 */
#include "native/core/arw/memory_datastream.h"

#include "native/core/arw/libraw_streams.h"

#include <algorithm>

namespace zorvik {

MemoryDatastream::MemoryDatastream(FileView view, FileReadCancellation cancellation)
    : MemoryDatastream(view, RawReadBudget::limitsFor(view.size), cancellation) {}

MemoryDatastream::MemoryDatastream(FileView view, RawReadBudget::Limits limits,
                                   FileReadCancellation cancellation)
    // LibRaw's stream only reads through its pointer.
    : LibRaw_buffer_datastream(const_cast<std::uint8_t*>(view.data),
                               static_cast<size_t>(view.size)),
      budget_(limits, cancellation) {}

// A position at or past the end gives 0; the plain difference would wrap to a huge unsigned
// number.
std::uint64_t MemoryDatastream::remaining() {
    const INT64 position = tell();
    const INT64 end = size();
    return position < end ? static_cast<std::uint64_t>(end - position) : 0;
}

int MemoryDatastream::read(void* destination, size_t size, size_t count) {
    std::uint64_t wanted = 0;
    // A product too large for 64 bits is taken as the largest value, so the charge is still capped
    // by what is left. With 100 bytes left, 50 items of 4 bytes charge 100 and report 100
    // unserved.
    if (__builtin_mul_overflow(std::uint64_t{size}, std::uint64_t{count}, &wanted)) {
        wanted = UINT64_MAX;
    }
    const std::uint64_t available = remaining();
    servedToLibRaw([&] { budget_.charge(std::min(wanted, available)); });
    if (wanted > available) {
        budget_.unserved(wanted - available);
    }
    return LibRaw_buffer_datastream::read(destination, size, count);
}

int MemoryDatastream::seek(INT64 offset, int whence) {
    // Moves no bytes, but still counts as a call.
    servedToLibRaw([&] { budget_.charge(0); });
    return LibRaw_buffer_datastream::seek(offset, whence);
}

int MemoryDatastream::get_char() {
    // LibRaw's bit readers call this once per byte of sensor data: one byte
    // is charged without asking where the stream stands.
    servedToLibRaw([&] { budget_.charge(1); });
    const int byte = LibRaw_buffer_datastream::get_char();
    if (byte < 0) {
        budget_.unserved(1);
    }
    return byte;
}

char* MemoryDatastream::gets(char* text, int size) {
    servedToLibRaw([&] {
        // A negative size is charged as 0; cast directly, it would be charged as the whole rest.
        budget_.charge(
            std::min<std::uint64_t>(size > 0 ? static_cast<std::uint64_t>(size) : 0, remaining()));
    });
    return LibRaw_buffer_datastream::gets(text, size);
}

int MemoryDatastream::scanf_one(const char* format, void* value) {
    servedToLibRaw([&] { budget_.charge(std::min<std::uint64_t>(24, remaining())); });
    return LibRaw_buffer_datastream::scanf_one(format, value);
}

} // namespace zorvik
