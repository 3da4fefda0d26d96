/*
 * Reaches open_buffer through a member pointer, without a direct call expression.
 */
#include <libraw/libraw.h>

template <class T>
int openWith(T& processor, int (T::*open)(const void*, size_t)) {
    return (processor.*open)(nullptr, 0);
}
inline auto open = &LibRaw::open_buffer;
