// An open call taken by its address.
#include <libraw/libraw.h>

int memberPointer(LibRaw& processor) {
    const auto open = &LibRaw::open_buffer;
    return (processor.*open)(nullptr, 0);
}
