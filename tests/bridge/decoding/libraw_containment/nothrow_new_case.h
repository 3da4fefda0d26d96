/*
 * Makes a LibRaw on the heap with the non-throwing new.
 */
#include <libraw/libraw.h>
#include <new>

inline LibRaw* processor = new (std::nothrow) LibRaw;
